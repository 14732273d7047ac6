/*
 * Carries the file and the fault beside the message of a codec exception. Copies share one
 * constant block of details, so copying them duplicates no strings, and the references handed out
 * stay valid while any copy lives.
 */
#include "analysis/db/read/unreadable_metadata_file.hpp"

namespace corvane::analysis::db::read {

unreadable_metadata_file_t::unreadable_metadata_file_t(const boost::filesystem::path& file,
                                                       const std::string& fault,
                                                       const std::string& context)
    : codec_exception_t(codec_error_t::invalid_db_metadata_file, context),
      details_(std::make_shared<const details_t>(details_t{file, fault}))
{
}

const boost::filesystem::path& unreadable_metadata_file_t::file() const noexcept
{
    return details_->file;
}

const std::string& unreadable_metadata_file_t::fault() const noexcept
{
    return details_->fault;
}

}
