#include "core/filesystem/copy_file.hpp"

#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::filesystem {

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    boost::filesystem::copy_file(from, to, boost::filesystem::copy_options::none);
    CORVANE_LOG(info) << "Successfully copied " << from << " into " << to;
    return true;
}

}
