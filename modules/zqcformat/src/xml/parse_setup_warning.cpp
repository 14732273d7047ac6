/*
 * Splits one warning at its first line feed into a title and a text, both trimmed. A single line
 * gets a fixed title, and a blank warning adds nothing.
 */
#include "zqcformat/xml/parse_setup_warning.hpp"

#include "core/trim_blanks.hpp"

namespace corvane::zqcformat::xml {

void parse_setup_warning(std::string_view warning, warning_set_t& warnings)
{
    const std::string_view text = trim_blanks(warning);
    if (text.empty()) {
        return;
    }
    const auto line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) {
        warnings.emplace("Pellux Setup", std::string(text));
        return;
    }
    warnings.emplace(std::string(trim_blanks(text.substr(0, line_feed))),
                     std::string(trim_blanks(text.substr(line_feed + 1))));
}

}
