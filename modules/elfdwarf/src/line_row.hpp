#pragma once

#include <cstdint>

namespace corvane::elfdwarf::detail {

/// One line-table row; after compaction the range [start, end) with its file and line.
struct line_row_t {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t source_file_uid = 0; ///< 0: none
    std::uint32_t line_no = 0;         ///< 0: none
    bool end_sequence = false;

    friend bool operator==(const line_row_t&, const line_row_t&) = default;
};

}
