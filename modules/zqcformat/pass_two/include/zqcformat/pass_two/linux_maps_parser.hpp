#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Reads the executable mappings out of /proc/<pid>/maps text. The compiled line pattern is built
/// once and kept by its owner, the sorted event consumer; the regex library stays out of this header.
class linux_maps_parser_t {
public:
    /// One executable mapping line; path views the parsed text.
    struct line_t {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t offset = 0;
        std::string_view path;
    };

    linux_maps_parser_t();
    ~linux_maps_parser_t();
    linux_maps_parser_t(const linux_maps_parser_t&) = delete;
    linux_maps_parser_t& operator=(const linux_maps_parser_t&) = delete;

    /// The executable mappings of text, in line order. Lines split at '\n' (the last needs none);
    /// a line that is not an executable mapping, or whose end lies below its start, is skipped.
    /// Throws std::system_error for a hexadecimal number that does not fit 64 bits.
    std::vector<line_t> executable_mappings(std::string_view text) const;

private:
    struct pattern_t;
    std::unique_ptr<pattern_t> pattern_;
};

}
