/*
 * Picks the folder for temporary files from the first variable that is set and not empty, without
 * checking that the folder exists.
 */
#include "core/filesystem/system_temporary_directory.hpp"

#include <cstdlib>

namespace corvane::filesystem {

boost::filesystem::path system_temporary_directory()
{
    for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* const value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "/tmp";
}

}
