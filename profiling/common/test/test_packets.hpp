/*
 * Helpers shared by the tests: header words for directory and message packets, a packet built from
 * text bytes, and a capture of what a callable prints.
 */
#pragma once

#include "qelt/pipe/packet.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace qelt::pipe::test {

inline constexpr std::uint32_t directory_header = 0x04000000;
inline constexpr std::uint32_t message_header = 0x04010000;

inline Packet MakePacket(std::uint32_t header, std::string_view payload)
{
    return Packet(header, std::as_bytes(std::span(payload.data(), payload.size())));
}

/// What f writes to standard output.
template <class F>
std::string StandardOutputOf(F&& f)
{
    ::testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        // The capture is ended before the exception goes on, because GoogleTest allows only one
        // standard output capture at a time.
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

}
