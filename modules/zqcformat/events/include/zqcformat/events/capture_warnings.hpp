#pragma once

#include "zqcformat/events/warning.hpp"

#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvane::zqcformat::db {

/// The warnings found while a capture is decoded, each kept once, in the order first added.
class capture_warnings_t {
public:
    /// Appends the warning unless one equal in title, text, category and severity is already kept.
    /// Duplicates are found through a hash of the four fields, so n adds cost O(n) on average
    /// however many distinct warnings there are (a text ftrace channel adds one per lost-data line).
    void add(analysis::warning_t warning);

    [[nodiscard]] std::span<const analysis::warning_t> entries() const noexcept { return entries_; }

private:
    std::vector<analysis::warning_t> entries_;
    /// Hash of the four fields -> index in entries_ of each entry with that hash.
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

}
