/*
 * Checks how a summary frame is spread over the pass-one results. Its message sets the clock start
 * in the timestamp tracker, the kernel version and capability in the perf state, and the clocks
 * and attributes in the record, while core records fill a table of cores in the record. Frames
 * come from summary_frame_builder_t and are decoded by pass_one_fixture_t, whose protocol version
 * decides which fields are read. A capture may have one summary message at most, but any number of
 * core records, with or without a message.
 */
#include "zqcformat/pass_one/summary_frame_consumer.hpp"

#include "pass_one_fixture.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/summary_frame_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace corvane::zqcformat::codec::pellux {
namespace {

using pass_one::testing::expect_codec_error;
using pass_one::testing::pass_one_fixture_t;

// Replaces the default attributes of the message. Its other fields keep values that decode without
// error.
test::summary_message_t message_with(std::vector<std::pair<std::string, std::string>> attributes)
{
    test::summary_message_t message;
    message.attributes = std::move(attributes);
    return message;
}

TEST(summary_frame_consumer, stores_the_message_where_each_part_belongs)
{
    pass_one_fixture_t p;
    // "custom" is sent twice, and the first value is the one that stays in the record.
    test::summary_message_t message = message_with({{"uname", "Linux board 5.15.0-76-generic #1 SMP aarch64"},
                                                    {"custom", "first"},
                                                    {"custom", "second"},
                                                    {"perf.is_system_wide", "0"}});
    message.monotonic_time = 123456;
    message.clock_monotonic_start = 1000;
    p.process(test::summary_frame_builder_t().message(message).core(1, 0x41d0b, "Kite").frame());

    const auto& summary = p.state.trackers.timestamps.summary_data();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->monotonic_time, 123456u);
    EXPECT_EQ(summary->clock_monotonic_start, 1000u);
    EXPECT_FALSE(summary->nosync);
    // The version is taken from the uname attribute: 5.15.0 out of "5.15.0-76-generic".
    EXPECT_EQ(p.state.perf_state.kernel_version, (state::kernel_version_t {5, 15, 0, true}));
    EXPECT_TRUE(p.state.perf_state.perf_capability);

    ASSERT_TRUE(p.record.clocks);
    EXPECT_EQ(p.record.clocks->wall_clock, static_cast<std::uint64_t>(message.wallclock_time));
    EXPECT_EQ(p.record.clocks->boot_time, static_cast<std::uint64_t>(message.boot_time));
    EXPECT_EQ(p.record.clocks->monotonic_time, 123456u);
    EXPECT_EQ(p.record.clocks->clock_monotonic_start, 1000u);
    // The value "0" for perf.is_system_wide puts machine 0 into this set.
    EXPECT_EQ(p.record.application_mode_vms, std::set<std::uint64_t> {0});
    const std::map<std::string, std::string> attributes = {
        {"custom", "first"}, {"perf.is_system_wide", "0"}, {"uname", "Linux board 5.15.0-76-generic #1 SMP aarch64"}};
    EXPECT_EQ(p.record.attributes.at(0), attributes);
    EXPECT_EQ(p.record.cores.at(0).at(1).cpuid, 0x41d0bu);
    EXPECT_EQ(p.record.cores.at(0).at(1).name, "Kite");
}

TEST(summary_frame_consumer, reads_the_monotonic_start_from_protocol_910_on)
{
    struct case_t {
        std::int32_t version;
        bool written;
        bool read;
    };
    // The field is read from 910 on, so 909 has to be written without it. The negative version
    // -925 is treated as a recent one, not as one below 910.
    const case_t cases[] = {{909, false, false}, {910, true, true}, {920, true, true}, {-925, true, true}};
    for (const case_t& c : cases) {
        pass_one_fixture_t p(c.version);
        test::summary_message_t message;
        if (!c.written) {
            message.clock_monotonic_start.reset();
        }
        p.process(test::summary_frame_builder_t().message(message).frame());
        EXPECT_EQ(p.state.trackers.timestamps.summary_data()->clock_monotonic_start.has_value(), c.read) << c.version;
        // The attributes follow the start time in the frame. If reader and writer disagreed about
        // that field, they would be read from the wrong byte, which this count would show.
        EXPECT_EQ(p.record.attributes.at(0).size(), message.attributes.size()) << c.version;
    }

    pass_one_fixture_t missing(910);
    test::summary_message_t message;
    // The attributes and their end mark are left out too. Otherwise their bytes would be read as
    // the missing start time, and the error would appear later or not at all.
    message.clock_monotonic_start.reset();
    message.attributes.clear();
    message.end_with_empty_key = false;
    expect_codec_error([&] { missing.process(test::summary_frame_builder_t().message(message).frame()); },
                       codec_error_t::input_too_short, "summary.record.smessage.clock_monotonic_start: Input too short");
}

