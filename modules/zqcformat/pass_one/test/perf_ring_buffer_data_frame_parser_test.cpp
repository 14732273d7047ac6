/*
 * Runs perf ring buffer data frames through the parser and checks the index entries and trackers
 * they fill. Attributes are registered first, since they tell which fields a record carries. A
 * record is then filed under the CPU it names, or else that of its block, and one without a time
 * takes the last one of its CPU. Records may also feed the symbol, clock offset and AUX tables.
 * Some incomplete records are skipped, while others end the frame with an error.
 */
#include "zqcformat/pass_one/perf_ring_buffer_data_frame_parser.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "data-source/linux/kallsyms_parser.hpp"
#include "data-source/perf/codec/perf_event_attr_decoder.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/key_timestamp_map.hpp"
#include "zqcformat/pass_one/perf_attribute_registration.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace corvane::zqcformat::codec {
namespace {

namespace abi = test::perf_abi;
using state::clock_source_t;
using state::timestamp_tuple_t;

/// The attribute a pea record of the capture writer carries, read back by the attribute decoder.
ds::perf::perf_event_attr_t attribute_of(const test::pea_t& pea)
{
    // The bytes stay in a local because the span only borrows them. The decoder reads a key after
    // the attribute, so one is appended; its value is dropped here, and add() gives the real key.
    auto bytes = pea.bytes();
    bytes.push_back('\0');  // key 0
    corvane::codec::byte_cursor_t cursor(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return ds::perf::decode_perf_event_attr(cursor).attr;
}

/// One machine's pass-one state with registered attributes and the parser over it.
struct pass_one_t {
    // Members are built in this order: the consumer is bound to the index, and the parser to the
    // consumer and cpu_times, so each must exist before the next.
    state::frame_index_t index;
    pass_one::vm_event_consumer_and_state_t consumer{index};
    state::key_timestamp_map_t cpu_times;
    perf_ring_buffer_data_frame_parser_t parser{consumer, cpu_times};

    // Registers the attribute under its key, then points every sample id given at that key.
    // Without ids the second step applies an empty map.
    void add(std::int32_t key, const test::pea_t& pea, std::vector<std::uint64_t> ids = {})
    {
        auto& table = consumer.perf_state.attributes;
        state::register_perf_attribute(table, key, attribute_of(pea));
        std::map<std::uint64_t, std::int32_t> keys;
        for (const auto id : ids) {
            keys[id] = key;
        }
        state::apply_perf_sample_keys(table, keys);
    }

    /// Runs the frame as the frame loop hands it over: the cursor just after the type byte.
    void consume(const test::frame_t& frame, std::uint64_t file_offset = 100)
    {
        // The cursor starts at the type byte and is moved past it, so offsets in the index still
        // count from the start of the payload.
        const auto bytes = std::as_bytes(std::span(frame.payload.data(), frame.payload.size()));
        corvane::codec::byte_cursor_t cursor(bytes);
        ++cursor.position;
        parser.consume_frame({0, file_offset, frame.payload.size()}, cursor);
    }

    const state::frame_index_t::cpu_record_ranges_t& ranges(std::uint32_t cpu) const
    {
        return index.record_ranges().at(0).at(cpu);
    }
};

timestamp_tuple_t perf_time(std::uint64_t t)
{
    return {clock_source_t::perf_clock, t};
}

test::sample_id_t trailer(std::uint64_t time, std::uint32_t cpu, std::uint32_t tid = 10)
{
    test::sample_id_t id;
    id.pid = 10;
    id.tid = tid;
    id.time = time;
    id.cpu = cpu;
    return id;
}

// Turns a failure into text so that one comparison covers both its kind and its message: the code
// number and message for a codec error, a prefix for an assertion. It gives nullopt when nothing
// was thrown, and lets other exceptions through.
template <typename F>
std::optional<std::string> failure_of(F&& f)
{
    try {
        f();
    }
    catch (const codec_exception_t& e) {
        return std::to_string(e.code().value()) + " " + e.what();
    }
    catch (const assertion_failure_t& e) {
        return std::string("assertion ") + e.what();
    }
    return std::nullopt;
}

constexpr std::uint64_t ms = 1'000'000;

TEST(perf_ring_buffer_data_frame_parser, indexes_each_record_under_its_cpu_with_its_time_and_extent)
{
    pass_one_t p;
    const test::pea_t pea;  // IP, TID, TIME, CALLCHAIN, CPU, PERIOD; trailer TID, TIME, CPU
    p.add(1, pea);
    const test::perf_record_builder_t b(pea);
    test::sample_t sample;
    sample.time = 1 * ms;
    sample.cpu = 5;
    sample.callchain = {0xFFFFFFFFFFFFFE00ull, 0x400000, 0x400100};
    const std::vector<test::perf_record_t> records{
        b.sample(sample),
        b.mmap({10, 10, 0x400000, 0x1000, 0, "/bin/a-rather-long-path-to-an-executable"}, trailer(3 * ms, 5)),
        b.comm({10, 10, "worker"}, trailer(5 * ms, 5)),
        b.exit({10, 1, 10, 1, 7 * ms}, trailer(0, 5)),
        b.switch_record(trailer(9 * ms, 5)),
        b.lost_samples(3, trailer(11 * ms, 5)),
        b.throttle({13 * ms, 0, 0}, trailer(0, 5)),
    };
    // The block says CPU 2 while its records say 5, which shows that the record's own CPU wins.
    const auto frame = test::perf_data_frame_builder_t().block(2, records).frame();
    p.consume(frame);

    EXPECT_FALSE(p.index.record_ranges().at(0).contains(2)) << "every record names CPU 5";
    const auto& ranges = p.ranges(5);
    // The exit and throttle records have time 0 in their trailers, so 7 ms and 13 ms can come only
    // from their bodies.
    const std::vector<std::uint64_t> times{1 * ms, 3 * ms, 5 * ms, 7 * ms, 9 * ms, 11 * ms, 13 * ms};
    ASSERT_EQ(ranges.size(), times.size());
    // Block at offset 6: type byte, packed CPU, four length bytes.
    std::uint64_t offset = 6;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ranges[i].earliest(), perf_time(times[i]));
        EXPECT_EQ(ranges[i].records_offset_in_frame, offset);
        EXPECT_EQ(ranges[i].record_count, 1u);
        offset += ranges[i].records_length;
    }
    // The extents join without a gap, and the last one ends with the frame.
    EXPECT_EQ(offset, frame.payload.size());
    EXPECT_EQ(p.consumer.trackers.timestamps.range(clock_source_t::perf_clock).min, 1 * ms);
    EXPECT_EQ(p.consumer.trackers.timestamps.range(clock_source_t::perf_clock).max, 13 * ms);
}

