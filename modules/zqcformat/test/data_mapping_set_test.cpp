/*
 * Checks data_mapping_set_t, which finds a capture's numbered data files and gives out views of
 * their mapped bytes. A file is mapped on first use and the mapping is reused, so spans of one
 * file point into the same memory. Callers are expected to ask exists first, because requests for
 * unusable files or ranges end in an assertion failure.
 */
#include "core/assertion_failure.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::zqcformat::capture {
namespace {

// Runs f and returns the message of its assertion failure, so one comparison checks both that it
// failed and why.
template <typename F>
std::string assertion_text(F&& f)
{
    try {
        f();
    }
    catch (const assertion_failure_t& e) {
        return e.what();
    }
    return "no assertion";
}

TEST(data_mapping_set, names_files_by_ten_digit_index)
{
    const data_mapping_set_t set("/cap");
    EXPECT_EQ(set.file_path(0).string(), "/cap/0000000000");
    EXPECT_EQ(set.file_path(7).string(), "/cap/0000000007");
    // The largest 32-bit index has exactly ten digits, so every index fits the fixed width.
    EXPECT_EQ(set.file_path(4294967295u).string(), "/cap/4294967295");
}

TEST(data_mapping_set, only_non_empty_regular_files_exist)
{
    const test::capture_folder_writer_t folder;
    folder.write("0000000000", "frames");
    folder.write("0000000001", "");
    folder.make_directory("0000000002");
    const data_mapping_set_t set(folder.root());
    EXPECT_TRUE(set.exists(0));
    EXPECT_FALSE(set.exists(1));
    EXPECT_FALSE(set.exists(2));
    EXPECT_FALSE(set.exists(3));
}

TEST(data_mapping_set, maps_each_file_once_and_keeps_spans_inside_it)
{
    const test::capture_folder_writer_t folder;
    folder.write("0000000000", "0123456789");
    // Declared after folder, so the set and its mappings are destroyed before the folder object.
    data_mapping_set_t set(folder.root());

    const auto whole = set.get_mapping(0);
    ASSERT_EQ(whole.size(), 10u);
    EXPECT_EQ(static_cast<char>(whole[3]), '3');
    EXPECT_EQ(set.get_mapping(0).data(), whole.data());
    EXPECT_EQ(set.mappings().size(), 1u);

    const auto middle = set.get_span(0, 2, 5);
    EXPECT_EQ(middle.data(), whole.data() + 2);
    EXPECT_EQ(middle.size(), 5u);
    EXPECT_EQ(set.get_span(0, 0, 10).size(), 10u);
    // An offset equal to the file size is valid for an empty span, which then points just past the
    // last byte.
    const auto end = set.get_span(0, 10, 0);
    EXPECT_TRUE(end.empty());
    EXPECT_EQ(end.data(), whole.data() + 10);

    // The offset is checked first: 11 exceeds the size of 10 even though no bytes are requested.
    EXPECT_EQ(assertion_text([&] { set.get_span(0, 11, 0); }), "offset <= mapping.size()");
    EXPECT_EQ(assertion_text([&] { set.get_span(0, 0, 11); }), "(offset + length) <= mapping.size()");
    EXPECT_EQ(assertion_text([&] { set.get_span(0, 9, 2); }), "(offset + length) <= mapping.size()");
    // A length that would wrap offset + length around is refused too.
    EXPECT_EQ(assertion_text([&] { set.get_span(0, 5, ~std::uint64_t(0) - 2); }), "(offset + length) <= mapping.size()");
    EXPECT_EQ(set.mappings().size(), 1u);
}

TEST(data_mapping_set, refuses_missing_and_empty_files_without_mapping_them)
{
    const test::capture_folder_writer_t folder;
    folder.write("0000000001", "");
    data_mapping_set_t set(folder.root());
    // Index 0 has no file and index 1 has an empty one; both are refused alike.
    for (const std::uint32_t index : {0u, 1u}) {
        EXPECT_EQ(assertion_text([&] { set.get_mapping(index); }), "invalid file index given, exists should be called first");
        // Even an empty span at offset 0 needs a usable file, so the index is refused before the
        // range matters.
        EXPECT_EQ(assertion_text([&] { set.get_span(index, 0, 0); }), "invalid file index given, exists should be called first");
    }
    EXPECT_TRUE(set.mappings().empty());
}

}
}
