#include "core/file_reading_error.hpp"

#include "core/log_record.hpp"

namespace corvane {

void log_file_reading_error(const boost::filesystem::path& file)
{
    // The path's stream form quotes it.
    CORVANE_LOG(error) << "Error while reading " << file;
}

}
