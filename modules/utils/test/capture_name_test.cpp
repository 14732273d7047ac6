/*
 * Pins the name that capture_name derives from a root path: the last usable component without its
 * final extension.
 */
#include "utils/capture_name.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

TEST(capture_name, stem_of_the_last_named_component)
{
    struct case_t {
        std::string root;
        std::string name;
    };
    // A ".." is skipped rather than resolved, so /x/run/.. still gives run. For .hidden the name
    // comes from the parent, x.
    const std::vector<case_t> cases = {
        {"/x/run.1", "run"},
        {"/x/run", "run"},
        {"/x/run/", "run"},
        {"/x/run/.", "run"},
        {"/x/run/..", "run"},
        {"/x/run.tar.zqc", "run.tar"},
        {"/x/run./", "run"},
        {"/x/.hidden", "x"},
        {"/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture_name(c.root), c.name) << c.root;
    }
    // A relative root is first made absolute against the working directory.
    EXPECT_EQ(capture_name("."), capture_name(boost::filesystem::current_path()));
    EXPECT_EQ(capture_name("captures/run.7"), "run");
}

}
}
