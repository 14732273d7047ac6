#pragma once

#include "jitdump/jitted_code_map.hpp"

#include <cstddef>
#include <span>

namespace corvane::jitdump {

/// Reads jitdump files into one jitted code map; one parser serves all files of a capture, so
/// that what one file announces for later code is kept for the next.
class jitdump_parser_t {
public:
    /// The map must outlive the parser.
    explicit jitdump_parser_t(jitted_code_map_t& code_map) noexcept : code_map_(code_map) {}

    /// Adds the code records of one whole jitdump file to the map; the records point into the
    /// bytes, which the caller keeps mapped as long as the map is used. Throws on malformed data.
    void parse(std::span<const std::byte> file_bytes);

private:
    jitted_code_map_t& code_map_;
};

}
