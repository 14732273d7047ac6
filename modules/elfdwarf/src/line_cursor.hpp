#pragma once

#include "line_row.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::elfdwarf::detail {

/// A line range found by a cursor, relative to the base address of the search.
struct line_range_t {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t source_file_uid = 0;
    std::uint32_t line_no = 0;
};

/// Finds line ranges at ascending addresses over the compacted rows; the position only moves
/// forward, so one cursor serves all functions of an image in address order. Rows it passed end
/// before the addresses asked for, so a copy finds the same ranges at any later address: copies
/// share the rows and serve threads that each take a later part of the image.
class line_cursor_t {
public:
    line_cursor_t() = default;
    explicit line_cursor_t(std::vector<line_row_t> rows)
        : rows_(std::make_shared<const std::vector<line_row_t>>(std::move(rows)))
    {
    }

    /// The range containing base + offset.
    std::optional<line_range_t> find(std::uint64_t base, std::uint64_t offset);

    const std::vector<line_row_t>& rows() const noexcept { return rows_ ? *rows_ : no_rows(); }

private:
    static const std::vector<line_row_t>& no_rows() noexcept;

    std::shared_ptr<const std::vector<line_row_t>> rows_;
    std::size_t position_ = 0;
};

}
