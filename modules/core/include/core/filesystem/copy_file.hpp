#pragma once

#include "core/deferred_log.hpp"
#include "core/filesystem/folder_handle.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace corvane::filesystem {

/// How a copy moves its bytes and what it checks before it places them: as large steps as the
/// system takes in a run; small ones, and a look after each, where a test stops a copy part way.
struct copy_steps_t {
    /// The most bytes one step moves.
    std::uint64_t most_per_step = 0x7ffff000u;
    /// Read and write instead of the kernel's copy, as on a file system that copies no other way.
    bool by_reading = false;
    /// Called after each step with the bytes copied so far; an error number it returns fails the
    /// copy with that error, as a read that fails there would.
    std::function<int(std::uint64_t copied)> after_step;
    /// Called with the bytes of the finished copy before it is placed: what it throws fails the
    /// copy, and nothing is placed.
    std::function<void(std::span<const std::byte> copy)> check_copy;
};

/// Copies the regular file from to the name to, which must not exist yet, and logs the copy at
/// info level. The copy appears under to only whole: its bytes go into a new file in staging
/// (a folder of to's file system that nothing reads images from), which is then moved to its
/// name without ever replacing what stands there. A run stopped part way leaves at most that
/// file in staging. Only a copy of the source as it stood throughout is placed: a source whose
/// device, inode, size, or modification or change time differs after the copy from when it was
/// opened fails it. Returns true; every failure (an existing destination, a source that is not
/// a regular file, or that fails or changes while it is read) throws the filesystem library's
/// exception carrying both paths, and leaves nothing under to nor in staging.
bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to,
               const boost::filesystem::path& staging);
/// The same, keeping its log record in log.
bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to,
               const boost::filesystem::path& staging, logging::deferred_log_t& log, const copy_steps_t& steps = {});
/// The same into the name to_name of the open folder to_folder, through the open folder staging:
/// the copy is made, written and moved relative to those folders, so that a folder swapped for
/// a link while the copy runs sends nothing elsewhere.
bool copy_file(const boost::filesystem::path& from, const folder_handle_t& to_folder, const std::string& to_name,
               const folder_handle_t& staging, logging::deferred_log_t& log, const copy_steps_t& steps = {});

}
