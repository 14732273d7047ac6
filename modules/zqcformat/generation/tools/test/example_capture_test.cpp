#include "example_capture_writer.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::test {
namespace {

std::set<std::string> file_names(const boost::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(example_capture, is_what_the_writer_writes_byte_for_byte)
{
    const scratch_directory_t scratch;
    const auto written = scratch.make_directory("capture");
    tools::write_example_capture(written);

    const boost::filesystem::path committed(TRELVIS_EXAMPLE_CAPTURE);
    std::set<std::string> expected = file_names(written);
    EXPECT_EQ(expected, (std::set<std::string>{"0000000000", "captured.xml", "counters.xml", "events.xml",
                                                "session.xml"}));
    expected.insert("README.txt");
    EXPECT_EQ(file_names(committed), expected);
    for (const auto& name : file_names(written)) {
        EXPECT_EQ(contents_of(written / name), contents_of(committed / name)) << name;
    }
}

}
}
