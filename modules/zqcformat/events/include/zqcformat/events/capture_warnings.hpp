#pragma once

#include "zqcformat/events/warning.hpp"

#include <span>
#include <vector>

namespace corvane::zqcformat::db {

/// The warnings found while a capture is decoded, each kept once, in the order first added.
class capture_warnings_t {
public:
    /// Appends the warning unless one equal in title, text, category and severity is already kept.
    void add(analysis::warning_t warning);

    [[nodiscard]] std::span<const analysis::warning_t> entries() const noexcept { return entries_; }

private:
    std::vector<analysis::warning_t> entries_;
};

}
