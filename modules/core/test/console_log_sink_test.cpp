/*
 * Checks logging from the macros down to the console. The fixture's tests use a recording sink to
 * see which records pass the threshold and what they contain. The console sink tests write to
 * string streams instead and compare the routing, the escaping and the verbose prefix. The sink
 * and the threshold are global, so tests that change them have to put them back. The last test
 * covers the printing of durations.
 */
#include "core/assertion_failure.hpp"
#include "core/console_log_sink.hpp"
#include "core/duration.hpp"
#include "core/log_any_threshold.hpp"
#include "core/log_record.hpp"
#include "core/protobuf_log_adapter.hpp"
#include "test_support/recording_log_sink.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane::logging {
namespace {

/// Records what one test logs, starting at the default threshold, and restores the sink and the
/// threshold afterwards.
class logging_test : public ::testing::Test {
protected:
    test::recording_log_sink_t sink{log_level_t::error};
};

// Counts how often a log statement evaluated its operands, which tells a skipped record from one
// that was built and then dropped.
int formatted = 0;
int count_formatting()
{
    return ++formatted;
}

TEST_F(logging_test, threshold_decides_whether_a_record_is_built)
{
    formatted = 0;
    CORVANE_LOG(info) << count_formatting();
    // The threshold is error, so the info statement must not even call the function.
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(sink.records.empty());
    CORVANE_LOG(error) << "bad " << 42;
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].message, "bad 42");
    EXPECT_EQ(sink.records[0].level, log_level_t::error);
    EXPECT_EQ(sink.records[0].file, "modules/core/test/console_log_sink_test.cpp");

    global_log_threshold = log_level_t::debug;
    CORVANE_LOG(debug) << count_formatting();
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(sink.records.size(), 2u);
}

TEST_F(logging_test, logf_skips_the_threshold)
{
    // The threshold is still error, so this info record would be lost if logf looked at it.
    logf(log_level_t::info, CORVANE_HERE, "%s=%d", "x", 5);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].message, "x=5");
    EXPECT_EQ(sink.records[0].level, log_level_t::info);
}

TEST_F(logging_test, logf_hands_on_each_line_of_its_text_as_a_record)
{
    struct case_t {
        const char* format;
        std::vector<std::string> messages;
    };
    // Each line feed separates two records, so a text with n of them gives n + 1 records. Even an
    // empty text gives one.
    const case_t cases[] = {
        {"one line", {"one line"}},
        {"first\nsecond", {"first", "second"}},
        // The help page ends with a line feed, which leaves an empty line under it.
        {"page\n", {"page", ""}},
        {"\n\nx", {"", "", "x"}},
        {"", {""}},
    };
    for (const case_t& c : cases) {
        sink.records.clear();
        logf(log_level_t::info, CORVANE_HERE, "%s", c.format);
        EXPECT_EQ(sink.messages(), c.messages) << c.format;
    }
}

TEST_F(logging_test, records_for_any_threshold_reach_the_sink_below_it)
{
    formatted = 0;
    CORVANE_LOG(warning) << count_formatting();
    CORVANE_LOG_ANY_THRESHOLD(warning) << "ignored value " << count_formatting();
    CORVANE_LOG_ANY_THRESHOLD(info) << "listed";
    // The first warning is dropped without evaluating its operand, so the second statement makes
    // the only call and its text ends in 1.
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"ignored value 1", "listed"}));
    EXPECT_EQ(sink.records[0].level, log_level_t::warning);
    EXPECT_EQ(sink.records[1].level, log_level_t::info);
}

TEST_F(logging_test, protobuf_messages_arrive_with_mapped_levels)
{
    protobuf_log_adapter(1, "../src/google/x.cc", 12, "careful");
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].level, log_level_t::warning);
    // The leading "../" is cut from foreign paths as well.
    EXPECT_EQ(sink.records[0].file, "src/google/x.cc");
    EXPECT_EQ(sink.records[0].line, 12u);
    EXPECT_EQ(protobuf_level_to_log_level(0), log_level_t::debug);
    EXPECT_EQ(protobuf_level_to_log_level(2), log_level_t::error);
    EXPECT_EQ(protobuf_level_to_log_level(3), log_level_t::fatal);
    // Numbers outside 0 to 3 fall back to info.
    EXPECT_EQ(protobuf_level_to_log_level(7), log_level_t::info);
}

TEST(logging, without_a_sink_records_are_dropped)
{
    log_sink_t* previous = set_log_sink(nullptr);
    EXPECT_NO_THROW(CORVANE_LOG(fatal) << "nobody listens");
    EXPECT_NO_THROW(logf(log_level_t::fatal, CORVANE_HERE, "nobody"));
    // The sink is shared by the whole process, so later tests need the earlier one back.
    set_log_sink(previous);
}

