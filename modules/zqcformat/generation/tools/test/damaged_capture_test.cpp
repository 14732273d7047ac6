// Pass one over a small capture with every byte of its data file damaged, one at a time, and
// over every cut of the file: each run ends normally or with an error of the decoders, never
// with a crash, a hang, a read outside the file or an unrelated error.

#include "bench_capture_writer.hpp"
#include "written_attributes.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/spe_aux_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"

#include "captures/captured_xml.hpp"
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/xml/events_xml.hpp"
#include "data-source/linux/kallsyms_parser.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/data_file_walk.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvane::test {
namespace {

namespace abi = perf_abi;
using corvane::zqcformat::capture::perfprotocol::perf_pass_one_frame_decoder_t;

/// Every frame kind, perf records of most types, and the proc records pass one reads.
std::string small_data_file()
{
    data_file_builder_t file;
    summary_frame_builder_t summary;
    summary.message({}).core(0, 0xd05, "example-core").core(1, 0xd05, "example-core");
    file.frame(summary.frame());

    const pea_t sampling = tools::sampling_attribute();
    const pea_t side_band = tools::side_band_attribute();
    proc_frame_builder_t proc;
    proc.pea(sampling, 1).pea(side_band, 2).keys({{11, 1}, {12, 1}, {21, 2}, {22, 2}});
    proc.kallsyms("ffff800008000000 T _text\nffff800001000000 t mod_init\t[mod]\n");
    proc.comm(100, 100, "/bin/app", "app").memmap(100, 100, "aaaa0000-aaaa1000 r-xp 00000000 fe:01 1 /bin/app\n");
    proc.online(0, 0).offline(4000, 1).counter(2000, {{0, 5, 7}, {1, 6, 8}});
    proc.metric_event_key(3, 0x11, 1, 0);
    file.frame(proc.frame());

    const perf_record_builder_t samples(sampling);
    const perf_record_builder_t side(side_band);
    sample_t sample;
    sample.id = 11;
    sample.ip = 0xaaaa0100;
    sample.pid = 100;
    sample.tid = 100;
    sample.time = 1000002000;
    sample.period = 1000000;
    sample.callchain = {abi::context_user, 0xaaaa0100, 0xaaaa0200};
    const sample_id_t on_cpu0{100, 100, 1000001000, 21, 0, 0, 0};
    const sample_id_t on_cpu1{100, 101, 1000003000, 22, 0, 1, 0};
    perf_data_frame_builder_t perf;
    perf.block(0, {side.comm({100, 100, "qvz-5000-"}, on_cpu0), samples.sample(sample),
                   side.mmap2({100, 100, 0xaaaa0000, 0x1000, 0, 254, 1, 1, 0, 5, 2, "/bin/app"}, on_cpu0),
                   side.switch_cpu_wide(0, 0, on_cpu0, abi::misc_switch_out)});
    sample.id = 12;
    sample.cpu = 1;
    sample.tid = 101;
    perf.block(1, {samples.sample(sample), side.fork({100, 100, 102, 101, 1000004000}, on_cpu1),
                   side.lost({22, 3}, on_cpu1), side.aux({0, 64, 0}, on_cpu1), make_kallsyms_record("ffff800008010000 T _stext\n")});
    file.frame(perf.frame());

    block_counter_frame_builder_t counters(1);
    counters.monotonic_delta_time(3000).thread(101).record(5, 42).record(6, 43);
    file.frame(counters.frame());
    file.frame(spe_aux_frame(1, 0, std::string(64, '\x02')));
    file.frame(external_frame_builder_t().close(4).close(5).frame());
    file.frame(perf_sync_thread_frame(0, 200, 201, 24000000, {{1000000000, 24000000}, {1001000000, 24024000}}));
    file.frame(metadata_frame({{1, "board"}}));
    return file.bytes();
}

zqcformat::capture::detail::capture_xml_properties_t perf_properties()
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = 920;
    corvane::xml::counters_xml_t counters;
    return {captured, counters, corvane::xml::events_xml_t{}};
}

