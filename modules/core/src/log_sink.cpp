#include "core/log_sink.hpp"

#include "core/protobuf_log_adapter.hpp"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace corvane::logging {
namespace {

std::atomic<log_sink_t*> global_sink{nullptr};

}

log_sink_t* set_log_sink(log_sink_t* sink)
{
    log_sink_t* previous = global_sink.exchange(sink, std::memory_order_seq_cst);
    install_protobuf_log_adapter();
    return previous;
}

void log(log_level_t level, source_location_t where, std::string_view message)
{
    log_sink_t* sink = global_sink.load(std::memory_order_acquire);
    if (sink == nullptr) {
        return;
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    sink->write(std::this_thread::get_id(), level, now, where, message);
}

/// One record for each line of the formatted text (a text that ends in a line feed ends with an
/// empty line).
void logf(log_level_t level, source_location_t where, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(copy);
        return;
    }
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (written < 0) {
        return;
    }
    // A message is one line (the sink escapes line feeds inside it), so the lines of a
    // formatted text such as the help page are handed on one by one.
    std::string_view text(buffer.data(), static_cast<std::size_t>(length));
    for (;;) {
        const std::size_t line_end = text.find('\n');
        log(level, where, text.substr(0, line_end));
        if (line_end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(line_end + 1);
    }
}

}
