#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <string_view>

namespace corvane::analysis::db::write {

/// Writes a metadata file of the database folder as a stream of text, through one buffer, for the
/// files too big to build as a document first. The file (db_folder/file_name) is replaced when
/// opened. finish() throws codec_exception_t (could not write metadata file) with the file name,
/// " could not be written due to " and the XML library's number for an unwritable file (4) when
/// the file could not be opened, written in full or closed, as save_metadata_document does; a file
/// left unfinished is never taken as saved.
class metadata_file_writer_t {
public:
    metadata_file_writer_t(const boost::filesystem::path& db_folder, std::string_view file_name);
    ~metadata_file_writer_t();
    metadata_file_writer_t(const metadata_file_writer_t&) = delete;
    metadata_file_writer_t& operator=(const metadata_file_writer_t&) = delete;

    void append(std::string_view text)
    {
        if (buffer_.size() + text.size() > buffer_capacity) {
            flush();
        }
        buffer_.append(text);
    }

    /// An attribute value as the XML library's printer writes it: the five special characters as
    /// entities, every other byte as it is, up to the first NUL (where the library's C strings end).
    void append_attribute_value(std::string_view value);

    /// Writes what is buffered and closes the file; throws as described above.
    void finish();

private:
    static constexpr std::size_t buffer_capacity = 1 << 16;

    void flush();

    std::string path_;
    std::string file_name_;
    std::string buffer_;
    int fd_ = -1;
    /// errno of the first failure, 0 while none.
    int error_ = 0;
};

}
