/*
 * Checks which names count as one entry of a folder: dots inside or in front are fine, while empty
 * text, "." and "..", and names with a slash, even a trailing one, are refused.
 */
#include "core/filesystem/plain_file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::filesystem {
namespace {

TEST(plain_file_name, only_names_that_stay_in_their_folder)
{
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"libc.so.6", true}, {"a..b", true},  {".debug", true}, {"", false},
        {".", false},        {"..", false},   {"../x.so", false}, {"/abs", false},
        {"dir/x.so", false}, {"x.so/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_plain_file_name(c.name), c.plain) << '"' << c.name << '"';
    }
}

}
}
