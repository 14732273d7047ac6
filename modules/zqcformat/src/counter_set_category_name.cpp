/*
 * Derives a category name from a counter name by trying fixed prefixes, then the CPU table, then
 * the name patterns of two CPU families. The order matters, because a display name from the table
 * wins over a name built from a pattern. An empty string means that no category was found.
 */
#include "zqcformat/counter_set_category_name.hpp"

#include "core/ascii_iequals.hpp"
#include "core/regex_string_view.hpp"
#include "zqcformat/cpu_table.hpp"
#include "zqcformat/split_counter_name.hpp"

namespace corvane {

std::string_view counter_set_category_from_cpu_name(const boost::regex& pattern, std::string_view text)
{
    boost::match_results<std::string_view::const_iterator> match;
    if (boost::regex_match(text.begin(), text.end(), match, pattern)) {
        // Group 2 is the family part. The result points into the characters of text, which must
        // outlive it.
        return to_string_view(match[2]);
    }
    return {};
}

std::string counter_set_category_name(std::string_view name, bool keep_shared)
{
    if (name.empty()) {
        return {};
    }
    if (name.starts_with("Other_") || name == "Other") {
        return "Other";
    }
    if (name.starts_with("Perf_Hardware_") || name == "Perf_Hardware" || name == "Perf Hardware") {
        return "Perf Hardware";
    }

    const std::string_view counter_set = split_counter_name(name);
    if (!counter_set.empty()) {
        for (const auto& row : cpu_table::rows()) {
            if (ascii_iequals(counter_set, row.cpu_name) || ascii_iequals(counter_set, row.display_name)) {
                return std::string(row.display_name);
            }
        }
    }

    const cpu_table::cpu_info_t* remembered = nullptr;
    for (const auto& row : cpu_table::rows()) {
        if (ascii_iequals(counter_set, row.counter_set)) {
            // A shared set does not tell which row is meant, so the search stops here and leaves
            // the choice to the patterns below. The set's own name is kept as a last resort if the
            // caller asked for it.
            if (!cpu_table::is_shared_counter_set(row.counter_set)) {
                return std::string(row.display_name);
            }
            if (keep_shared) {
                remembered = &row;
            }
            break;
        }
    }

    // A set shared by several CPU types is named after its family when its name says which.
    static const boost::regex faldron(R"(^(Faldron-|QELT_Faldron-|QELTv\d+_Faldron_)([^_]+)(_.*)?$)");
    static const boost::regex skyrrel(R"(^(Skyrrel-|QELT_Skyrrel-|QELTv\d+_Skyrrel_)([^_]+)(_.*)?$)");
    // "QELTv8_Faldron_Kite_cnt0" arrives here as "QELTv8_Faldron_Kite" and becomes "Faldron-Kite";
    // whatever follows a further underscore is dropped.
    if (const auto family = counter_set_category_from_cpu_name(faldron, counter_set); !family.empty()) {
        return "Faldron-" + std::string(family);
    }
    if (const auto family = counter_set_category_from_cpu_name(skyrrel, counter_set); !family.empty()) {
        return "Skyrrel-" + std::string(family);
    }
    return remembered != nullptr ? std::string(remembered->counter_set) : std::string();
}

}
