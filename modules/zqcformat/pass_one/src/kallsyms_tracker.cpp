#include "zqcformat/pass_one/kallsyms_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace corvane::zqcformat::state {

void kallsyms_tracker_t::parse(std::string_view text)
{
    if (!parser_.usable() || text.empty()) {
        return;
    }
    // A kernel lists a hundred thousand symbols and more: room for a symbol per line, taken at
    // once, spares the table its regrowth through fresh memory. The count is of the text's own
    // lines, and the table still grows by doubling when texts keep coming.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (symbols_.capacity() - symbols_.size() < lines) {
        symbols_.reserve(std::max(symbols_.size() + lines, 2 * symbols_.capacity()));
    }
    // A symbol's module and name are parts of its own line, so the text's size holds all of
    // them, without an allocation per symbol.
    texts_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    texts_end_ = texts_.back().get();
    parser_.parse(text, *this);
}

void kallsyms_tracker_t::on_symbol(const ds::lnx::kallsyms_line_t& line)
{
    modules_.add(line.module, line.address, line.type);
    char* const texts = texts_end_;
    for (const std::string_view part : {line.module, line.name}) {
        // An empty view may have no bytes to point at.
        if (!part.empty()) {
            std::memcpy(texts_end_, part.data(), part.size());
            texts_end_ += part.size();
        }
    }
    symbols_.emplace_back(texts, line.module.size(), line.name.size(), line.address, line.type);
}

}
