#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

/// A field of this process's /proc/self/status in KiB ("VmHWM" for the peak resident set,
/// "RssAnon", "RssFile"); 0 when the field or the file is missing. Reads into a buffer on the
/// stack: a benchmark that samples it often then measures no allocation of its own.
std::uint64_t process_status_kib(std::string_view field) noexcept;

}
