#pragma once

#include <boost/filesystem/path.hpp>

#include <fstream>

namespace corvane::trelvis {

/// One CSV file being written. A file that cannot be opened, or whose text could not all be
/// written, is reported as an error naming it; the caller goes on with its other outputs.
class csv_output_file_t {
public:
    /// Opens the file for writing, truncating it.
    explicit csv_output_file_t(boost::filesystem::path file);
    ~csv_output_file_t();
    csv_output_file_t(const csv_output_file_t&) = delete;
    csv_output_file_t& operator=(const csv_output_file_t&) = delete;

    bool is_open() const { return stream_.is_open(); }
    std::ostream& stream() noexcept { return stream_; }
    const boost::filesystem::path& path() const noexcept { return file_; }

    /// Writes out what is buffered and closes the file, reporting a failed write.
    void close();

private:
    boost::filesystem::path file_;
    std::ofstream stream_;
};

}