TEST(perf_ring_buffer_data_frame_parser, records_without_a_time_take_their_cpus_last_one)
{
    pass_one_t p;
    const test::pea_t pea;
    p.add(1, pea);
    const test::perf_record_builder_t b(pea);
    test::sample_t sample;
    sample.time = 4 * ms;
    sample.cpu = 3;
    // Has neither a time nor a CPU of its own, so it is filed by its block.
    const auto lost_without_trailer = test::make_perf_record(abi::record_lost, 0, {0, 7});
    // CPU 2 has no time yet; CPU 3 then has the sample's.
    p.consume(test::perf_data_frame_builder_t()
                  .block(2, {lost_without_trailer})
                  .block(3, {b.sample(sample), lost_without_trailer})
                  .frame());
    ASSERT_EQ(p.ranges(2).size(), 1u);
    EXPECT_FALSE(p.ranges(2)[0].earliest().is_set());
    ASSERT_EQ(p.ranges(3).size(), 1u);
    // The lost record takes the sample's 4 ms and so joins its entry: one entry, two records.
    EXPECT_EQ(p.ranges(3)[0].record_count, 2u);
    EXPECT_EQ(p.ranges(3)[0].latest(), perf_time(4 * ms));
}

TEST(perf_ring_buffer_data_frame_parser, the_kernel_text_mapping_is_untimed_and_outside_the_clock_ranges)
{
    pass_one_t p;
    const test::pea_t pea;
    p.add(1, pea);
    const test::perf_record_builder_t b(pea);
    p.consume(test::perf_data_frame_builder_t()
                  .block(0, {b.mmap({0, 0, 0xFFFF000000000000ull, 0x100000, 0, "[kernel.kallsyms]_text"}, trailer(2 * ms, 0))})
                  .frame());
    ASSERT_EQ(p.ranges(0).size(), 1u);
    // The trailer does carry 2 ms, so the unset time comes from how this mapping is handled, not
    // from a missing field.
    EXPECT_FALSE(p.ranges(0)[0].earliest().is_set());
    EXPECT_TRUE(p.consumer.trackers.timestamps.range(clock_source_t::perf_clock).empty());
}

