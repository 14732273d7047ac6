#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::zqcformat::xml {

/// Warnings as (title, text), ordered by title then text; equal pairs are kept once.
using warning_set_t = std::set<std::pair<std::string, std::string>>;

/// Adds one warning text of the capture daemon: its first line is the title and the rest the
/// text; a single line gets the title "Pellux Setup". Blank text adds nothing.
void parse_setup_warning(std::string_view warning, warning_set_t& warnings);

}
