#include "utils/csv_cell_writers.hpp"

#include <string>

namespace corvane::trelvis {

namespace {

/// The text between double quotes, with each double quote inside doubled (RFC 4180).
std::ostream& write_quoted_text(std::ostream& os, std::string_view text)
{
    os << '"';
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t quote = text.find('"', start);
        if (quote == std::string_view::npos) {
            os << text.substr(start);
            break;
        }
        os << text.substr(start, quote + 1 - start) << '"';
        start = quote + 1;
    }
    return os << '"';
}

}

std::ostream& write_csv_quoted(std::ostream& os, std::string_view text)
{
    return text.empty() ? os : write_quoted_text(os, text);
}

std::ostream& write_csv_column_header(std::ostream& os,
                                      const analysis::report::report_column_t& column,
                                      std::string_view suffix)
{
    std::string header;
    if (!column.group.empty()) {
        header.append(column.group).append(": ");
    }
    header.append(column.title).append(suffix);
    return write_quoted_text(os, header);
}

std::ostream& write_csv_location(std::ostream& os, const analysis::report::sorted_functions_row_t& labels)
{
    if (!labels.image.empty()) {
        write_csv_quoted(os, labels.image) << ',';
    }
    else {
        os << "\"<Unknown image>\",";
    }
    if (!labels.symbol.empty()) {
        write_csv_quoted(os, labels.symbol) << ',';
    }
    else if (!labels.image.empty()) {
        write_csv_quoted(os, std::string("<Unknown code in ").append(labels.image).append(">")) << ',';
    }
    else {
        os << "\"<Unknown code>\",";
    }
    os.width(0);
    return write_csv_quoted(os, labels.inlined_from);
}

std::ostream& write_csv_location(std::ostream& os, const analysis::report::call_path_row_t& row)
{
    return write_csv_location(os, row.labels);
}

}