TEST(perf_ring_buffer_data_frame_parser, skips_records_it_does_not_handle_without_an_index_entry)
{
    pass_one_t p;
    const test::pea_t pea;
    p.add(1, pea);
    // Needed for the last record of the list, whose two lines become the two symbols checked at
    // the end.
    p.consumer.trackers.kallsyms.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    const std::vector<test::perf_record_t> records{
        test::make_perf_record(abi::record_sample, 0, {}),    // header only
        test::make_perf_record(0, 0, {1, 2}),
        test::make_perf_record(20, 0, {1, 2}),
        test::make_perf_record(0x8002, 0, {1, 2, 3}),
        test::make_perf_record(0x8001, 0, {}),                // kallsyms without its field
        test::make_kallsyms_record("ffff000010080000 T _text\nffff000010081000 t do_one\n"),
    };
    p.consume(test::perf_data_frame_builder_t().block(1, records).frame());
    // Skipped records must not even create an empty entry, and neither does the kallsyms record
    // that is used.
    EXPECT_TRUE(p.index.record_ranges().empty());
    EXPECT_EQ(p.consumer.trackers.kallsyms.symbols().size(), 2u);
}

TEST(perf_ring_buffer_data_frame_parser, a_read_record_with_a_short_trailer_is_skipped)
{
    pass_one_t p;
    test::pea_t pea;
    pea.sample_type = abi::sample_tid | abi::sample_time | abi::sample_id | abi::sample_cpu;
    pea.read_format = abi::format_id;
    p.add(1, pea, {7});
    const test::perf_record_builder_t b(pea);
    auto id = trailer(6 * ms, 4);
    id.id = 7;
    test::read_record_t read{10, 10, {0, 0, {{100, 7, 0}}}};
    auto complete = b.read(read, id);
    // Words: header, pid/tid, value, id, then TID, TIME, ID, CPU; drop TID by giving a smaller
    // size: the trailer then lacks a field and the record is left out.
    auto short_trailer = b.read(read, id);
    // Word 4 is the first trailer word. Removing it takes the record from 8 words to 7, and the
    // size is then set to 56 bytes so that only the trailer is short and the record still fits its
    // block.
    short_trailer.words.erase(short_trailer.words.begin() + 4);
    short_trailer.with_size(static_cast<std::uint32_t>(8 * short_trailer.words.size()));
    p.consume(test::perf_data_frame_builder_t().block(4, {complete, short_trailer}).frame());
    // Only the complete record counts; the short one raises no error.
    ASSERT_EQ(p.ranges(4).size(), 1u);
    EXPECT_EQ(p.ranges(4)[0].record_count, 1u);
    EXPECT_EQ(p.ranges(4)[0].earliest(), perf_time(6 * ms));
}

