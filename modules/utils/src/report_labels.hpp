#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::trelvis {

/// How the console tables name an image that a report does not know (the CSV files write
/// "<Unknown image>").
inline constexpr std::string_view console_unknown_image = "<Unknown Image>";

/// A uid in unsigned decimal, "unknown" for 0.
inline std::string uid_text(std::uint64_t uid)
{
    return uid == 0 ? std::string("unknown") : std::to_string(uid);
}

/// "idle" for unique thread id 0, "system_wide" for all bits set, else the id.
inline std::string thread_uid_text(std::uint64_t thread_uid)
{
    if (thread_uid == 0) {
        return "idle";
    }
    if (thread_uid == ~std::uint64_t{0}) {
        return "system_wide";
    }
    return std::to_string(thread_uid);
}

}
