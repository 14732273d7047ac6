#pragma once

#include "test_support/capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::test {

/// A capture folder in a scratch directory, filled by the test and removed with everything in it.
class capture_folder_writer_t : public scratch_directory_t {
public:
    capture_folder_writer_t() : capture_(path()) {}

    const boost::filesystem::path& root() const noexcept { return path(); }
    /// The writer of the capture's XML descriptions and data files.
    const capture_writer_t& capture() const noexcept { return capture_; }

    /// A captured.xml of the given protocol type and version; `body` goes inside the root.
    boost::filesystem::path write_captured_xml(const std::string& type, const std::string& protocol,
                                               const std::string& body = {}) const
    {
        return capture_.write_captured_xml(type, protocol, body);
    }

private:
    capture_writer_t capture_;
};

}
