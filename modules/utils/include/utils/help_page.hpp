#pragma once

#include <string>

namespace corvane::trelvis {

/// The usage page: a first line of blanks, then the options by section, ending in a newline.
std::string help_page_text();

/// Writes the usage page as one info record that no log threshold holds back.
void write_help_page();

}
