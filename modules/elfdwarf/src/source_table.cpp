/*
 * Makes a path's separators uniform before looking it up, so that a/b\c and a/b/c share one uid.
 */
#include "source_table.hpp"

#include <algorithm>

namespace corvane::elfdwarf::detail {

std::string uniform_separators(std::string path)
{
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos) {
        return path;
    }
    const std::size_t backslash = path.find('\\');
    if (backslash == std::string::npos || slash < backslash) {
        std::replace(path.begin(), path.end(), '\\', '/');
    }
    else {
        std::replace(path.begin(), path.end(), '/', '\\');
    }
    return path;
}

std::uint64_t intern_source_file(analysis::images::source_table_t& table, std::string_view path)
{
    std::string uniform = uniform_separators(std::string(path));
    if (uniform.empty() || uniform == "<invalid>") {
        return 0;
    }
    // Taken before the insertion and used only for a new path: in a table of two, a new path gets
    // 3 and a known one keeps its uid.
    const std::uint64_t next = table.size() + 1;
    return table.try_emplace(std::move(uniform), next).first->second;
}

}
