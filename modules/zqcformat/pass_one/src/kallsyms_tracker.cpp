#include "zqcformat/pass_one/kallsyms_tracker.hpp"

#include <algorithm>
#include <string>

namespace corvane::zqcformat::state {

void kallsyms_tracker_t::parse(std::string_view text)
{
    // A kernel lists a hundred thousand symbols and more: room for a symbol per line, taken at
    // once, spares the table its regrowth through fresh memory. The count is of the text's own
    // lines, and the table still grows by doubling when texts keep coming.
    if (parser_.usable()) {
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (symbols_.capacity() - symbols_.size() < lines) {
            symbols_.reserve(std::max(symbols_.size() + lines, 2 * symbols_.capacity()));
        }
    }
    parser_.parse(text, *this);
}

void kallsyms_tracker_t::on_symbol(const ds::lnx::kallsyms_line_t& line)
{
    modules_.add(line.module, line.address, line.type);
    symbols_.push_back({std::string(line.module), std::string(line.name), line.address, line.type});
}

}
