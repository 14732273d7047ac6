/*
 * Checks that an image file is mapped as a whole and that files which cannot be mapped raise an
 * exception_t. The first test drops the original reference and the file, leaving a copy to hold
 * the bytes. The second pins how the exception's context, message and what() relate.
 */
#include "elfdwarf/exception.hpp"
#include "elfdwarf/image_file_ref.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>

namespace corvane::elfdwarf {
namespace {

using test::scratch_directory_t;

TEST(image_file_ref, maps_the_whole_file_and_keeps_it_mapped_in_copies)
{
    scratch_directory_t folder;
    const auto file = folder.write("code.dump", "JiTD and more");
    image_list_t list;
    {
        image_file_ref_t ref = image_file_ref_t::make(file);
        EXPECT_EQ(ref.path, file.string());
        EXPECT_TRUE(ref.entry.empty());
        EXPECT_EQ(ref.offset, 0u);
        list.push_back(ref);
    }
    // By now the original reference is gone and so is the file's name; only the copy in the list
    // can keep the contents readable.
    boost::filesystem::remove(file);
    ASSERT_EQ(list.size(), 1u);
    const auto& kept = list.front();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data.data()), kept.data.size()), "JiTD and more");
}

TEST(image_file_ref, empty_missing_and_non_regular_files_raise_the_image_error_naming_the_path)
{
    scratch_directory_t folder;
    struct case_t {
        const char* name;
        boost::filesystem::path path;
        std::string message_part;
    };
    const case_t cases[] = {
        {"empty", folder.write("empty.so", ""), "Image path is not refers to an empty file"},
        {"missing", folder.path() / "missing.so", "Failed to mmap file"},
        {"folder", folder.path(), "Failed to mmap file"},
    };
    for (const case_t& c : cases) {
        try {
            file_t::open(c.path);
            // Reached only when open returns normally, so a case that raises nothing is reported
            // too.
            ADD_FAILURE() << c.name << ": no exception";
        }
        catch (const exception_t& e) {
            EXPECT_EQ(e.context(), c.path.string()) << c.name;
            EXPECT_NE(e.message().find(c.message_part), std::string::npos) << c.name << ": " << e.what();
            // what() is the context, a colon with a space, and the message, so the path appears
            // once.
            EXPECT_EQ(std::string(e.what()), c.path.string() + ": " + e.message()) << c.name;
        }
    }
}

}
}
