#pragma once

#include <boost/filesystem/path.hpp>

#include <utility>

namespace corvane {

/// Names, at error level, the file whose reading failed. The errors that end a capture keep
/// their own texts ("inserted", "start <= end"), which do not say where they were found; this
/// line, written just before the error goes on, does.
void log_file_reading_error(const boost::filesystem::path& file);

/// Runs read(); when it throws, names the file with log_file_reading_error and lets the
/// exception go on unchanged.
template <typename read_t>
decltype(auto) naming_file_on_error(const boost::filesystem::path& file, read_t&& read)
{
    try {
        return std::forward<read_t>(read)();
    }
    catch (...) {
        log_file_reading_error(file);
        throw;
    }
}

}
