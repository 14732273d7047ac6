#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <functional>
#include <span>

namespace corvane::filesystem {

/// Hands the bytes of the regular file at path (symbolic links followed) to use while they are
/// mapped. The file is opened without waiting: a FIFO in its place is refused, never read. Throws
/// boost::filesystem::filesystem_error naming path when it cannot be opened, is not a regular
/// file or cannot be mapped; what use throws passes through.
void view_regular_file(const boost::filesystem::path& path, const std::function<void(std::span<const std::byte>)>& use);

}
