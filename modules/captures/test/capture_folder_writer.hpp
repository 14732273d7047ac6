#pragma once

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::test {

/// A capture folder under the system's temporary directory, filled by the test and removed with
/// everything in it.
class capture_folder_writer_t {
public:
    capture_folder_writer_t()
        : root_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("trelvis-cap-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(root_);
        // Symbolic links in the temporary directory's own path would make root differ.
        root_ = boost::filesystem::canonical(root_);
    }
    ~capture_folder_writer_t()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(root_, ec);
    }
    capture_folder_writer_t(const capture_folder_writer_t&) = delete;
    capture_folder_writer_t& operator=(const capture_folder_writer_t&) = delete;

    const boost::filesystem::path& root() const noexcept { return root_; }

    /// Writes a file below the folder, creating the folders on its way, and returns its path.
    boost::filesystem::path write(const std::string& relative, const std::string& contents) const
    {
        const auto file = root_ / relative;
        boost::filesystem::create_directories(file.parent_path());
        boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << contents;
        return file;
    }

    boost::filesystem::path make_directory(const std::string& relative) const
    {
        const auto dir = root_ / relative;
        boost::filesystem::create_directories(dir);
        return dir;
    }

    /// A captured.xml of the given protocol type and version; `body` goes inside the root.
    boost::filesystem::path write_captured_xml(const std::string& type, const std::string& protocol,
                                               const std::string& body = {}) const
    {
        return write("captured.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<captured version=\"1\" type=\"" + type
                                         + "\" protocol=\"" + protocol + "\">" + body + "</captured>\n");
    }

private:
    boost::filesystem::path root_;
};

}
