#pragma once

#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::test {

/// A capture folder in a scratch directory, filled by the test and removed with everything in it.
class capture_folder_writer_t : public scratch_directory_t {
public:
    const boost::filesystem::path& root() const noexcept { return path(); }

    /// A captured.xml of the given protocol type and version; `body` goes inside the root.
    boost::filesystem::path write_captured_xml(const std::string& type, const std::string& protocol,
                                               const std::string& body = {}) const
    {
        return write("captured.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<captured version=\"1\" type=\"" + type
                                         + "\" protocol=\"" + protocol + "\">" + body + "</captured>\n");
    }
};

}