TEST(console_log_sink, routes_levels_to_their_streams)
{
    struct case_t {
        log_level_t level;
        bool verbose;
        std::string out;
        std::string err;
    };
    // Without verbose, trace and debug vanish and the levels from info upwards go to the error
    // stream. Output goes to the other stream and stays free of a prefix even in verbose mode, so
    // that it can be piped on.
    const case_t cases[] = {
        {log_level_t::trace, false, "", ""},
        {log_level_t::debug, false, "", ""},
        {log_level_t::output, false, "m\n", ""},
        {log_level_t::output, true, "m\n", ""},
        {log_level_t::info, false, "", "m\n"},
        {log_level_t::warning, false, "", "m\n"},
        {log_level_t::error, false, "", "m\n"},
        {log_level_t::fatal, false, "", "m\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        console_log_sink_t sink(out, err);
        sink.set_verbose(c.verbose);
        const std::int64_t now = 0;
        sink.write(std::this_thread::get_id(), c.level, now, source_location_t("f.cpp", 1), "m");
        EXPECT_EQ(out.str(), c.out) << static_cast<int>(c.level);
        EXPECT_EQ(err.str(), c.err) << static_cast<int>(c.level);
    }
}

TEST(console_log_sink, texts_from_the_target_cannot_steer_the_terminal)
{
    // A thread name with an escape sequence, a right-to-left override and a stray byte, and a
    // path with a line feed in it: all of it shown escaped, so the message stays one line.
    const std::string message = "thread \x1b]0;pwned\x07 \xe2\x80\xaegnp.exe\xff\r\nnext line";
    // The three bytes e2 80 ae are valid UTF-8 for U+202E and are shown as that code point, while
    // ff starts no valid sequence and is shown as a byte. Carriage return and line feed become
    // \x0d\x0a, so the only real line feed is the one the sink adds at the end.
    const std::string shown = "thread \\x1b]0;pwned\\x07 \\u{202e}gnp.exe\\xff\\x0d\\x0anext line\n";
    struct case_t {
        log_level_t level;
        bool verbose;
        bool to_out;
    };
    const case_t cases[] = {
        {log_level_t::output, false, true},
        {log_level_t::error, false, false},
        {log_level_t::warning, true, false},
        {log_level_t::debug, true, false},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        console_log_sink_t sink(out, err);
        sink.set_verbose(c.verbose);
        const std::int64_t now = 0;
        sink.write(std::this_thread::get_id(), c.level, now, source_location_t("f.cpp", 1), message);
        const std::string written = c.to_out ? out.str() : err.str();
        // A shorter text would make the subtraction in the next line wrap around, so the test
        // stops here.
        ASSERT_GE(written.size(), shown.size()) << static_cast<int>(c.level);
        // Verbose records start with a prefix that contains the thread's id, so only the end of
        // the text is compared.
        EXPECT_EQ(written.substr(written.size() - shown.size()), shown) << static_cast<int>(c.level);
        EXPECT_EQ(written.find('\x1b'), std::string::npos) << static_cast<int>(c.level);
    }
}

TEST(console_log_sink, verbose_prefix_carries_time_tag_thread_and_location)
{
    std::ostringstream out, err;
    console_log_sink_t sink(out, err);
    sink.set_verbose(true);
    // The prefix shows microseconds: 5,000,042,000 ns is printed as 5000042.
    const std::int64_t time = 5'000'042'000;
    const auto thread = std::this_thread::get_id();
    sink.write(thread, log_level_t::info, time, source_location_t("../a/b.cpp", 9), "hello");
    std::ostringstream expected;
    expected << "[5000042] INFO:  #" << thread << " (a/b.cpp:9): hello\n";
    EXPECT_EQ(err.str(), expected.str());

    std::ostringstream debug_err;
    console_log_sink_t debug_sink(out, debug_err);
    debug_sink.set_verbose(true);
    debug_sink.write(thread, log_level_t::debug, time, source_location_t("x", 1), "d");
    // Tags are padded to a common width: "DEBUG: " and "INFO:  " both take seven characters. With
    // the ten of "[5000042] " that makes the 17 compared here.
    EXPECT_EQ(debug_err.str().substr(0, 17), "[5000042] DEBUG: ");
}

TEST(console_log_sink, rejects_unknown_levels)
{
    std::ostringstream out, err;
    console_log_sink_t sink(out, err);
    const std::int64_t now = 0;
    // The cast makes a value outside the named levels. It must throw rather than be dropped
    // without notice.
    EXPECT_THROW(sink.write(std::this_thread::get_id(), static_cast<log_level_t>(7), now,
                            source_location_t("x", 1), "m"),
                 corvane::assertion_failure_t);
}

TEST(duration, writes_seconds_and_nine_digits)
{
    struct case_t {
        std::int64_t ns;
        const char* text;
    };
    // The sign stands once, in front of the seconds, and the fraction keeps its leading zeros. The
    // magnitude of INT64_MIN does not fit in an int64_t, so simply negating the value would
    // overflow.
    const case_t cases[] = {
        {1'500'000'000, "1.500000000"},
        {0, "0.000000000"},
        {12, "0.000000012"},
        {-1'500'000'000, "-1.500000000"},
        {INT64_MIN, "-9223372036.854775808"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        // The 7 written afterwards shows that the stream's format was restored: a leftover width
        // of nine with zero fill would print 000000007.
        write_signed_duration(os, c.ns) << 7;
        EXPECT_EQ(os.str(), std::string(c.text) + "7");
        EXPECT_EQ(os.width(), 0);
        EXPECT_EQ(os.fill(), ' ');
    }
    std::ostringstream os;
    // The largest unsigned value is far above INT64_MAX, so this fails if the number passes
    // through a signed type on its way.
    write_duration(os, UINT64_MAX);
    EXPECT_EQ(os.str(), "18446744073.709551615");
}

}
}
