/*
 * Checks the way from a perf.data file to a capture directory, and the inputs refused on that way.
 * perf_data_writer_t lays out a file's bytes, convert writes them to a scratch directory, runs the
 * reader and the converter and hands back the report, captured.xml and the frames, which the tests
 * then decode. Several tests start from two_event_recording, whose record positions and CPU
 * numbers their expectations depend on. The kernel symbol test goes one step further and generates
 * a database from the capture, to look at the resolved names.
 */
#include "perf_capture_converter.hpp"

#include "capture_reading.hpp"
#include "perf_data_file.hpp"

#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "core/cancellation_predicate.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include "core/codec/byte_cursor.hpp"
#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {
namespace {

namespace abi = perf_abi;

/// A perf.data file as `perf record` writes it to a file: header, attributes with their ids,
/// the data section and, when given, the command-line feature.
struct perf_data_writer_t {
    std::vector<std::pair<pea_t, std::vector<std::uint64_t>>> attrs;
    std::vector<perf_record_t> records;
    // When empty, neither the feature bit nor its section is written, so a reader finds no command
    // line at all.
    std::vector<std::string> cmdline;

    // Sections are built apart first, because the header and the attribute entries hold absolute
    // offsets that depend on the sizes of what precedes them. The file is then joined as header,
    // attributes, ids, data, features; changing that order means changing the offsets too. For
    // two_event_recording the ids start at 104 + 2 * 144 = 392 and the data at 392 + 4 * 8 = 424.
    std::string bytes() const
    {
        constexpr std::uint64_t header_size = 104;
        const std::uint64_t attr_size = 128 + 16;
        const std::uint64_t attrs_at = header_size;
        std::uint64_t ids_at = attrs_at + attr_size * attrs.size();
        byte_writer_t attr_section;
        byte_writer_t id_section;
        for (const auto& [attr, ids] : attrs) {
            pea_t sized = attr;
            sized.size = 128;
            // The id section's size before these ids are added gives their offset: the second
            // attribute of two_event_recording gets 392 + 16 = 408. The length is in bytes, not a
            // count of ids.
            attr_section.bytes(sized.bytes()).u64_le(ids_at + id_section.size()).u64_le(ids.size() * 8);
            for (const std::uint64_t id : ids) {
                id_section.u64_le(id);
            }
        }
        byte_writer_t data;
        for (const auto& record : records) {
            for (const std::uint64_t word : record.words) {
                data.u64_le(word);
            }
        }
        const std::uint64_t data_at = ids_at + id_section.size();
        byte_writer_t features;
        if (!cmdline.empty()) {
            byte_writer_t section;
            section.u32_le(static_cast<std::uint32_t>(cmdline.size()));
            for (const auto& arg : cmdline) {
                std::string padded = arg;
                // Leaves room for a terminating NUL, then rounds up to a multiple of 64: "perf"
                // takes 64 bytes, an argument of 64 characters takes 128.
                padded.resize((arg.size() + 1 + 63) / 64 * 64, '\0');
                section.u32_le(static_cast<std::uint32_t>(padded.size())).bytes(padded);
            }
            // The feature's offset and length, 16 bytes, come directly behind the data, and the
            // strings behind them.
            const std::uint64_t section_at = data_at + data.size() + 16;
            features.u64_le(section_at).u64_le(section.size()).bytes(section.data());
        }
        byte_writer_t file;
        file.u64_le(0x32454c4946524550ULL).u64_le(header_size).u64_le(attr_size);
        file.u64_le(attrs_at).u64_le(attr_section.size()).u64_le(data_at).u64_le(data.size()).u64_le(0).u64_le(0);
        // Bit 11 of the feature bitmap announces the command line. It has to agree with features
        // holding an entry, or a reader would look behind the data for one that is not there.
        file.u64_le(cmdline.empty() ? 0 : (1U << 11)).u64_le(0).u64_le(0).u64_le(0);
        file.bytes(attr_section.data()).bytes(id_section.data()).bytes(data.data()).bytes(features.data());
        return file.data();
    }
};

// Includes the identifier, as side_band does, so that a record's id can be found before it is
// known which of the two attributes it belongs to.
pea_t sampling()
{
    pea_t attr;
    attr.sample_type = abi::sample_identifier | abi::sample_ip | abi::sample_tid | abi::sample_time
                       | abi::sample_cpu | abi::sample_period;
    return attr;
}

pea_t side_band()
{
    pea_t attr;
    attr.config = 9;
    attr.sample_type = abi::sample_identifier | abi::sample_tid | abi::sample_time | abi::sample_cpu;
    return attr;
}

perf_record_t sample_on(std::uint32_t cpu, std::uint64_t time, std::uint64_t id)
{
    sample_t sample;
    sample.id = id;
    sample.ip = 0x401000;
    sample.pid = 7;
    sample.tid = 8;
    sample.time = time;
    sample.cpu = cpu;
    sample.period = 250000;
    return perf_record_builder_t(sampling()).sample(sample);
}

struct converted_t {
    std::string report;
    std::string captured_xml;
    std::vector<std::string> frames;
};

// Converts into a subdirectory beside the written file and loads the results into strings, so the
// returned value does not depend on the scratch directory, whose lifetime ends with this call.
converted_t convert(const perf_data_writer_t& recording)
{
    const scratch_directory_t scratch;
    const auto file = scratch.write("perf.data", recording.bytes());
    std::ostringstream report;
    tools::convert_perf_recording(tools::read_perf_data_file(file), scratch.path() / "capture", report);
    return {report.str(), contents_of(scratch.path() / "capture" / "captured.xml"),
            frames_of(contents_of(scratch.path() / "capture" / "0000000000"))};
}

// Ids 11 and 12 belong to the first attribute, 21 and 22 to the second. In file order the records
// lie on CPU 1, CPU 1, the tool's record, CPU 3, CPU 1, which makes three runs of one CPU. The
// mmap2 record's time 5500 is earlier than the 6000 of the sample ahead of it, so sorting by time
// would put other records into the blocks.
perf_data_writer_t two_event_recording()
{
    perf_data_writer_t recording;
    recording.attrs = {{sampling(), {11, 12}}, {side_band(), {21, 22}}};
    const perf_record_builder_t side(side_band());
    recording.records = {
        sample_on(1, 5000, 11),
        sample_on(1, 6000, 11),
        make_perf_record(68, 0, {}), // the perf tool's FINISHED_ROUND
        side.mmap2({7, 8, 0x400000, 0x1000, 0, 0, 0, 0, 0, 5, 2, "/tmp/app"}, {7, 8, 5500, 22, 0, 3, 0}),
        sample_on(1, 7000, 12),
    };
    return recording;
}

// The highest CPU among the records is 3, which agrees with the 4 cores expected. The frames come
// as summary, proc and records, and the blocks in the last one must follow the file's order.
TEST(perf_capture_converter, writes_summary_attributes_and_one_block_per_run_of_one_cpu)
{
    const perf_data_writer_t recording = two_event_recording();
    const converted_t capture = convert(recording);
    EXPECT_NE(capture.report.find("records 4 (dropped 1 of the perf tool's own types)"), std::string::npos)
        << capture.report;
    EXPECT_NE(capture.captured_xml.find("cores=\"4\""), std::string::npos) << capture.captured_xml;
    ASSERT_EQ(capture.frames.size(), 3U);

    // The summary: its monotonic time and start are the earliest record time; not system-wide.
    codec::byte_cursor_t summary(bytes_of(capture.frames[0]).subspan(1));
    // The cursor reads fields strictly in order, so the canary and the two clocks without an
    // expected value are still read to reach the monotonic time.
    EXPECT_EQ(codec::read_packed_int("summary.record", summary), 1);
    codec::read_summary_string("summary.record.smessage.canary", summary);
    codec::read_packed_int("summary.record.smessage.wallclock_time", summary);
    codec::read_packed_int("summary.record.smessage.boot_time", summary);
    EXPECT_EQ(codec::read_packed_int("summary.record.smessage.monotonic_time", summary), 5000);
    EXPECT_EQ(codec::read_packed_int("summary.record.smessage.clock_monotonic_start", summary), 5000);
    // Key and value each follow their length: 0x13 is 19, the length of the key, and 1 that of the
    // value. The literal is split before the 0 because a hex escape takes in every hex digit
    // behind it and would swallow the value.
    EXPECT_NE(capture.frames[0].find(std::string("\x13perf.is_system_wide\x01" "0")), std::string::npos);

    // The proc frame: both attributes as recorded, then their ids.
    const std::string& proc = capture.frames[1];
    EXPECT_EQ(proc.substr(0, 3), std::string("\x0b\x00\x01", 3));
    pea_t recorded = recording.attrs[0].first;
    // The writer sets this size on its own copy, so the attribute in the recording does not have
    // it yet.
    recorded.size = 128;
    EXPECT_EQ(proc.substr(3, 128), recorded.bytes());
    // The last eight bytes pair each id with the index of its attribute: 11 and 12 with 0, 21 and
    // 22 with 1. The 4 ahead of them is the number of pairs.
    EXPECT_EQ(proc.substr(proc.size() - 10), std::string("\x02\x04\x0b\x00\x0c\x00\x15\x01\x16\x01", 10));

    // Blocks: CPU 1 twice around the mmap2 of CPU 3; the tool's record is gone.
    const auto blocks = blocks_of(capture.frames[2]);
    ASSERT_EQ(blocks.size(), 3U);
    EXPECT_EQ(blocks[0].first, 1U);
    EXPECT_EQ(blocks[1].first, 3U);
    EXPECT_EQ(blocks[2].first, 1U);
    // The first two records are neighbours on CPU 1 and share a block. Index 2 is the dropped
    // record, so the later blocks are compared with 3 and 4.
    std::vector<std::uint64_t> expected = recording.records[0].words;
    expected.insert(expected.end(), recording.records[1].words.begin(), recording.records[1].words.end());
    EXPECT_EQ(packed_words(bytes_of(blocks[0].second)), expected);
    EXPECT_EQ(packed_words(bytes_of(blocks[1].second)), recording.records[3].words);
    EXPECT_EQ(packed_words(bytes_of(blocks[2].second)), recording.records[4].words);
}

// Records and attributes stay as they were; the "-a" makes the difference, as the user-space case
// further down has a command line without it and stays at 0.
TEST(perf_capture_converter, a_system_wide_recording_says_so)
{
    perf_data_writer_t recording = two_event_recording();
    recording.cmdline = {"perf", "record", "-a", "-e", "cpu-clock"};
    const converted_t capture = convert(recording);
    EXPECT_NE(capture.frames.at(0).find(std::string("\x13perf.is_system_wide\x01" "1")), std::string::npos);
    EXPECT_NE(capture.report.find("system-wide yes"), std::string::npos) << capture.report;
}

/// The attributes of the converted summary message, read past its fixed fields.
std::map<std::string, std::string> summary_attributes(const std::string& frame)
{
    codec::byte_cursor_t summary(bytes_of(frame).subspan(1));
    codec::read_packed_int("summary.record", summary);
    codec::read_summary_string("summary.record.smessage.canary", summary);
    for (const char* clock : {"wallclock_time", "boot_time", "monotonic_time", "clock_monotonic_start"}) {
        codec::read_packed_int(clock, summary);
    }
    std::map<std::string, std::string> attributes;
    // An empty key ends the list, so nothing behind it is read. A key that comes twice keeps its
    // last value.
    for (std::string key = codec::read_summary_string("key", summary); !key.empty();
         key = codec::read_summary_string("key", summary)) {
        attributes[key] = codec::read_summary_string("value", summary);
    }
    return attributes;
}

TEST(perf_capture_converter, says_which_context_switch_sources_the_recording_had)
{
    // A perf.data file never had the daemon's tracepoints; context-switch records come only with
    // an attribute that asked for them. With neither, pass one treats every sample as a switch.
    struct case_t {
        const char* name;
        std::vector<std::string> cmdline;
        bool context_switch_attribute;
        const char* system_wide;
        const char* has_context_switch;
    };
    const std::vector<case_t> cases = {
        {"user-space recording", {"perf", "record", "-g", "./workload"}, false, "0", "0"},
        {"system-wide recording", {"perf", "record", "-a"}, false, "1", "0"},
        {"with context-switch records", {"perf", "record", "--switch-events"}, true, "0", "1"},
    };
    for (const case_t& c : cases) {
        perf_data_writer_t recording = two_event_recording();
        recording.cmdline = c.cmdline;
        // The flag is set on the second attribute, so looking at the first alone would miss it. No
        // context-switch record is added: the answer has to come from the attributes.
        if (c.context_switch_attribute) {
            recording.attrs[1].first.flag_bits |= abi::flag_context_switch;
        }
        const auto attributes = summary_attributes(convert(recording).frames.at(0));
        EXPECT_EQ(attributes.at("perf.is_system_wide"), c.system_wide) << c.name;
        EXPECT_EQ(attributes.at("perf.can_access_tracepoints"), "0") << c.name;
        EXPECT_EQ(attributes.at("perf.has_attr_context_switch"), c.has_context_switch) << c.name;
    }
}

/// Expects call to throw a std::runtime_error whose text holds message.
template <typename Call>
void expect_refusal(Call&& call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "accepted, expected: " << message;
    }
    catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
}

