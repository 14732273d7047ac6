#pragma once

#include "core/packed_int.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::test {

inline std::span<const std::byte> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

/// The payloads of a data file's frames; a length beyond the file ends the list.
inline std::vector<std::string> frames_of(const std::string& file)
{
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (file.size() - at >= 4) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + i])) << (8 * i);
        }
        at += 4;
        if (length > file.size() - at) {
            break;
        }
        frames.push_back(file.substr(at, length));
        at += length;
    }
    return frames;
}

/// The 64-bit words of packed ring-buffer bytes.
inline std::vector<std::uint64_t> packed_words(std::span<const std::byte> bytes)
{
    std::vector<std::uint64_t> words;
    while (!bytes.empty()) {
        const auto [value, used] = codec::unpack_int<std::uint64_t>(bytes);
        words.push_back(value);
        bytes = bytes.subspan(used);
    }
    return words;
}

/// The (CPU, packed block bytes) pairs of a perf data frame's payload (type byte first).
inline std::vector<std::pair<std::uint32_t, std::string>> blocks_of(const std::string& frame)
{
    std::vector<std::pair<std::uint32_t, std::string>> blocks;
    std::span<const std::byte> rest = bytes_of(frame).subspan(1);
    while (!rest.empty()) {
        const auto [cpu, used] = codec::unpack_int<std::uint32_t>(rest);
        rest = rest.subspan(used);
        if (rest.size() < 4) {
            break;
        }
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            length |= static_cast<std::uint32_t>(rest[i]) << (8 * i);
        }
        rest = rest.subspan(4);
        if (length > rest.size()) {
            break;
        }
        blocks.emplace_back(cpu, std::string(reinterpret_cast<const char*>(rest.data()), length));
        rest = rest.subspan(length);
    }
    return blocks;
}

}
