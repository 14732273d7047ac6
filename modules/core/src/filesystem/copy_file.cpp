#include "core/filesystem/copy_file.hpp"

#include "core/log_record.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::filesystem {

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    logging::deferred_log_t log;
    copy_file(from, to, log);
    log.emit();
    return true;
}

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to, logging::deferred_log_t& log)
{
    // A FIFO would block the copy and a device such as /dev/zero never end it.
    const boost::filesystem::file_status status = boost::filesystem::status(from);
    if (boost::filesystem::exists(status) && !boost::filesystem::is_regular_file(status)) {
        throw boost::filesystem::filesystem_error(
            "corvane::filesystem::copy_file: not a regular file", from, to,
            boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    }
    boost::filesystem::copy_file(from, to, boost::filesystem::copy_options::none);
    CORVANE_DEFER_LOG(log, info) << "Successfully copied " << from << " into " << to;
    return true;
}

}