struct every_frame_t final : zqcformat::capture::perfprotocol::data_file_frame_visitor_t {
    explicit every_frame_t(perf_pass_one_frame_decoder_t& decoder) : decoder(decoder) {}
    void on_frame(const zqcformat::state::frame_address_t& address, std::span<const std::byte> payload) override
    {
        decoder.process_frame(address, corvane::codec::byte_cursor_t(payload));
    }
    bool after_frame(std::uint64_t) override { return true; }
    perf_pass_one_frame_decoder_t& decoder;
};

/// Pass one over one data file held in memory, then the clock mapping and the sorted entries.
std::size_t run_pass_one(const std::string& file, const zqcformat::capture::detail::capture_xml_properties_t& props)
{
    zqcformat::state::frame_index_t index;
    zqcformat::pass_one::vm_event_consumer_and_state_t state(index);
    state.trackers.kallsyms.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    zqcformat::pass_one::capture_pass_one_record_t record;
    perf_pass_one_frame_decoder_t decoder(props, state, record);
    every_frame_t visitor(decoder);
    zqcformat::capture::perfprotocol::split_data_file(0, std::as_bytes(std::span(file.data(), file.size())), visitor);
    const auto mapper = zqcformat::state::make_timestamp_mapper(state.trackers.timestamps);
    return zqcformat::state::build_entries(index, mapper).size();
}

/// The name of the error a damaged file ended with, or empty for one the decoders must not raise.
std::string accepted_error(const std::string& file, const zqcformat::capture::detail::capture_xml_properties_t& props)
{
    try {
        run_pass_one(file, props);
        return "none";
    }
    catch (const codec_exception_t& e) {
        return "codec error " + std::to_string(e.code().value());
    }
    catch (const assertion_failure_t&) {
        return "assertion failure";
    }
    catch (const std::invalid_argument&) {
        return "invalid argument";
    }
    catch (const std::system_error& e) {
        // The integer parser's error, raised for a kernel version too large to read.
        return e.code().category() == std::generic_category() ? "integer parser" : "";
    }
}

TEST(damaged_capture, the_undamaged_capture_completes_pass_one)
{
    const auto props = perf_properties();
    // At least the proc frame's timed records and the perf records of CPUs 0 and 1 are indexed.
    EXPECT_GE(run_pass_one(small_data_file(), props), 3U);
}

TEST(damaged_capture, the_benchmark_capture_completes_pass_one)
{
    const scratch_directory_t scratch;
    tools::write_bench_capture(256 * 1024, scratch.path() / "bench");
    const std::string file = contents_of(scratch.path() / "bench" / "0000000000");
    ASSERT_GE(file.size(), 256U * 1024);
    // Eight CPUs' records, at least one range per CPU.
    EXPECT_GE(run_pass_one(file, perf_properties()), 8U);
}

TEST(damaged_capture, every_flipped_or_cut_byte_ends_in_a_decoder_error_or_none)
{
    const auto props = perf_properties();
    const std::string file = small_data_file();
    std::map<std::string, std::size_t> outcomes;
    const auto check = [&](const std::string& damaged, const std::string& what) {
        const std::string outcome = accepted_error(damaged, props);
        EXPECT_FALSE(outcome.empty()) << what;
        ++outcomes[outcome];
    };
    for (std::size_t i = 0; i < file.size(); ++i) {
        for (const char mask : {'\xff', '\x80', '\x01'}) {
            std::string damaged = file;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            check(damaged, "byte " + std::to_string(i) + " xor " + std::to_string(static_cast<unsigned char>(mask)));
        }
    }
    for (std::size_t length = 0; length < file.size(); ++length) {
        check(file.substr(0, length), "cut at " + std::to_string(length));
    }
    // The damage reaches the decoders' own errors, not only the frame splitting.
    EXPECT_GT(outcomes["codec error 2"], 0U);
    EXPECT_GT(outcomes["codec error 12"], 0U);
    EXPECT_GT(outcomes["none"], 0U);
    for (const auto& [outcome, count] : outcomes) {
        RecordProperty(outcome, static_cast<int>(count));
    }
}

}
}
