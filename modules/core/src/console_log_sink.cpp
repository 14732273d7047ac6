/*
 * Writes log messages to two streams, one line each, under a mutex that also guards the verbose
 * switch. The level picks the stream and the form: output goes bare to the out stream, the rest to
 * the error stream. Verbose mode adds a prefix with time, tag, thread and source position, and
 * lets trace and debug through, which are dropped otherwise.
 */
#include "core/console_log_sink.hpp"

#include "core/assertion_failure.hpp"
#include "core/terminal_text.hpp"

#include <iomanip>
#include <iostream>

namespace corvane::logging {
namespace {

const char* tag_of(log_level_t level)
{
    switch (level) {
        case log_level_t::trace: return "TRACE:";
        case log_level_t::debug: return "DEBUG:";
        case log_level_t::info: return "INFO: ";
        case log_level_t::warning: return "WARN: ";
        case log_level_t::error: return "ERROR:";
        case log_level_t::fatal: return "FATAL:";
        default: return "";
    }
}

/// Messages carry texts from the profiled machine and paths from the command line: a message is
/// one line, so a line feed inside one is shown escaped like every other control character.
void write_message(std::ostream& os, std::string_view message)
{
    write_terminal_text(os, message);
    // The flush puts the line out while write() still holds its lock.
    os << std::endl;
}

void write_prefixed(std::ostream& os,
                    std::thread::id thread,
                    log_level_t level,
                    std::int64_t wall_clock_ns,
                    const source_location_t& where,
                    std::string_view message)
{
    const std::int64_t micros = wall_clock_ns / 1000;
    // Unlike the width, the fill character stays set on the stream, so it goes back to a space
    // before the remaining fields are written.
    os << '[' << micros / 1000000 << std::setw(6) << std::setfill('0') << micros % 1000000
       << std::setfill(' ') << "] " << tag_of(level) << " #" << thread << " (" << where.file << ':'
       << where.line << "): ";
    write_message(os, message);
}

}

console_log_sink_t::console_log_sink_t() : console_log_sink_t(std::cout, std::cerr) {}

console_log_sink_t::console_log_sink_t(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void console_log_sink_t::set_verbose(bool verbose)
{
    const std::lock_guard lock(mutex_);
    verbose_ = verbose;
}

void console_log_sink_t::write(std::thread::id thread,
                               log_level_t level,
                               const std::int64_t& wall_clock_ns,
                               const source_location_t& where,
                               std::string_view message)
{
    // Held until the line is complete: a prefixed line takes many separate insertions, which other
    // threads could otherwise break up.
    const std::lock_guard lock(mutex_);
    switch (level) {
        case log_level_t::trace:
        case log_level_t::debug:
            if (verbose_) {
                write_prefixed(err_, thread, level, wall_clock_ns, where, message);
            }
            return;
        // Program output looks the same in both modes and never gets a prefix, so tag_of() has no
        // tag for it.
        case log_level_t::output:
            write_message(out_, message);
            return;
        case log_level_t::info:
        case log_level_t::warning:
        case log_level_t::error:
        case log_level_t::fatal:
            if (verbose_) {
                write_prefixed(err_, thread, level, wall_clock_ns, where, message);
            }
            else {
                write_message(err_, message);
            }
            return;
    }
    // Each case above returns, so only a level that none of them lists gets here.
    CORVANE_FAIL("Unexpected log_level_t");
}

}
