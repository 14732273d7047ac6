/*
 * Checks which environment variable names the temporary directory: TMPDIR, TMP, TEMP, then
 * TEMPDIR, with an empty one skipped like an unset one and /tmp as the last resort.
 */
#include "core/filesystem/system_temporary_directory.hpp"

#include "test_support/scoped_environment_variable.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::filesystem {
namespace {

TEST(system_temporary_directory, takes_the_first_non_empty_variable_in_order)
{
    using value_t = std::optional<std::string>;
    struct case_t {
        value_t tmpdir, tmp, temp, tempdir;
        const char* expected;
    };
    const case_t cases[] = {
        {"/a", "/b", "/c", "/d", "/a"},
        {std::nullopt, "/b", "/c", "/d", "/b"},
        {"", "/b", "/c", "/d", "/b"},
        {std::nullopt, std::nullopt, "/c", "/d", "/c"},
        {std::nullopt, std::nullopt, std::nullopt, "/d", "/d"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp"},
        {"", "", "", "", "/tmp"},
    };
    for (const auto& c : cases) {
        // Each pass covers all four variables, so the environment of the test run can't decide the
        // result. The objects need names, as unnamed temporaries would be gone before the call
        // below.
        const test::scoped_environment_variable_t a("TMPDIR", c.tmpdir);
        const test::scoped_environment_variable_t b("TMP", c.tmp);
        const test::scoped_environment_variable_t d("TEMP", c.temp);
        const test::scoped_environment_variable_t e("TEMPDIR", c.tempdir);
        EXPECT_EQ(system_temporary_directory(), boost::filesystem::path(c.expected)) << c.expected;
    }
}

}
}
