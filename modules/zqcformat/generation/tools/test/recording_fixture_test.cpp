// The capture writer's record layouts checked against records the kernel wrote: every record of
// the converted perf recording is decoded and built again, and must come out as the same words.

#include "capture_reading.hpp"

#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "test_support/file_contents.hpp"

#include "core/codec/byte_cursor.hpp"
#include "core/codec/read_packed_int.hpp"
#include "data-source/perf/codec/perf_event_attr_decoder.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/codec/ring_buffer_parser.hpp"
#include "data-source/perf/codec/sample_id_extractor.hpp"
#include "data-source/perf/perf_attr_table.hpp"

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace abi = perf_abi;

// Copies the fields that decide a record's layout. Which event was counted plays no part in
// rebuilding records, so the other fields stay at their defaults.
pea_t pea_of(const ds::perf::perf_event_attr_t& attr)
{
    pea_t pea;
    pea.sample_type = attr.sample_type;
    pea.read_format = attr.read_format;
    pea.flag_bits = attr.flag_bits;
    pea.branch_sample_type = attr.branch_sample_type;
    pea.sample_regs_user = attr.sample_regs_user;
    pea.sample_regs_intr = attr.sample_regs_intr;
    return pea;
}

// tid_word carries the pid in its low half and the tid in its high half: pid 7 and tid 8 arrive as
// 0x0000000800000007. The first cast drops the high half.
sample_id_t sample_id_of(const ds::perf::perf_sample_id_t& id)
{
    return {static_cast<std::uint32_t>(id.tid_word), static_cast<std::uint32_t>(id.tid_word >> 32), id.time, id.id,
            id.stream_id, id.cpu, 0};
}

std::uint32_t low(std::uint64_t word)
{
    return static_cast<std::uint32_t>(word);
}

std::uint32_t high(std::uint64_t word)
{
    return static_cast<std::uint32_t>(word >> 32);
}

/// Decodes one record with the perf decoders and builds it again with the capture writer.
perf_record_t rebuild(const ds::perf::perf_record_header_t& header, const ds::perf::perf_attr_table_t& table,
                      const perf_record_builder_t& builder, ds::perf::perf_record_cursor_t& cursor)
{
    // Each case takes the fields in the order the kernel writes them, with the trailing sample id
    // last. Reads go to named locals or into a braced list, which are evaluated in order; as plain
    // function arguments their order would not be fixed.
    const std::uint64_t common = table.common_sample_type;
    switch (header.type) {
    case abi::record_sample: {
        ds::perf::perf_sample_t decoded;
        ds::perf::ring_buffer_parser_t::decode_sample(common, table, cursor, ds::perf::perf_sample_depth_t::full,
                                                      decoded);
        // Copies the fields that a sample type of 0x1a7 has: ip, task, time, callchain, CPU and
        // period. The test expects that type; a recording with further fields would need them
        // copied here too, or the words would differ.
        sample_t sample;
        sample.ip = decoded.ip;
        sample.pid = low(decoded.tid_word);
        sample.tid = high(decoded.tid_word);
        sample.time = decoded.time;
        sample.cpu = decoded.cpu;
        sample.period = decoded.period;
        sample.callchain = decoded.callchain;
        return builder.sample(sample, header.misc);
    }
    case abi::record_comm: {
        const std::uint64_t task = cursor.read_word();
        const std::string comm = cursor.read_string();
        const auto id = ds::perf::sample_id_extractor_t::extract(common, table, cursor);
        return builder.comm({low(task), high(task), comm}, sample_id_of(id), header.misc);
    }
    case abi::record_mmap2: {
        mmap2_t mmap;
        const std::uint64_t task = cursor.read_word();
        mmap.pid = low(task);
        mmap.tid = high(task);
        mmap.addr = cursor.read_word();
        mmap.len = cursor.read_word();
        mmap.pgoff = cursor.read_word();
        // One word holds the device: major in the low half, minor in the high half.
        const std::uint64_t device = cursor.read_word();
        mmap.maj = low(device);
        mmap.min = high(device);
        mmap.ino = cursor.read_word();
        mmap.ino_generation = cursor.read_word();
        const std::uint64_t protection = cursor.read_word();
        mmap.prot = low(protection);
        mmap.flags = high(protection);
        mmap.filename = cursor.read_string();
        const auto id = ds::perf::sample_id_extractor_t::extract(common, table, cursor);
        return builder.mmap2(mmap, sample_id_of(id), header.misc);
    }
    case abi::record_fork:
    case abi::record_exit: {
        // pid and ppid share the first word, tid and ptid the second, and the time is read inside
        // the braces, still ahead of the sample id. The builder gets no misc here, unlike in the
        // other cases.
        const std::uint64_t parent = cursor.read_word();
        const std::uint64_t thread = cursor.read_word();
        const task_t task{low(parent), high(parent), low(thread), high(thread), cursor.read_word()};
        const auto id = sample_id_of(ds::perf::sample_id_extractor_t::extract(common, table, cursor));
        return header.type == abi::record_fork ? builder.fork(task, id) : builder.exit(task, id);
    }
    default:
        // The failure does not stop the run: an empty record goes back, and the caller still skips
        // to the next one.
        ADD_FAILURE() << "a record of type " << header.type << " in the recording";
        return {};
    }
}

