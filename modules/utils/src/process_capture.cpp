#include "utils/process_capture.hpp"

#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::trelvis {

void process_capture(const boost::filesystem::path& capture_path, [[maybe_unused]] const options_t& options)
{
    // status() follows symbolic links and reports a missing path as not found; any other
    // failure to examine the path is thrown.
    if (!boost::filesystem::is_directory(boost::filesystem::status(capture_path))) {
        // The path's stream form quotes it, escaping '"' and '&' with '&'.
        CORVANE_LOG(error) << "Invalid path " << capture_path;
        return;
    }
}

}
