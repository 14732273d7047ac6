#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/iostreams/device/mapped_file.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane {

/// Maps the whole file at path read-only into mapping; a relative path is resolved against the
/// current working directory. Every failure, an empty file (the system refuses zero-length
/// mappings) or one that is not a regular file included, throws std::ios_base::failure with the message
/// "Failed to mmap file <path> due to <reason> @ <requester_file>:<requester_line>", where the
/// requester is the code that wanted the file.
void open_mapped_file(boost::iostreams::mapped_file_source& mapping,
                      const boost::filesystem::path& path,
                      std::string_view requester_file,
                      std::uint32_t requester_line);

/// A read-only mapping of one whole file; copies share the mapping, which goes with the last.
class mapped_file_t {
public:
    /// Throws as open_mapped_file.
    mapped_file_t(const boost::filesystem::path& path, std::string_view requester_file, std::uint32_t requester_line);

    const char* data() const noexcept { return mapping_.data(); }
    std::size_t size() const noexcept { return mapping_.size(); }
    std::span<const std::byte> bytes() const noexcept
    {
        return {reinterpret_cast<const std::byte*>(mapping_.data()), mapping_.size()};
    }

private:
    boost::iostreams::mapped_file_source mapping_;
};

}