// The callchain's first entry marks what follows as kernel addresses and must not turn up as a
// frame. The address ending in 123 lies between do_work at 100 and helper at 200 and so resolves
// to do_work, the one ending in 208 to helper. Conversion, generation and reading the database are
// all run, since the names must survive each of them.
TEST(perf_capture_converter, given_kernel_symbols_resolve_the_kernel_frames_as_a_target_capture_does)
{
    pea_t attr = sampling();
    // The same attribute builds the sample and goes into the file, since a record's layout has to
    // match the sample type it is decoded with.
    attr.sample_type |= abi::sample_callchain;
    sample_t sample;
    sample.id = 11;
    sample.ip = 0xffffffff81000123;
    sample.pid = 7;
    sample.tid = 8;
    sample.time = 5000;
    sample.cpu = 1;
    sample.period = 250000;
    sample.callchain = {abi::context_kernel, 0xffffffff81000123, 0xffffffff81000208};
    perf_data_writer_t recording;
    recording.attrs = {{attr, {11}}};
    recording.records = {perf_record_builder_t(attr).sample(sample)};
    // As /proc/kallsyms lists them: data symbols too, and a module's in brackets.
    const std::string kallsyms = "ffffffff81000000 T _stext\n"
                                 "ffffffff81000100 T do_work\n"
                                 "ffffffff81000200 t helper\n"
                                 "ffffffff82000000 D some_data\n"
                                 "ffffffffc0001000 t mod_fn\t[mymod]\n";

    const scratch_directory_t scratch;
    const auto file = scratch.write("perf.data", recording.bytes());
    const auto capture = scratch.path() / "capture";
    std::ostringstream report;
    tools::convert_perf_recording(tools::read_perf_data_file(file), capture, report,
                                  tools::read_kernel_symbols_file(scratch.write("kallsyms", kallsyms)));
    // All five lines of the text count here, the data symbol too, although it is absent from the
    // database below.
    EXPECT_NE(report.str().find("kernel symbols 5 lines"), std::string::npos) << report.str();

    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    ASSERT_EQ(zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(capture), progress),
              zqcformat::capture::analysis_result_t::success);
    const auto symbols = analysis::db::read::read_kernel_symbols_metadata(capture / "db");
    const auto* module_symbol = symbols.find_exact(0, 0xffffffffc0001000);
    ASSERT_NE(module_symbol, nullptr);
    EXPECT_EQ(module_symbol->module(), "mymod");
    EXPECT_EQ(symbols.find_exact(0, 0xffffffff82000000), nullptr) << "data symbols are not kept";

    const auto backtraces = capture_db_reader_t(capture / "db").backtraces();
    ASSERT_EQ(backtraces.size(), 1U);
    std::vector<std::string> names;
    for (const auto& frame : backtraces.front().value.chain) {
        ASSERT_EQ(frame.path, static_cast<std::int64_t>(executable_path_id_t::kernel));
        const auto* symbol = symbols.find_containing(0, frame.address);
        names.push_back(symbol != nullptr ? std::string(symbol->name()) : "?");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"do_work", "helper"}));
}

