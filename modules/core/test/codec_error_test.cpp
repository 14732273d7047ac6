/*
 * Pins down what the error types show to a reader: the shortened source path, the text of a failed
 * check, and the messages and codes of codec exceptions. Texts are compared character by
 * character, so a change of wording in the library has to be repeated here.
 */
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/search_failed_exception.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(source_location, strips_only_a_leading_parent_prefix)
{
    struct case_t {
        const char* file;
        const char* expected;
    };
    // One leading parent step is cut, with either kind of slash. A bare ".." stays because no
    // separator follows it, "...a" stays for the same reason, and "../" leaves an empty path.
    const case_t cases[] = {
        {"../modules/core/a.cpp", "modules/core/a.cpp"},
        {"..\\modules\\a.cpp", "modules\\a.cpp"},
        {"./a.cpp", "./a.cpp"},
        {"a.cpp", "a.cpp"},
        {"/abs/a.cpp", "/abs/a.cpp"},
        {"..", ".."},
        {"../", ""},
        {"...a", "...a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_location_t(c.file, 7).file, c.expected) << c.file;
        EXPECT_EQ(source_location_t(c.file, 7).line, 7u);
    }
}

TEST(source_location, here_is_relative_to_the_repository_root)
{
    // The expected text is this file's own path, so moving the file means changing it here and in
    // the check test below.
    EXPECT_EQ(CORVANE_HERE.file, "modules/core/test/codec_error_test.cpp");
}

TEST(assertion_failure, check_throws_the_condition_text_with_location)
{
    const int n = 3;
    try {
        CORVANE_CHECK(n <= 2);
        FAIL() << "no throw";
    }
    catch (const assertion_failure_t& e) {
        // The message is the condition as written in the source, not its values.
        EXPECT_STREQ(e.what(), "n <= 2");
        EXPECT_EQ(e.location.file, "modules/core/test/codec_error_test.cpp");
        EXPECT_GT(e.location.line, 0u);
    }
    EXPECT_NO_THROW(CORVANE_CHECK(n == 3));
}

TEST(codec_exception, composes_context_and_code_text)
{
    struct case_t {
        codec_exception_t error;
        std::string expected;
    };
    // An empty context is not the same as none: it still puts the colon and space in front of the
    // code's text.
    const case_t cases[] = {
        {codec_exception_t(codec_error_t::input_too_short), "Input too short"},
        {codec_exception_t(codec_error_t::input_too_short, "frame.size"), "frame.size: Input too short"},
        {codec_exception_t(codec_error_t::input_too_short, std::string("x")), "x: Input too short"},
        {codec_exception_t(codec_error_t::input_too_short, ""), ": Input too short"},
        {codec_exception_t(codec_error_t::reserved_spe_value), "Reserved SPE value was receeived"},
        {codec_exception_t(codec_error_t::could_not_write_metadata), "Could not write metadata file to db"},
        {codec_exception_t(codec_error_t::invalid_brakkan_header), "Invalid brakkan header data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.expected);
        EXPECT_STREQ(c.error.code().category().name(), "zqcformat::codec_error");
    }
}

TEST(codec_exception, a_nul_byte_of_the_context_is_written_as_an_escape_so_the_whole_message_shows)
{
    // what() is read as a C text: a raw NUL would end the message there and lose the code's text.
    const codec_exception_t error(codec_error_t::invalid_summary_canary, std::string("1\n\0" "2\0", 5));
    // The context is five bytes: 1, line feed, NUL, 2, NUL. Each NUL becomes the four characters
    // \x00, while the line feed stays as it is. The literal is split before the 2 because \02
    // would be read as one octal escape.
    EXPECT_EQ(std::string(error.what()), "1\n\\x002\\x00: Invalid canary string received in summary message");
    EXPECT_EQ(std::string(codec_exception_t(codec_error_t::input_too_short, std::string(1, '\0')).what()),
              "\\x00: Input too short");
    // Every other byte is left for the log to escape as it escapes control characters.
    EXPECT_EQ(exception_context_text(std::string("a\x01\\x00\xff", 7)), std::string("a\x01\\x00\xff", 7));
}

TEST(codec_exception, codes_compare_by_value_within_the_category)
{
    const codec_exception_t a(codec_error_t::invalid_session_xml, "a");
    const codec_exception_t b(codec_error_t::invalid_session_xml, "b");
    const codec_exception_t c(codec_error_t::invalid_captured_xml);
    // The contexts "a" and "b" differ, but they belong to the message and take no part in
    // comparing codes.
    EXPECT_EQ(a.code(), b.code());
    EXPECT_NE(a.code(), c.code());
    EXPECT_EQ(a.code().value(), 22);
    EXPECT_EQ(a.code().default_error_condition(), std::error_condition(22, codec_error_category()));
    // The number is equal, but the category differs, and equality needs both.
    EXPECT_NE(a.code(), std::error_code(22, std::generic_category()));
}

TEST(codec_exception, codes_outside_the_table_are_unknown)
{
    // 33 is the first code past the table, and -1 must not be used as an index.
    for (const int code : {33, -1, 1000}) {
        EXPECT_EQ(codec_error_category().message(code), "Unknown condition code") << code;
    }
    // These are the two ends of the table. Code 0 has a text of its own here, although a
    // std::error_code with value 0 tests as false.
    EXPECT_EQ(codec_error_category().message(32), "Invalid brakkan header data");
    EXPECT_EQ(codec_error_category().message(0), "Could not write metadata file to db");
}

TEST(search_failed_exception, carries_its_message)
{
    const process::search_failed_exception_t e("Executable modinfo not on PATH");
    EXPECT_STREQ(e.what(), "Executable modinfo not on PATH");
}

}
}
