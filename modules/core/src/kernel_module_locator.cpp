/*
 * Finds the file of a kernel module by asking modinfo, run through the given executor. locate
 * checks the name, reads the output to its end, waits for the child, and only then lets the exit
 * status decide whether the path it found counts. Each failure is logged and gives an empty path,
 * so callers test for that instead of catching exceptions.
 */
#include "core/kernel_module_locator.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

#include <istream>
#include <optional>
#include <string_view>

#include <sys/wait.h>

namespace corvane::filesystem {

namespace {

// Cuts spaces and control characters at both ends. The casts matter where char is signed: bytes of
// 0x80 and above would be negative and be cut as well.
std::string_view trim(std::string_view line) noexcept
{
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= 0x20) {
        line.remove_prefix(1);
    }
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20) {
        line.remove_suffix(1);
    }
    return line;
}

/// A NUL would cut the name the system sees short of the path that would be returned.
std::optional<boost::filesystem::path> existing_absolute_file(std::string_view text)
{
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    boost::filesystem::path path{std::string(text)};
    boost::system::error_code ec;
    // A relative path is refused, as its meaning would depend on the current folder. With ec
    // given, a file that cannot be examined counts as absent instead of throwing.
    if (!path.has_root_directory() || !boost::filesystem::is_regular_file(boost::filesystem::status(path, ec))) {
        return std::nullopt;
    }
    return path;
}

}

kernel_module_locator_t::kernel_module_locator_t(std::unique_ptr<process::command_executor_t> executor_)
    : executor(std::move(executor_))
{
}

bool kernel_module_locator_t::is_acceptable_module_name(const std::string& module) noexcept
{
    // "nf_tables" passes; "", "-F" and "../x.ko" do not.
    return !module.empty() && module.front() != '-'
        && module.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

boost::filesystem::path kernel_module_locator_t::locate(const std::string& module) const
{
    try {
        // The name comes from the capture: it must not become an option or a file for modinfo.
        if (!is_acceptable_module_name(module)) {
            CORVANE_LOG(warning) << "Error locating image for " << module << " : not a kernel module name";
            return {};
        }
        CORVANE_CHECK(executor != nullptr);

        boost::process::ipstream output;
        auto child = executor->execute("modinfo", {"--filename", module}, output);

        std::optional<boost::filesystem::path> result;
        std::string line;
        while (std::getline(output, line)) {
            // The first usable line wins, but the rest is still read: a child blocked on a full
            // pipe would never exit, and the wait below would not return.
            if (result) {
                continue;
            }
            result = existing_absolute_file(trim(line));
        }

        child.wait();
        // This is the raw wait status, so the W macros must take it apart.
        const int status = child.native_exit_code();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // An exit with 1 is logged as 1, an end by signal 9 as 9.
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
            CORVANE_LOG(debug) << "      'modinfo --filename " << module << "' failed with exit code " << code;
            return {};
        }
        if (result) {
            CORVANE_LOG(debug) << "      'modinfo --filename " << module << "' gave path: " << *result;
            return *result;
        }
        // Also reached when modinfo printed lines but none was an existing absolute file.
        CORVANE_LOG(debug) << "      'modinfo --filename " << module << "' returned empty output";
        return {};
    }
    catch (const std::exception& e) {
        CORVANE_LOG(warning) << "Error locating image for " << module << " : " << e.what();
    }
    catch (...) {
        CORVANE_LOG(warning) << "Unexpected error when locating image for " << module;
    }
    return {};
}

}