TEST(perf_capture_converter, refuses_kernel_symbols_that_are_no_kallsyms_text)
{
    // The count 27 takes in the NUL behind the 26 characters of the line; a string made from the
    // literal alone would end before it and hold no NUL.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "are empty"},
        {std::string("ffffffff81000000 T _stext\n\0", 27), "NUL byte"},
    };
    for (const auto& [text, message] : cases) {
        const scratch_directory_t scratch;
        expect_refusal([&] { tools::read_kernel_symbols_file(scratch.write("kallsyms", text)); }, message);
    }
    const scratch_directory_t scratch;
    expect_refusal([&] { tools::read_kernel_symbols_file(scratch.path() / "missing"); }, "cannot open");
}

TEST(perf_capture_converter, refuses_what_it_cannot_read)
{
    perf_data_writer_t compressed = two_event_recording();
    compressed.records.push_back(make_perf_record(81, 0, {0, 0}));
    const perf_data_writer_t no_attributes;
    std::string cut = two_event_recording().bytes();
    // With no command line the data section is the last in the file, so 8 bytes less make its
    // stated length reach beyond the end.
    cut.resize(cut.size() - 8);
    std::string lying_header = two_event_recording().bytes();
    // The offset takes bytes 40 to 47, lowest first, so byte 47 is the highest: 424 becomes
    // 0x7f000000000001a8, far past the end.
    lying_header[47] = '\x7f'; // the data section's offset

    const std::vector<std::pair<std::string, std::string>> cases{
        {compressed.bytes(), "Compressed perf.data records are not read"},
        {no_attributes.bytes(), "no attributes"},
        {cut, "lies outside the file"},
        {lying_header, "lies outside the file"},
        {"PERFILE1", "no perf.data header"},
    };
    for (const auto& [bytes, message] : cases) {
        const scratch_directory_t scratch;
        expect_refusal([&] { tools::read_perf_data_file(scratch.write("perf.data", bytes)); }, message);
    }
}

}
}
