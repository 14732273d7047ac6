#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>
#include <ostream>

namespace corvane::trelvis {

/// One CSV file being written. The text goes to a new temporary file beside the final one, which
/// takes the final name only once all of it was written and closed without error; until then,
/// and whenever writing fails, a file of that name from before stays as it was. A file that
/// cannot be created or written is reported as an error naming it, and its temporary file is
/// removed.
class csv_output_file_t {
public:
    /// Creates the temporary file for the final path.
    explicit csv_output_file_t(boost::filesystem::path file);
    /// A file that was not closed (writing was cut short) is discarded.
    ~csv_output_file_t();
    csv_output_file_t(const csv_output_file_t&) = delete;
    csv_output_file_t& operator=(const csv_output_file_t&) = delete;

    bool is_open() const noexcept { return buffer_ != nullptr; }
    std::ostream& stream() noexcept { return stream_; }
    /// The final path.
    const boost::filesystem::path& path() const noexcept { return file_; }

    /// Writes out what is buffered, closes the file and gives it its final name; false (and
    /// reported) when the file could not be created or any of it could not be written.
    bool close();

private:
    class fd_buffer_t;

    void discard() noexcept;
    /// Gives the written file its final name by exchanging it with the regular file there (the
    /// path-only descriptor replaced), then removes the earlier file; false when it cannot, and
    /// the caller renames. Some file systems write a file's data out within a rename that
    /// replaces another file, tens of milliseconds for a large report, and not within an exchange.
    bool exchange_with_replaced(int replaced) const noexcept;

    boost::filesystem::path file_;
    boost::filesystem::path temporary_;
    std::unique_ptr<fd_buffer_t> buffer_;
    std::ostream stream_;
    bool failed_ = false;
};

}
