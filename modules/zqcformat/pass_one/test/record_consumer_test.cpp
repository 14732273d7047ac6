/*
 * Checks how the records of a proc frame change the pass-one state and the frame index. A test
 * chains records into a frame with proc_frame_builder_t, decodes it through pass_one_fixture_t and
 * reads the result from p.state (attributes, trackers, formats) and p.index (one piece for a frame
 * worth indexing). Records take effect in the order written, so an attribute has to come before
 * the legacy keys that need it. Damaged input is checked by its error code and by a message that
 * names the path of the field where decoding stopped.
 */
#include "zqcformat/pass_one/record_consumer.hpp"

#include "pass_one_fixture.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/pea.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/proc_comm_record.hpp"

#include "test_support/capture/tracepoint_format_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::zqcformat::codec::pellux {
namespace {

namespace abi = test::perf_abi;
using pass_one::testing::expect_codec_error;
using pass_one::testing::pass_one_fixture_t;
using state::clock_source_t;
using state::timestamp_tuple_t;

// The other fields keep the defaults of pea_t. The read format matters only to tests that decode a
// legacy keys block.
test::pea_t pea_with(std::uint64_t sample_type, std::uint64_t read_format = 0)
{
    test::pea_t pea;
    pea.sample_type = sample_type;
    pea.read_format = read_format;
    return pea;
}

const std::unordered_map<std::int32_t, ds::perf::perf_event_attr_t>& attributes(const pass_one_fixture_t& p)
{
    return p.state.perf_state.attributes.attributes_by_key;
}

TEST(record_consumer, registers_attributes_and_their_sample_ids)
{
    pass_one_fixture_t p;
    const test::pea_t pea = pea_with(abi::sample_id | abi::sample_time);
    // The attribute is sent twice under key 7 and is stored once. Id 30 is named for key 7 and
    // then for key 8 in the same record, and the first one stays.
    p.process(test::proc_frame_builder_t().pea(pea, 7).pea(pea, 7).keys({{30, 7}, {10, 7}, {30, 8}}).frame());
    // A keys record without entries is valid and changes nothing.
    p.process(test::proc_frame_builder_t().keys({}).frame());
    ASSERT_EQ(attributes(p).size(), 1u);
    EXPECT_EQ(attributes(p).at(7).sample_type, abi::sample_id | abi::sample_time);
    EXPECT_EQ(p.state.perf_state.attributes.keys_by_id,
              (std::unordered_map<std::uint64_t, std::int32_t> {{10, 7}, {30, 7}}));

    // Across records the later one wins: id 10 moves from key 7 to key 9, although no attribute
    // was sent for key 9.
    p.process(test::proc_frame_builder_t().keys({{10, 9}}).frame());
    EXPECT_EQ(p.state.perf_state.attributes.find_by_id(10), 9);
    // Attribute and key records alone put no piece into the index.
    EXPECT_TRUE(p.index.whole_frame_pieces().empty());
}

TEST(record_consumer, applies_legacy_keys_by_the_first_keys_read_format)
{
    const std::uint64_t read_format = abi::format_group | abi::format_id;
    pass_one_fixture_t p;
    // With the group and id bits set the block reads as a count of 2 and then value and id pairs:
    // 111 with id 100, 222 with id 200. The ids go to the keys in order, so 100 belongs to key 1
    // and 200 to key 2. Key 2 has no attribute of its own, as the layout comes from key 1.
    p.process(test::proc_frame_builder_t()
                  .pea(pea_with(abi::sample_id | abi::sample_read, read_format), 1)
                  .legacy_keys({1, 2}, {2, 111, 100, 222, 200})
                  .frame());
    EXPECT_EQ(p.state.perf_state.attributes.keys_by_id,
              (std::unordered_map<std::uint64_t, std::int32_t> {{100, 1}, {200, 2}}));

    struct case_t {
        const char* name;
        test::proc_frame_builder_t frame;
        codec_error_t code;
        std::string message;
    };
    const test::pea_t group = pea_with(abi::sample_id | abi::sample_read, read_format);
    std::vector<case_t> cases;
    cases.push_back({"no keys", test::proc_frame_builder_t().pea(group, 1).legacy_keys({}, {0}),
                     codec_error_t::invalid_legacy_keys_count,
                     "proc.record.legacy_keys: Invalid count received for perf legacy keys record"});
    // Two keys meet a block that announces one entry, so the second key would have no id.
    cases.push_back({"fewer entries than keys", test::proc_frame_builder_t().pea(group, 1).legacy_keys({1, 2}, {1, 5, 100}),
                     codec_error_t::invalid_legacy_keys_count,
                     "proc.record.legacy_keys: Invalid count received for perf legacy keys record"});
    // Key 1 has an attribute, but key 4 comes first and decides, so the record is refused.
    cases.push_back({"first key without attribute", test::proc_frame_builder_t().pea(group, 1).legacy_keys({4, 1}, {0}),
                     codec_error_t::missing_legacy_keys_attr,
                     "proc.record.legacy_keys: Missing perf_event_attr for perf legacy keys record"});
    // The block announces one entry and ends after its value 5, before the id.
    cases.push_back({"block cut off", test::proc_frame_builder_t().pea(group, 1).legacy_keys({1}, {1, 5}),
                     codec_error_t::input_too_short, "proc.record.legacy_keys.read_format: Input too short"});
    // Written by hand, as the record announces five keys and holds one.
    cases.push_back({"keys cut off", test::proc_frame_builder_t().pea(group, 1).tag(6).raw("\x05\x01"),
                     codec_error_t::input_too_short, "proc.record.legacy_keys.key: Input too short"});
    for (const case_t& c : cases) {
        // A new fixture for each case, so that the check for empty keys_by_id sees only what this
        // frame left behind.
        pass_one_fixture_t q;
        expect_codec_error([&] { q.process(c.frame.frame()); }, c.code, c.message);
        // A refused record leaves no ids behind, not even those of entries read before the error.
        EXPECT_TRUE(q.state.perf_state.attributes.keys_by_id.empty()) << c.name;
    }
}

TEST(record_consumer, indexes_timed_records_under_their_capture_time)
{
    pass_one_fixture_t p;
    // The records are deliberately not in time order, and one has a negative time. The kallsyms
    // record at the end is decoded only if each record before it ended at the right byte.
    const test::frame_t frame = test::proc_frame_builder_t()
                                    .online(-5, 1)
                                    .counter(40, {{0, 5, 7}, {1, 6, 8}})
                                    .offline(30, 1)
                                    .kallsyms("ffff800010000000 T _text\n")
                                    .frame();
    p.process(frame);
    const auto& pieces = p.index.whole_frame_pieces().at(0);
    // Four records give one piece, since the index holds the frame as a whole.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].frame_address, pass_one_fixture_t::address_of(frame));
    EXPECT_EQ(pieces[0].from_offset, 0u);
    EXPECT_EQ(pieces[0].device_no, 0);
    // The untimed online record sorts first and keeps the piece untimed.
    EXPECT_EQ(pieces[0].timestamp, timestamp_tuple_t {});
    // The time -5 stays out of the range, while 30 and 40 still count although the piece itself is
    // untimed.
    const state::timestamp_range_t& range = p.state.trackers.timestamps.range(clock_source_t::monotonic_delta);
    EXPECT_EQ(range.min, 30u);
    EXPECT_EQ(range.max, 40u);
    EXPECT_EQ(p.state.trackers.kallsyms.symbols().size(), 1u);
}

TEST(record_consumer, keeps_the_earliest_time_of_a_frame)
{
    pass_one_fixture_t p;
    // The earliest time, 20, stands in the middle, so taking the first or the last record's time
    // would fail.
    p.process(test::proc_frame_builder_t().offline(30, 1).online(20, 1).counter(25, {{0, 5, 7}}, false).frame());
    EXPECT_EQ(p.index.whole_frame_pieces().at(0).at(0).timestamp,
              (timestamp_tuple_t {clock_source_t::monotonic_delta, 20}));

    pass_one_fixture_t negative;
    // A frame whose only time is negative is still indexed, but without a time, and it leaves the
    // clock's range empty.
    negative.process(test::proc_frame_builder_t().online(-5, 1).frame());
    EXPECT_EQ(negative.index.whole_frame_pieces().at(0).at(0).timestamp, timestamp_tuple_t {});
    EXPECT_TRUE(negative.state.trackers.timestamps.range(clock_source_t::monotonic_delta).empty());
}

TEST(record_consumer, ends_a_counter_record_at_device_minus_one)
{
    pass_one_fixture_t p;
    // The counter entries have no count in front. Without the stop at device -1 the bytes of the
    // kallsyms record would be taken for further counter entries, and the symbol would be missing.
    p.process(test::proc_frame_builder_t().counter(40, {{0, 5, 7}, {1, 6, 8}}).kallsyms("10 T a\n").frame());
    EXPECT_EQ(p.state.trackers.kallsyms.symbols().size(), 1u);
    EXPECT_EQ(p.state.trackers.timestamps.range(clock_source_t::monotonic_delta).max, 40u);
}

TEST(record_consumer, indexes_memmap_and_comm_records_untimed_and_parses_format_texts)
{
    pass_one_fixture_t p;
    // The last three records carry kernel format texts. They fill tracepoint_formats, while the
    // mapping and comm records are what the pass-two reader is shown through the piece.
    p.process(test::proc_frame_builder_t()
                  .memmap(1, 1, "00400000-00401000 r-xp 00000000 00:00 0 /bin/a\n")
                  .comm(1, 1, "/bin/a", "a")
                  .tracepoint_format(test::sched_switch_format(316).text())
                  .ftrace_header_page(test::kernel_header_page_text())
                  .ftrace_header_event(test::kernel_header_event_text())
                  .frame());
    EXPECT_EQ(p.index.whole_frame_pieces().at(0).size(), 1u);
    EXPECT_EQ(p.index.whole_frame_pieces().at(0)[0].timestamp, timestamp_tuple_t {});
    const auto& formats = p.state.tracepoint_formats;
    // ASSERT stops the test here, as the next check goes through the pointer.
    ASSERT_NE(formats.find_format(316), nullptr);
    EXPECT_EQ(formats.find_format(316)->name, "sched_switch");
    ASSERT_TRUE(formats.header_page().has_value());
    EXPECT_EQ(formats.header_page()->size(), 4u);
    ASSERT_TRUE(formats.header_event().has_value());
    EXPECT_EQ(formats.header_event()->bits_array, 32);
}

TEST(record_consumer, a_malformed_format_text_ends_pass_one_with_code_25_and_the_text)
{
    pass_one_fixture_t p;
    // The field line ends after the offset and gives no size.
    const std::string text = "name: broken\nID: 9\nformat:\n\tfield:int a;\toffset:8;\n";
    try {
        p.process(test::proc_frame_builder_t().tracepoint_format(text).frame());
        FAIL() << "the text was accepted";
    }
    catch (const codec_exception_t& e) {
        // The message is searched for the text instead of compared whole, so this test does not
        // use expect_codec_error.
        EXPECT_EQ(e.code().value(), 25);
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

// Below version 830 a record with an empty comm has its image moved over to comm, and the image is
// left empty. At 829 "worker" becomes the comm, at 830 it stays the image. A record that has a
// comm is left as it is, whatever the version.
TEST(read_proc_comm_record, takes_the_image_as_the_name_from_old_daemons)
{
    struct case_t {
        std::int32_t version;
        std::string image;
        std::string comm;
        std::string expected_image;
        std::string expected_comm;
    };
    const case_t cases[] = {
        {820, "worker", "", "", "worker"},  {810, "worker", "", "", "worker"}, {829, "worker", "", "", "worker"},
        {830, "worker", "", "worker", ""},  {920, "worker", "", "worker", ""}, {820, "/bin/a", "a", "/bin/a", "a"},
        {820, "", "", "", ""},
    };
    for (const case_t& c : cases) {
        const auto properties = pass_one::testing::perf_properties(c.version);
        // The payload is copied into a local string because the cursor reads from it after the
        // builder is gone.
        const std::string frame = test::proc_frame_builder_t().comm(3, 4, c.image, c.comm).frame().payload;
        corvane::codec::byte_cursor_t cursor = pass_one::testing::cursor_over(frame);
        // The reader expects to start behind the tag. With the small values used here each of the
        // three fields takes one byte.
        cursor.position += 3;  // type byte, device number, tag
        const proc_comm_record_t record = read_proc_comm_record(properties, cursor);
        EXPECT_EQ(record.pid, 3u);
        EXPECT_EQ(record.tid, 4u);
        EXPECT_EQ(record.image, c.expected_image) << c.version;
        EXPECT_EQ(record.comm, c.expected_comm) << c.version;
        // An empty cursor shows that the reader took the whole record and would leave a following
        // one intact.
        EXPECT_TRUE(cursor.empty());
    }
}

TEST(record_consumer, links_metric_events_and_refuses_a_changed_link)
{
    pass_one_fixture_t p;
    // Both records name key 9 with the same code 0x11 and type 2, so the event keys 1 and 2 are
    // gathered in one link.
    p.process(test::proc_frame_builder_t().metric_event_key(1, 0x11, 9, 2).metric_event_key(2, 0x11, 9, 2).frame());
    const state::metric_event_keys_t expected = {{9, {{1, 2}, 0x11, 2}}};
    EXPECT_EQ(p.state.perf_state.metric_event_keys, expected);

    // Key 9 is already linked to code 0x11, so 0x12 is refused.
    expect_codec_error([&] { p.process(test::proc_frame_builder_t().metric_event_key(3, 0x12, 9, 2).frame()); },
                       codec_error_t::invalid_perf_event_attr, "metric event key mismatched: Invalid perf_event_attr");
    // The code matches this time and the type differs, which is refused in the same way.
    expect_codec_error([&] { p.process(test::proc_frame_builder_t().metric_event_key(3, 0x11, 9, 1).frame()); },
                       codec_error_t::invalid_perf_event_attr, "metric event key mismatched: Invalid perf_event_attr");
    // Key 10 is new, so nothing can mismatch. Type 3 itself is refused, and by an assertion
    // instead of a codec error.
    EXPECT_THROW(p.process(test::proc_frame_builder_t().metric_event_key(3, 0x11, 10, 3).frame()), assertion_failure_t);
}

TEST(record_consumer, keeps_an_event_code_of_64_bits_whole)
{
    // 0x1_0000_0011 shares its low 32 bits with 0x11: both stay, each with its own event key, and
    // the same key named again with the other code is a changed link.
    pass_one_fixture_t p;
    p.process(test::proc_frame_builder_t().metric_event_key(1, 0x1'0000'0011ULL, 9, 0).metric_event_key(1, 0x11, 10, 1).frame());
    const state::metric_event_keys_t expected = {{9, {{1}, 0x1'0000'0011ULL, 0}}, {10, {{1}, 0x11, 1}}};
    EXPECT_EQ(p.state.perf_state.metric_event_keys, expected);
    // If the code were cut to 32 bits, key 9 would hold 0x11 and this record would be accepted as
    // a repeat.
    expect_codec_error([&] { p.process(test::proc_frame_builder_t().metric_event_key(2, 0x11, 9, 0).frame()); },
                       codec_error_t::invalid_perf_event_attr, "metric event key mismatched: Invalid perf_event_attr");
}

TEST(record_consumer, rejects_unknown_tags_and_cut_fields)
{
    struct case_t {
        test::proc_frame_builder_t frame;
        codec_error_t code;
        std::string message;
    };
    // The messages show how far decoding got. The keys record, for example, announces two entries
    // and holds one, so it fails at the id of the second.
    const case_t cases[] = {
        {test::proc_frame_builder_t().tag(0), codec_error_t::invalid_record_tag,
         "proc.record: Invalid record tag in tagged union field"},
        {test::proc_frame_builder_t().tag(14), codec_error_t::invalid_record_tag,
         "proc.record: Invalid record tag in tagged union field"},
        // A tag is a 32-bit field: only its low bits count.
        {test::proc_frame_builder_t().tag(0x100000001), codec_error_t::input_too_short,
         "proc.record.pea.type: Input too short"},
        {test::proc_frame_builder_t().tag(7).raw("\x01"), codec_error_t::input_too_short,
         "proc.record.online.device_no: Input too short"},
        {test::proc_frame_builder_t().tag(2).raw("\x02\x01\x01"), codec_error_t::input_too_short,
         "proc.record.keys.id: Input too short"},
        {test::proc_frame_builder_t().tag(13).raw("\x01\x01\x01"), codec_error_t::input_too_short,
         "proc.record.metric_event_key.type: Input too short"},
    };
    for (const case_t& c : cases) {
        pass_one_fixture_t p;
        expect_codec_error([&] { p.process(c.frame.frame()); }, c.code, c.message);
    }
    pass_one_fixture_t p;
    // A frame that ends after its type byte fails before any record is reached, so the path has no
    // record part.
    expect_codec_error([&] { p.process(test::raw_frame("\x0b")); }, codec_error_t::input_too_short,
                       "proc.device_no: Input too short");
}

}
}