TEST(summary_frame_consumer, reads_the_flag_attributes)
{
    struct case_t {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
        bool nosync;
        bool application_mode;
        bool capability;
    };
    // Application mode needs exactly "0", so "false" does not count. The capability is lost in the
    // cases where application mode, no tracepoint access and no usable context switch attribute
    // come together. For nosync the presence of the attribute is enough, even with the value "0".
    const std::vector<case_t> cases = {
        {"none", {}, false, false, true},
        {"system wide false is not 0", {{"perf.is_system_wide", "false"}}, false, false, true},
        {"nothing available", {{"perf.is_system_wide", "0"}, {"perf.can_access_tracepoints", "0"}}, false, true, false},
        {"empty context switch value counts",
         {{"perf.is_system_wide", "0"}, {"perf.can_access_tracepoints", "0"}, {"perf.has_attr_context_switch", ""}},
         false, true, true},
        {"context switch 0",
         {{"perf.is_system_wide", "0"}, {"perf.can_access_tracepoints", "0"}, {"perf.has_attr_context_switch", "0"}},
         false, true, false},
        {"nosync with any value", {{"nosync", "0"}}, true, false, true},
    };
    for (const case_t& c : cases) {
        pass_one_fixture_t p;
        p.process(test::summary_frame_builder_t().message(message_with(c.attributes)).frame());
        EXPECT_EQ(p.state.trackers.timestamps.summary_data()->nosync, c.nosync) << c.name;
        // The flag reaches the sync thread tracker as well, which is switched off for such
        // captures.
        EXPECT_EQ(p.state.trackers.timestamps.modern_sync_tracker().disabled(), c.nosync) << c.name;
        EXPECT_EQ(p.record.application_mode_vms.contains(0), c.application_mode) << c.name;
        EXPECT_EQ(p.state.perf_state.perf_capability, c.capability) << c.name;
        EXPECT_FALSE(p.state.perf_state.kernel_version.known) << c.name;
    }
}

TEST(summary_frame_consumer, reads_the_kernel_version_of_the_uname_line)
{
    struct case_t {
        const char* uname;
        state::kernel_version_t expected;
    };
    // The version is looked for in the third field, with one blank or tab between fields, so the
    // double blank gives none. Major and minor are required and the patch level falls back to 0,
    // as in "6.1". Text behind the numbers is ignored, so "6.1.55+" gives 6, 1, 55, but a letter
    // in front, as in "v6.1", gives an unknown version.
    const case_t cases[] = {
        {"Linux board 5.15.0-76-generic #1 SMP aarch64", {5, 15, 0, true}},
        {"Linux\tboard\t6.1", {6, 1, 0, true}},
        {"Linux board 6.1.55+ x", {6, 1, 55, true}},
        {"Linux board", {}},
        {"Linux  board 6.1.0 x", {}},
        {"Linux board 6 x", {}},
        {"Linux board v6.1 x", {}},
        {"", {}},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(parse_uname_kernel_version(c.uname), c.expected) << c.uname;
    }
    // 4294967296 is 2^32 and does not fit into 32 bits. This ends in an exception, not in an
    // unknown version.
    EXPECT_THROW(parse_uname_kernel_version("Linux board 4294967296.1"), std::system_error);
}

TEST(summary_frame_consumer, keeps_the_clocks_of_the_first_message_and_refuses_a_second)
{
    pass_one_fixture_t p;
    p.process(test::summary_frame_builder_t().message({}).frame());
    try {
        p.process(test::summary_frame_builder_t().message({}).frame());
        ADD_FAILURE() << "second summary accepted";
    }
    catch (const assertion_failure_t& e) {
        // The text is the failed condition itself, so renaming that variable changes what this
        // test has to expect.
        EXPECT_STREQ(e.what(), "!summary_data");
    }
}

TEST(summary_frame_consumer, takes_core_records_in_any_number)
{
    pass_one_fixture_t p;
    // Core 2 is sent twice and the later record replaces the earlier one, the opposite of repeated
    // attributes. Two cores remain out of three records.
    p.process(test::summary_frame_builder_t().core(2, 0xFFF41d0b, "Kite").core(0, 1, "A").core(2, 5, "B").frame());
    EXPECT_FALSE(p.state.trackers.timestamps.summary_data());
    EXPECT_EQ(p.record.cores.at(0).size(), 2u);
    EXPECT_EQ(p.record.cores.at(0).at(2).cpuid, 5u);
    EXPECT_EQ(p.record.cores.at(0).at(2).name, "B");

    pass_one_fixture_t masked;
    masked.process(test::summary_frame_builder_t().core(2, 0xFFF41d0b, "Kite").frame());
    // The upper 12 bits of 0xFFF41d0b are dropped.
    EXPECT_EQ(masked.record.cores.at(0).at(2).cpuid, 0x41d0bu);
    EXPECT_FALSE(masked.record.clocks);
}

TEST(summary_frame_consumer, rejects_a_damaged_canary_and_unknown_records)
{
    test::summary_message_t crlf;
    // Keeps the first eight characters and turns the "\n\r" before the 5 into "\r\n". The length
    // stays the same, so only a comparison of the content can notice it.
    crlf.canary = std::string("1\n2\r\n3\r4\n\r5").substr(0, 8) + "\r\n5";
    pass_one_fixture_t p;
    expect_codec_error([&] { p.process(test::summary_frame_builder_t().message(crlf).frame()); },
                       codec_error_t::invalid_summary_canary,
                       crlf.canary + ": Invalid canary string received in summary message");
    // The canary is checked before anything is stored, so the tracker has no summary after the
    // error.
    EXPECT_FALSE(p.state.trackers.timestamps.summary_data());

    pass_one_fixture_t tag;
    expect_codec_error([&] { tag.process(test::summary_frame_builder_t().raw("\x02").frame()); },
                       codec_error_t::invalid_record_tag, "summary.record: Invalid record tag in tagged union field");
}

TEST(summary_frame_consumer, ends_the_attributes_at_an_empty_key_or_the_frame_end)
{
    test::summary_message_t unterminated = message_with({{"a", "1"}});
    // Without the end mark the attribute list runs to the end of the frame, which is accepted as
    // its end.
    unterminated.end_with_empty_key = false;
    pass_one_fixture_t p;
    p.process(test::summary_frame_builder_t().message(unterminated).frame());
    EXPECT_EQ(p.record.attributes.at(0).size(), 1u);

    // After the empty key the next record follows: here a core record.
    pass_one_fixture_t q;
    q.process(test::summary_frame_builder_t().message(message_with({{"a", "1"}})).core(0, 1, "A").frame());
    EXPECT_EQ(q.record.cores.at(0).size(), 1u);
}

}
}