TEST(perf_ring_buffer_data_frame_parser, comm_records_of_the_sync_thread_find_the_perf_clock_offset)
{
    pass_one_t p;
    const test::pea_t pea;
    p.add(1, pea);
    const test::perf_record_builder_t b(pea);
    p.consume(test::perf_data_frame_builder_t()
                  .block(0, {b.comm({40, 41, "qvz-5000-"}, trailer(100 * ms, 0, 41)),
                             b.comm({40, 41, "qvz-6000-"}, trailer(101 * ms, 0, 41))})
                  .frame());
    const auto& sync = p.consumer.trackers.timestamps.modern_sync_tracker();
    EXPECT_EQ(sync.sync_tid(), 41);
    // The number in the name counts microseconds: 6000 is 6 ms, and 101 less 6 gives 95 ms. The
    // first record agrees, with 100 less 5.
    EXPECT_EQ(sync.offset(), 101 * ms - 6 * ms);
    EXPECT_EQ(p.ranges(0).size(), 2u) << "one millisecond apart: two entries";
}

TEST(perf_ring_buffer_data_frame_parser, aux_records_fill_the_aux_tables_under_their_cpu)
{
    pass_one_t p;
    const test::pea_t pea;
    p.add(1, pea);
    const test::perf_record_builder_t b(pea);
    p.consume(test::perf_data_frame_builder_t()
                  .block(0, {b.aux({0, 4096, 0}, trailer(1 * ms, 6)), b.aux({4096, 4096, 1}, trailer(2 * ms, 6))})
                  .frame());
    const auto& positions = p.index.aux.positions().at(0).at(6);
    ASSERT_EQ(positions.size(), 2u);
    // The end is 4096 + 4096 = 8192, filed under CPU 6 of the trailers though the block says 0.
    EXPECT_EQ(positions[1], (state::aux_position_entry_t{perf_time(2 * ms), 8192, 1}));
    EXPECT_EQ(p.index.aux.ranges().at(0).at(6).size(), 2u);
    EXPECT_EQ(p.ranges(6).size(), 2u);
}

TEST(perf_ring_buffer_data_frame_parser, malformed_records_end_the_frame_with_the_codec_error)
{
    test::pea_t with_id;
    with_id.sample_type |= abi::sample_id;
    test::pea_t without_id;
    struct case_t {
        const char* name;
        test::pea_t pea;
        std::function<test::perf_record_t(const test::perf_record_builder_t&)> record;
        std::string failure;
    };
    // Id 7 is the only one registered, so ids 99 and 0 find no attribute. The three words of the
    // mmap are 24 bytes, less than the 32 of its fixed fields, and a size of 800 runs past the
    // block's end. The leading 29 and 2 are the codec error numbers that failure_of() puts first.
    const std::vector<case_t> cases{
        {"sample of an unknown id", with_id,
         [](const auto& b) {
             test::sample_t s;
             s.id = 99;
             return b.sample(s);
         },
         "29 no matching attribute: Invalid perf data record - no attrib found for id"},
        {"mmap shorter than its fixed fields", without_id,
         [](const auto&) { return test::make_perf_record(abi::record_mmap, 0, {1, 2, 3}); },
         "2 perf-record-parser: Input too short"},
        {"a header whose size runs past the block", without_id,
         [](const auto& b) { return b.switch_record(trailer(1, 0)).with_size(800); },
         "2 perf_data.record.value: Input too short"},
        {"read record of id 0 while ids are used", with_id,
         [](const auto& b) { return b.read({1, 1, {0, 0, {{5, 0, 0}}}}, trailer(1, 0)); },
         "29 no matching attribute - cannot process PERF_RECORD_READ: Invalid perf data record - no attrib found for id"},
        {"call chain of 2^40 addresses", without_id,
         [](const auto& b) {
             test::sample_t s;
             s.callchain = {1, 2};
             auto r = b.sample(s);
             // Only the count changes, not the data: 2^40 addresses would need 2^43 bytes, so the
             // count has to be held against the bytes that are left.
             r.replace_word(6, 1ull << 40);  // ip, tid, time, cpu, period, then the count
             return r;
         },
         "2 perf-record-parser: Input too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own state, so nothing a failed frame left behind reaches the next
        // one.
        pass_one_t p;
        p.add(1, c.pea, {7});
        const test::perf_record_builder_t b(c.pea);
        const auto frame = test::perf_data_frame_builder_t().block(0, {c.record(b)}).frame();
        EXPECT_EQ(failure_of([&] { p.consume(frame); }), c.failure);
    }
}

}
}
