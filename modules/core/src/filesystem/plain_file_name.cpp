/*
 * Accepts a name that can only mean one entry directly inside a folder.
 */
#include "core/filesystem/plain_file_name.hpp"

namespace corvane::filesystem {

bool is_plain_file_name(const std::string& name) noexcept
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}
