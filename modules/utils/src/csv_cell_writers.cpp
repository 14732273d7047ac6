/*
 * Builds CSV cells for the functions and call-paths files. Text is assembled in a string first and
 * then handed to the stream in one unformatted write, so the stream's width and fill settings
 * don't affect it. The stream and buffer variants share the same appending code and so give the
 * same bytes.
 */
#include "utils/csv_cell_writers.hpp"

#include <string>

namespace corvane::trelvis {

namespace {

/// The text between double quotes, with each double quote inside doubled (RFC 4180).
void append_quoted_text(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t quote = text.find('"', start);
        if (quote == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        // Copies up to and including the quote, then adds a second one: a"b comes out as "a""b".
        out.append(text.substr(start, quote + 1 - start)) += '"';
        start = quote + 1;
    }
    out += '"';
}

std::ostream& write_text(std::ostream& os, const std::string& text)
{
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}

void append_csv_quoted(std::string& out, std::string_view text)
{
    if (!text.empty()) {
        append_quoted_text(out, text);
    }
}

std::ostream& write_csv_quoted(std::ostream& os, std::string_view text)
{
    std::string quoted;
    append_csv_quoted(quoted, text);
    return write_text(os, quoted);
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
    std::string quoted;
    // Quotes directly and not through append_csv_quoted, so that a header with no text still
    // appears as a pair of quotes.
    append_quoted_text(quoted, header);
    return write_text(os, quoted);
}

// Each of the first two cells brings its own comma, so the row keeps three fields even when the
// inlined-from cell is empty.
void append_csv_location(std::string& out, const analysis::report::sorted_functions_row_t& labels)
{
    if (!labels.image.empty()) {
        append_csv_quoted(out, labels.image);
        out += ',';
    }
    else {
        out.append("\"<Unknown image>\",");
    }
    if (!labels.symbol.empty()) {
        append_csv_quoted(out, labels.symbol);
        out += ',';
    }
    else if (!labels.image.empty()) {
        // The placeholder goes through the quoting as well, because the image name inside it may
        // contain double quotes; the fixed placeholders are already written in quoted form.
        append_csv_quoted(out, std::string("<Unknown code in ").append(labels.image).append(">"));
        out += ',';
    }
    else {
        out.append("\"<Unknown code>\",");
    }
    append_csv_quoted(out, labels.inlined_from);
}

std::ostream& write_csv_location(std::ostream& os, const analysis::report::sorted_functions_row_t& labels)
{
    std::string location;
    append_csv_location(location, labels);
    return write_text(os, location);
}

std::ostream& write_csv_location(std::ostream& os, const analysis::report::call_path_row_t& row)
{
    return write_csv_location(os, row.labels);
}

}
