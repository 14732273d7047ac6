/*
 * Remembers output files by absolute, normalised path, so different spellings match and a repeat
 * returns false.
 */
#include "utils/output_file_registry.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::trelvis {

bool output_file_registry_t::note_written(const boost::filesystem::path& file)
{
    return written.insert(boost::filesystem::absolute(file).lexically_normal().string()).second;
}

}