TEST(recording_fixture, the_record_builder_reencodes_every_record_to_the_recorded_words)
{
    const boost::filesystem::path capture(TRELVIS_RECORDING_FIXTURE);
    const std::vector<std::string> frames = frames_of(contents_of(capture / "0000000000"));
    // Frame 0 is the summary, frame 1 the proc frame, and from 2 on come the records.
    ASSERT_GE(frames.size(), 3U);

    // The proc frame: one attribute, the table as pass one registers a single one without ids.
    ASSERT_EQ(frames[1].at(0), 11);
    codec::byte_cursor_t proc(bytes_of(frames[1]).subspan(1));
    EXPECT_EQ(codec::read_packed_int("proc.device_no", proc), 0);
    ASSERT_EQ(codec::read_packed_int("proc.record", proc), 1);
    const auto pea = ds::perf::decode_perf_event_attr(proc);
    EXPECT_TRUE(proc.empty());
    EXPECT_EQ(pea.attr.sample_type, 0x1a7U);
    ds::perf::perf_attr_table_t table;
    table.attributes_by_key.emplace(pea.key, pea.attr);
    // Keeps the bits that the mask has: 0x1a7 & 0x102CF is 0x87, which drops the callchain (0x20)
    // and period (0x100) bits, fields that a trailing sample id does not carry.
    table.common_sample_type = pea.attr.sample_type & 0x102CF;
    table.default_key = pea.key;
    const perf_record_builder_t builder(pea_of(pea.attr));

    std::map<std::uint32_t, std::size_t> records_by_type;
    std::map<std::uint32_t, std::size_t> samples_by_cpu;
    for (std::size_t f = 2; f < frames.size(); ++f) {
        ASSERT_EQ(frames[f].at(0), 12);
        codec::byte_cursor_t frame(bytes_of(frames[f]).subspan(1));
        while (!frame.empty()) {
            // A block is the CPU as a packed int, four bytes of length, lowest first, and then the
            // records. Length bytes 10 01 00 00 give 0x110, or 272.
            const auto cpu = static_cast<std::uint32_t>(codec::read_packed_int("perf_data.record.device_no", frame));
            ASSERT_GE(frame.remaining(), 4U);
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i) {
                length |= static_cast<std::uint32_t>(frame.position[i]) << (8 * i);
            }
            frame.position += 4;
            // Checked ahead of subspan, where a length beyond the span would be undefined
            // behaviour.
            ASSERT_LE(length, frame.remaining());
            codec::byte_cursor_t block(frame.rest().subspan(0, length));
            frame.position += length;
            while (!block.empty()) {
                // Kept from before the header is read, because the comparison covers the header
                // words as well.
                const std::byte* start = block.position;
                const auto header = ds::perf::read_perf_record_header(block);
                ds::perf::perf_record_cursor_t cursor(block, header.words);
                const perf_record_t rebuilt = rebuild(header, table, builder, cursor);
                // Zero means the decoder took in the whole record, so no field went unread.
                EXPECT_EQ(cursor.words_left(), 0U) << "record of type " << header.type;
                cursor.skip_rest(static_cast<std::uint64_t>(start - block.begin));
                // The block goes on from where the record cursor ended, which is the start of the
                // next record.
                block = cursor.bytes();
                const auto recorded = packed_words({start, static_cast<std::size_t>(block.position - start)});
                EXPECT_EQ(rebuilt.words, recorded) << "record of type " << header.type << " on CPU " << cpu;
                ++records_by_type[header.type];
                if (header.type == abi::record_sample) {
                    ++samples_by_cpu[cpu];
                }
            }
        }
    }
    // What perf reported for the recording.
    EXPECT_EQ(records_by_type, (std::map<std::uint32_t, std::size_t>{
                                   {abi::record_sample, 363}, {abi::record_comm, 2}, {abi::record_mmap2, 2},
                                   {abi::record_fork, 1}, {abi::record_exit, 2}}));
    // 180 and 183 add up to the 363 samples above. Fixed totals also keep the test from passing on
    // frames without records.
    EXPECT_EQ(samples_by_cpu, (std::map<std::uint32_t, std::size_t>{{2, 180}, {7, 183}}));
}

}
}
