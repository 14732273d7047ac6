#pragma once

#include "jitdump/jitdump_header.hpp"
#include "jitdump/jitted_code_map.hpp"
#include "jitdump/jitted_debug_info.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

namespace corvane {
class byte_buffer_reader_t;
}

namespace corvane::jitdump {

/// Reads jitdump files into one jitted code map; one parser serves all files of a capture, so
/// that line information one file gives for code loaded later is kept for the next file.
class jitdump_parser_t {
public:
    /// The map must outlive the parser.
    explicit jitdump_parser_t(jitted_code_map_t& code_map) noexcept : code_map_(code_map) {}

    /// Adds the code records of one whole jitdump file to the map; the records point into the
    /// bytes, which the caller keeps mapped as long as the map is used. Malformed data throws
    /// invalid_jitdump_data_t, keeping what was parsed before it.
    void parse(std::span<const std::byte> file_bytes);

    const std::optional<jitdump_header_t>& header() const noexcept { return header_; }
    const std::unordered_map<std::uint64_t, jitted_debug_info_t>& pending_debug_info() const noexcept
    {
        return pending_debug_info_;
    }

private:
    /// Parses the record at the reader's offset and moves past it; false for a close record.
    bool parse_record(byte_buffer_reader_t& file);
    void parse_load(byte_buffer_reader_t& payload, std::uint64_t timestamp);
    void parse_move(const byte_buffer_reader_t& payload, std::uint64_t timestamp);
    void parse_debug_info(const byte_buffer_reader_t& payload);
    static void check_unwinding_info(const byte_buffer_reader_t& payload);

    jitted_code_map_t& code_map_;
    std::unordered_map<std::uint64_t, jitted_debug_info_t> pending_debug_info_;
    std::optional<jitdump_header_t> header_;
};

}
