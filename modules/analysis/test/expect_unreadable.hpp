#pragma once

#include "analysis/db/read/unreadable_metadata_file.hpp"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <string>

namespace corvane::test {

/// Expects read() to refuse file as there but unreadable, with a fault beginning with
/// fault_start and a message that names the file.
template <typename read_t>
void expect_unreadable(read_t&& read, const boost::filesystem::path& file, const std::string& fault_start,
                       const std::string& where)
{
    try {
        read();
        ADD_FAILURE() << "accepted: " << where;
    }
    catch (const analysis::db::read::unreadable_metadata_file_t& e) {
        EXPECT_EQ(e.file(), file) << where;
        EXPECT_EQ(e.fault().substr(0, fault_start.size()), fault_start) << where << ": " << e.fault();
        EXPECT_NE(std::string(e.what()).find(file.filename().string()), std::string::npos) << where << ": " << e.what();
    }
}

}
