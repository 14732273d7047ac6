#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace corvane::test {

/// A warning of warnings.xml, its category and severity in the file's words.
struct db_warning_t {
    std::string title;
    std::string category;
    std::string severity;
    std::string text;
    friend bool operator==(const db_warning_t&, const db_warning_t&) = default;
};

/// The warnings of the database folder's warnings.xml in file order; none without the file. A
/// file that cannot be read or has no warnings root throws what the metadata loader throws.
std::vector<db_warning_t> read_db_warnings(const boost::filesystem::path& db_folder);

}
