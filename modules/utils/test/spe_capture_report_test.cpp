// A capture with SPE AUX data through the whole program: generation decodes the packets, the SPE
// report maps them to the functions of the example's images, and the tables and CSV files carry
// the counts of the operations written, under the output options that select rows and columns.

#include "csv_reader.hpp"
#include "run_program.hpp"

#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/spe_packet_builder.hpp"
#include "test_support/capture/spe_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/workload_image.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/example_capture.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

// Start of the capture on the monotonic clock, in ns. It must equal the default monotonic_time of
// the summary message, which write_capture checks, because sample times and --between are counted
// from it.
constexpr std::uint64_t t0 = 1'000'000'000;
// Both tasks share process 100; the thread ids 100 and 101 tell them apart, and --tid 101 selects
// the worker.
constexpr workload_task_t main_thread{100, 100};
constexpr workload_task_t worker_thread{100, 101};
// Start address and length, with the path that the proc frame reports. The same mappings are used
// to compute the program counters, so the addresses in the packets agree with the memory map in
// the capture.
const workload_mapping_t app_text{0xaaaab0000000, 0x2000, 0, "/usr/bin/example-app"};
const workload_mapping_t library_text{0xffff91000000, 0x2000, 0, "/usr/lib/libexample.so"};

/// Where a sample lies: the row it belongs to with and without inlined code of its own.
enum class place_t { checksum, checksum_step, worker_loop, scale };

/// The label columns of a functions row: image, symbol, inlined from.
using labels_t = std::vector<std::string>;

labels_t row_of(place_t place, bool use_inlines)
{
    switch (place) {
    case place_t::checksum: return {"example-app", "checksum", ""};
    case place_t::checksum_step:
        // With inlines, the step gets a row of its own whose last label names it. Without them its
        // samples join those of checksum, so both places give the same labels.
        return use_inlines ? labels_t{"example-app", "checksum", "checksum_step"} : labels_t{"example-app", "checksum", ""};
    case place_t::worker_loop: return {"example-app", "worker_loop", ""};
    case place_t::scale: return {"libexample.so", "scale", ""};
    }
    // Reached only by a value outside the enumeration.
    return {};
}

struct latencies_t {
    std::uint16_t total;
    std::uint16_t issue;
    std::uint16_t translation;
};

/// The operation of one record: its class, subclass, events, data source and latency counters.
spe_record_fields_t operation(unsigned operation_class, std::uint8_t subclass, std::optional<std::uint64_t> events,
                              std::optional<std::uint16_t> source, std::optional<latencies_t> latencies)
{
    // The program counter and context id are left for write_capture to fill in, so one operation
    // can be used at several places and on both threads.
    spe_record_fields_t fields;
    fields.operation_class = operation_class;
    fields.subclass = subclass;
    fields.events = events;
    fields.data_source = source;
    if (latencies) {
        fields.total_latency = latencies->total;
        fields.issue_latency = latencies->issue;
        fields.translation_latency = latencies->translation;
    }
    return fields;
}

constexpr std::uint64_t bit(unsigned n)
{
    // The one is widened to 64 bits before the shift, so n may go up to 63.
    return std::uint64_t{1} << n;
}

// Events: 2 L1D access, 3 L1D refill, 4 TLB access, 5 TLB walk, 7 mispredicted, 8 LLC access,
// 10 remote access, 11 unaligned, 18 empty predicate. Data sources: 0 L1, 8 L2, 13 remote,
// 14 DRAM, 1 none of the recognised ones.
const spe_record_fields_t l1_load = operation(1, 0, bit(2), 0, latencies_t{20, 5, 3});
// Has both TLB events, access and walk, and is the one operation here that counts as a TLB walk.
const spe_record_fields_t dram_load_with_walk = operation(1, 0, bit(4) | bit(5), 14, latencies_t{300, 40, 60});
// An even subclass makes this a load: in count, bit 0 alone separates loads from stores, whatever
// the higher bits say.
const spe_record_fields_t l2_simd_load = operation(1, 4, 0, 8, latencies_t{50, 10, 0});
// Counts as a load but not as one of a recognised source. The two loads of the scale row thus give
// a whole of 1 for the load source shares.
const spe_record_fields_t load_of_other_source = operation(1, 0, 0, 1, latencies_t{30, 10, 5});
const spe_record_fields_t remote_unaligned_atomic_load = operation(1, 2, bit(10) | bit(11), 13, latencies_t{400, 100, 50});
// Reaches 4095 exactly, the border case of the overflow test in count.
const spe_record_fields_t overflowed_load = operation(1, 0, bit(2), 0, latencies_t{4095, 10, 10});
// Adds nothing to the latency sums but still counts in timed, so it lowers the average issue
// latency of its row.
const spe_record_fields_t load_without_counters = operation(1, 0, bit(2), 0, std::nullopt);
const spe_record_fields_t l1_updating_store = operation(1, 1, bit(2), std::nullopt, latencies_t{15, 5, 2});
// The refill event next to the access keeps this store out of those that update the L1C.
const spe_record_fields_t refilling_store = operation(1, 1, bit(2) | bit(3), std::nullopt, latencies_t{25, 5, 5});
const spe_record_fields_t llc_updating_simd_store = operation(1, 5, bit(8), std::nullopt, latencies_t{35, 5, 5});
// A TLB access without a walk, which must not raise the walk count.
const spe_record_fields_t store_with_tlb_access = operation(1, 1, bit(4), std::nullopt, latencies_t{20, 4, 4});
const spe_record_fields_t branch = operation(2, 0, 0, std::nullopt, latencies_t{8, 2, 0});
const spe_record_fields_t mispredicted_branch = operation(2, 0, bit(7), std::nullopt, latencies_t{12, 6, 0});
const spe_record_fields_t sve_with_empty_predicate = operation(0, 0x08, bit(18), std::nullopt, latencies_t{40, 10, 0});
const spe_record_fields_t sve = operation(0, 0x08, 0, std::nullopt, latencies_t{44, 11, 0});
const spe_record_fields_t other = operation(0, 0, std::nullopt, std::nullopt, latencies_t{6, 1, 0});

struct written_sample_t {
    place_t place;
    spe_record_fields_t fields;
};

/// The samples of one thread that one AUX record announces, `spacing` ns apart from `first`.
struct chunk_t {
    std::uint32_t cpu;
    workload_task_t task;
    // Sample i lies at first + i * spacing, and aux_time after the last one: the first chunk's
    // nine samples run from 10,000 to 18,000 ns and are announced at 20,000.
    std::uint64_t first;
    std::uint64_t spacing;
    std::uint64_t aux_time;
    std::vector<written_sample_t> samples;
};

/// Capture time 0 is t0, the first switch; the samples' times are exact multiples of the
/// timer's 10 ns.
const std::vector<chunk_t> chunks{
    {0, main_thread, t0 + 10'000, 1'000, t0 + 20'000,
     {{place_t::checksum, l1_load},
      {place_t::checksum, branch},
      {place_t::checksum_step, dram_load_with_walk},
      {place_t::checksum, mispredicted_branch},
      {place_t::checksum_step, sve_with_empty_predicate},
      {place_t::checksum, overflowed_load},
      {place_t::checksum_step, l1_updating_store},
      {place_t::checksum, other},
      {place_t::checksum_step, load_without_counters}}},
    {1, worker_thread, t0 + 12'500, 1'500, t0 + 25'000,
     {{place_t::worker_loop, remote_unaligned_atomic_load},
      {place_t::checksum_step, l1_load},
      {place_t::worker_loop, store_with_tlb_access},
      {place_t::worker_loop, mispredicted_branch},
      {place_t::checksum_step, branch},
      {place_t::worker_loop, l1_load},
      {place_t::checksum_step, sve_with_empty_predicate},
      {place_t::worker_loop, other}}},
    {0, main_thread, t0 + 30'000, 2'000, t0 + 45'000,
     {{place_t::scale, l2_simd_load},
      {place_t::checksum, refilling_store},
      {place_t::scale, llc_updating_simd_store},
      {place_t::scale, load_of_other_source},
      {place_t::checksum, branch},
      {place_t::scale, sve}}},
};

/// One "/proc/PID/maps" line of an executable mapping.
std::string maps_line(const workload_mapping_t& mapping)
{
    // The part printed here needs at most 59 characters, with two addresses of 16 digits, so 96 is
    // enough. The path is appended as a string and has no such limit. For app_text the line starts
    // with aaaab0000000-aaaab0002000.
    char line[96];
    std::snprintf(line, sizeof line, "%llx-%llx r-xp 00000000 fe:01 1001 ", static_cast<unsigned long long>(mapping.start),
                  static_cast<unsigned long long>(mapping.start + mapping.length));
    return line + mapping.path + "\n";
}

/// The capture: example-app (the example's images) with its main thread on CPU 0 and its
/// worker on CPU 1, both sampled by SPE only; the AUX streams are cut every 64 bytes.
void write_capture(const fs::path& root)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = 2;
    captured.body = "<counters>" + spe_workload_writer_t::captured_spe("fixture_spe") + "</counters>\n";
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    events_xml_t events;
    events.body = spe_workload_writer_t::events_body("fixture_spe", "Fixture SPE");
    capture.write_descriptions(captured, {}, counters, events);
    const fs::path images = committed_example_capture() / "images";
    // The capture gets its own copy of the two images, and the program counters below are computed
    // from the same source files, so symbols found through the capture match the addresses
    // written.
    for (const char* image : {"example-app", "libexample.so"}) {
        fs::create_directories(root / "images");
        fs::copy_file(images / image, root / "images" / image);
    }
    const workload_image_t app(images / "example-app", app_text);
    const workload_image_t library(images / "libexample.so", library_text);
    // Addresses are looked up in the images by function name, so they follow the committed files.
    // The step needs an address in code inlined into checksum, or use_inlines would make no
    // difference to its rows.
    const std::map<place_t, std::uint64_t> pcs{
        {place_t::checksum, app.in("checksum", 8)},
        {place_t::checksum_step, app.in_inlined("checksum", "checksum_step")},
        {place_t::worker_loop, app.in("worker_loop", 8)},
        {place_t::scale, library.in("scale", 4)},
    };

    spe_workload_writer_t w(2, t0);
    // Both threads are switched in at t0, before any AUX data, and out at t0 + 50,000, after the
    // last AUX record at t0 + 45,000.
    w.switch_in(t0, 0, main_thread).switch_in(t0, 1, worker_thread);
    for (const chunk_t& chunk : chunks) {
        spe_packet_builder_t packets;
        for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
            // A copy, since the place and thread are added per sample and chunks is constant.
            spe_record_fields_t fields = chunk.samples[i].fields;
            fields.pc = pcs.at(chunk.samples[i].place);
            fields.context_id = chunk.task.tid;
            // The packet's timestamp is a timer count, so the time in ns is converted: i = 3 in
            // the first chunk stands for t0 + 13,000.
            packets.record(fields, w.timer_count(chunk.first + i * chunk.spacing));
        }
        // One AUX record per chunk, which is why a chunk's first sample has no known delta in
        // expected_rows.
        w.aux(chunk.aux_time, chunk.cpu, chunk.task, packets.bytes());
    }
    w.switch_out(t0 + 50'000, 0, main_thread).switch_out(t0 + 50'000, 1, worker_thread);

    data_file_builder_t file;
    EXPECT_EQ(summary_message_t{}.monotonic_time, static_cast<std::int64_t>(t0)) << "the summary's clocks read t0";
    file.frame(summary_frame_builder_t().message({}).cores(2, 0xd0c, "fixture-core").frame());
    file.frame(w.attributes_frame());
    // The memory map is given once, under the main thread; the worker belongs to the same process
    // and adds just its name.
    file.frame(proc_frame_builder_t()
                   .comm(main_thread.pid, main_thread.tid, app_text.path, "example-app")
                   .memmap(main_thread.pid, main_thread.tid, maps_line(app_text) + maps_line(library_text))
                   .comm(worker_thread.pid, worker_thread.tid, "", "example-worker")
                   .frame());
    file.frame(w.sync_frame());
    for (const frame_t& frame : w.aux_frames(64)) {
        file.frame(frame);
    }
    file.frame(w.perf_frame());
    capture.write_data_file(0, file);
}

/// What the samples of one row add up to, counted from the operations written.
struct tally_t {
    std::uint64_t samples = 0;
    std::uint64_t overflowed = 0;
    // The samples with a known delta and, next, the sum of those deltas in ns. Over the whole
    // capture that is 8 + 7 + 5 = 20 samples and 8,000 + 10,500 + 10,000 = 28,500 ns.
    std::uint64_t known_deltas = 0;
    std::uint64_t delta_sum = 0;
    std::uint64_t total_latency = 0;
    std::uint64_t issue_latency = 0;
    std::uint64_t loads = 0;
    std::uint64_t stores = 0;
    std::uint64_t branches = 0;
    std::uint64_t mispredicted = 0;
    std::uint64_t sve = 0;
    std::uint64_t empty_predicate = 0;
    std::uint64_t other = 0;
    std::uint64_t l1_loads = 0;
    std::uint64_t dram_loads = 0;
    // Loads whose source is 0 or at least 8, the whole for the load source shares: 8 of the
    // capture's 9 loads.
    std::uint64_t recognised_source_loads = 0;
    std::uint64_t l1_updating_stores = 0;
    std::uint64_t tlb_walks = 0;
    /// The samples whose latencies did not overflow.
    std::uint64_t timed = 0;
    /// What no sample did.
    std::uint64_t none = 0;
};

bool has(const spe_record_fields_t& f, unsigned event)
{
    // A record written without events has none of them, the same as one whose event set is 0.
    return f.events && (*f.events & bit(event)) != 0;
}

// Adds one sample to a tally from the fields written, so the expected numbers don't depend on the
// program's decoder. It is called twice per selected sample, for its row and for the totals.
void count(tally_t& t, const spe_record_fields_t& f, std::optional<std::uint64_t> delta)
{
    ++t.samples;
    if (delta) {
        ++t.known_deltas;
        t.delta_sum += *delta;
    }
    // The total latency alone decides on overflow, and then the issue latency is left out too:
    // overflowed_load adds neither its 4095 nor its 10.
    const bool overflowed = f.total_latency && *f.total_latency >= 4095;
    t.overflowed += overflowed ? 1 : 0;
    t.timed += overflowed ? 0 : 1;
    if (!overflowed) {
        t.total_latency += f.total_latency.value_or(0);
        t.issue_latency += f.issue_latency.value_or(0);
    }
    const bool memory = f.operation_class == 1;
    const bool load = memory && (f.subclass & 1) == 0;
    t.loads += load ? 1 : 0;
    t.stores += memory && !load ? 1 : 0;
    t.branches += f.operation_class == 2 ? 1 : 0;
    t.mispredicted += f.operation_class == 2 && has(f, 7) ? 1 : 0;
    t.sve += f.operation_class == 0 && f.subclass == 0x08 ? 1 : 0;
    t.empty_predicate += f.operation_class == 0 && f.subclass == 0x08 && has(f, 18) ? 1 : 0;
    t.other += f.operation_class == 0 && f.subclass == 0 ? 1 : 0;
    // An unset data source doesn't compare equal to 0, so a load lacking one wouldn't pass for an
    // L1 load.
    t.l1_loads += load && f.data_source == 0 ? 1 : 0;
    t.dram_loads += load && f.data_source == 14 ? 1 : 0;
    t.recognised_source_loads += load && f.data_source && (*f.data_source == 0 || *f.data_source >= 8) ? 1 : 0;
    // An L1D access without a refill. Of the four store operations l1_updating_store alone passes,
    // and it is written once.
    t.l1_updating_stores += memory && !load && has(f, 2) && !has(f, 3) ? 1 : 0;
    t.tlb_walks += memory && has(f, 4) && has(f, 5) ? 1 : 0;
}

/// The samples' time in the capture (ns since t0) and thread, for the output options.
struct selection_t {
    // from is included and to is not. The defaults select the whole capture and both threads, with
    // inlined code folded into its function.
    std::int64_t from = 0;
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    std::set<std::uint32_t> tids{main_thread.tid, worker_thread.tid};
    bool use_inlines = false;
};

/// The rows the selection gives, by label, and the report's totals. A sample's delta is known
/// when the thread's previous sample came with the same AUX record: an AUX record names its task
/// anew, as a switch does.
std::map<labels_t, tally_t> expected_rows(const selection_t& selection, tally_t& totals)
{
    // Samples are added to whatever totals already holds, so the caller must pass a fresh tally.
    std::map<labels_t, tally_t> rows;
    for (const chunk_t& chunk : chunks) {
        for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
            const auto time = static_cast<std::int64_t>(chunk.first + i * chunk.spacing - t0);
            if (time < selection.from || time >= selection.to || selection.tids.count(chunk.task.tid) == 0) {
                continue;
            }
            // The delta comes from the written spacing, whether or not the previous sample is
            // selected: with a window from 13,000, the main thread's fourth sample still has its
            // delta of 1,000 to the one at 12,000.
            const std::optional<std::uint64_t> delta = i == 0 ? std::nullopt : std::optional<std::uint64_t>(chunk.spacing);
            // The map creates an empty tally at the first sample of a label, so a row exists only
            // if some selected sample belongs to it.
            count(rows[row_of(chunk.samples[i].place, selection.use_inlines)], chunk.samples[i].fields, delta);
            count(totals, chunk.samples[i].fields, delta);
        }
    }
    return rows;
}

/// A cell as the tables print it: an integer, a double, or empty.
using cell_t = std::optional<double>;

cell_t ratio(double part, double whole, double scale = 100)
{
    // A share without a whole is an empty cell and not 0, as for the mispredicted share of scale,
    // which has no branches.
    return whole > 0 ? cell_t(scale * part / whole) : std::nullopt;
}

struct column_check_t {
    const char* title;
    // Gets the totals besides the row, since a cumulative share is measured against the whole
    // report.
    std::function<cell_t(const tally_t& row, const tally_t& totals)> value;
};

/// A raw column: the rows' count of the tally's field.
column_check_t raw(const char* title, std::uint64_t tally_t::*field)
{
    return {title, [field](const tally_t& r, const tally_t&) { return cell_t(static_cast<double>(r.*field)); }};
}

/// A derived column: a share of one field in another, scaled, of the row (or of the totals).
column_check_t share(const char* title, std::uint64_t tally_t::*part, std::uint64_t tally_t::*of, double scale = 100,
                     bool of_totals = false)
{
    // The part is taken from the row in both cases; of_totals changes just the whole. A scale of
    // 1e9 turns samples per ns into samples per second: 20 samples over 28,500 ns give about
    // 701,754.
    return {title, [=](const tally_t& r, const tally_t& t) {
                return ratio(static_cast<double>(r.*part), static_cast<double>((of_totals ? t : r).*of), scale);
            }};
}

// A selection of the report's columns, found by title so that their position doesn't matter. Over
// the whole capture 2 of 5 branches are mispredicted, so that share is 40. The raw columns tied to
// none expect a count of 0.
const std::vector<column_check_t> column_checks{
    raw("SPE: Cumulative time between samples", &tally_t::delta_sum),
    raw("SPE: # Samples where we know the cumulative time delta", &tally_t::known_deltas),
    raw("SPE: # Samples", &tally_t::samples),
    raw("SPE: # Samples where Latency > 4095", &tally_t::overflowed),
    raw("SPE: Total Latency", &tally_t::total_latency),
    raw("SPE: Mix: # Other Insns", &tally_t::other),
    raw("SPE: Mix: # SVE Insns", &tally_t::sve),
    raw("SPE: Mix: # SVE Insns (subset with empty predicate)", &tally_t::empty_predicate),
    raw("SPE: Mix: # Branch Insns", &tally_t::branches),
    raw("SPE: Mix: # Branch Insns (subset that are mispredicted)", &tally_t::mispredicted),
    raw("SPE: Mix: # Load Insns", &tally_t::loads),
    raw("SPE: Mix: # Store Insns", &tally_t::stores),
    raw("SPE: Load: # from L1C", &tally_t::l1_loads),
    raw("SPE: Load: # from DRAM", &tally_t::dram_loads),
    raw("SPE: Store: # Store Insns (subset that update the L1C)", &tally_t::l1_updating_stores),
    raw("SPE: TLB: # Load/Store Insns (subset that trigger a TLB Walk event)", &tally_t::tlb_walks),
    raw("SPE: Mix: # Load Insns (subset that are SVE)", &tally_t::none),
    raw("SPE: Load: # from Peer", &tally_t::none),
    share("SPE: Avg. Samples Sec", &tally_t::known_deltas, &tally_t::delta_sum, 1e9),
    share("SPE: Avg. Latency (Issue)", &tally_t::issue_latency, &tally_t::timed, 1),
    share("SPE: OpMix: % Load", &tally_t::loads, &tally_t::samples),
    share("SPE: OpMix: % Branch", &tally_t::branches, &tally_t::samples),
    share("SPE: Branch: % Mispredicted", &tally_t::mispredicted, &tally_t::branches),
    share("SPE: SVE: % Empty Predicate", &tally_t::empty_predicate, &tally_t::sve),
    share("SPE: Load: % L1C", &tally_t::l1_loads, &tally_t::recognised_source_loads),
    share("SPE: Load: % Peer", &tally_t::none, &tally_t::recognised_source_loads),
    share("SPE: % Cumulative Total latency", &tally_t::total_latency, &tally_t::total_latency, 100, true),
};

/// A functions CSV file: its column titles, and each row's cells by title under its labels.
struct functions_csv_t {
    std::vector<std::string> titles;
    std::map<labels_t, std::map<std::string, std::string>> rows;
};

functions_csv_t read_functions_csv(const fs::path& file)
{
    const std::vector<std::vector<std::string>> records = read_csv(contents_of(file));
    functions_csv_t csv;
    if (records.empty()) {
        ADD_FAILURE() << file << " is empty";
        return csv;
    }
    const auto uid = std::find(records[0].begin(), records[0].end(), "uid");
    EXPECT_NE(uid, records[0].end());
    // Value columns come before uid, and the three labels are the last cells of a record, so both
    // can be cut out whatever number of columns the options left.
    csv.titles.assign(records[0].begin(), uid);
    for (std::size_t r = 1; r < records.size(); ++r) {
        const std::vector<std::string>& record = records[r];
        EXPECT_EQ(record.size(), records[0].size()) << "row " << r;
        // A record of another length is reported and skipped, because the code below indexes it by
        // the header's positions.
        if (record.size() != records[0].size()) {
            continue;
        }
        // A later record with the same labels writes over the cells of the earlier one.
        std::map<std::string, std::string>& cells =
            csv.rows[labels_t(record.end() - 3, record.end())];
        for (std::size_t i = 0; i < csv.titles.size(); ++i) {
            cells[csv.titles[i]] = record[i];
        }
    }
    return csv;
}

/// Each expected row's checked cells; no other row.
void expect_rows(const functions_csv_t& csv, const selection_t& selection)
{
    tally_t totals;
    const std::map<labels_t, tally_t> expected = expected_rows(selection, totals);
    std::set<labels_t> expected_labels;
    for (const auto& [labels, tally] : expected) {
        expected_labels.insert(labels);
    }
    std::set<labels_t> found_labels;
    for (const auto& [labels, cells] : csv.rows) {
        found_labels.insert(labels);
    }
    // Comparing the label sets shows a missing row as well as one too many, so the loop below can
    // skip a missing row without reporting it again.
    EXPECT_EQ(found_labels, expected_labels);
    for (const auto& [labels, tally] : expected) {
        SCOPED_TRACE(labels[1] + (labels[2].empty() ? "" : " inlined " + labels[2]));
        const auto row = csv.rows.find(labels);
        if (row == csv.rows.end()) {
            continue;
        }
        for (const column_check_t& check : column_checks) {
            SCOPED_TRACE(check.title);
            const cell_t want = check.value(tally, totals);
            const auto cell = row->second.find(check.title);
            // value(totals, totals) is the column's value for the whole report, and a column may
            // be absent only if that is exactly 0. An empty share isn't 0, so a derived column
            // that lacks a whole must still be there.
            if (cell == row->second.end()) {
                // Only a raw column whose total is 0 is left out.
                EXPECT_EQ(check.value(totals, totals), cell_t(0));
                continue;
            }
            if (!want) {
                EXPECT_EQ(cell->second, "");
                continue;
            }
            // stod throws on an empty string, so this has to come first. The ASSERT leaves
            // expect_rows but not the calling test.
            ASSERT_FALSE(cell->second.empty());
            // The tolerance is relative above 1 and absolute below it: about 70 for 701,754
            // samples per second, 0.004 for 40 percent.
            EXPECT_NEAR(std::stod(cell->second), *want, 1e-4 * std::max(1.0, std::abs(*want)));
            if (*want == std::floor(*want)) {
                EXPECT_EQ(cell->second.find('.'), std::string::npos) << cell->second << ": an exact value is an integer";
            }
        }
    }
}

/// The program run on the SPE capture in a scratch folder.
class spe_capture_report : public testing::Test {
protected:
    // scratch_ is declared last but is built before this body runs, so the folder is there. Each
    // test has its own fixture object, and so a capture of its own.
    spe_capture_report() { write_capture(scratch_ / "capture"); }

    program_result_t run(std::vector<std::string> arguments, const std::string& out) const
    {
        // The capture and out are both relative to the working folder, so the output lands in
        // scratch_ / out, where functions looks for it.
        arguments.insert(arguments.end(), {"-o", out, "capture"});
        program_result_t result = run_program(TRELVIS_PROGRAM, arguments, scratch_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // A reported exception fails the test even if the exit code is 0.
        EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
        return result;
    }

    functions_csv_t functions(const std::string& out) const
    {
        return read_functions_csv(scratch_ / out / "functions-capture-spe.csv");
    }

    scratch_directory_t scratch_;
};

TEST_F(spe_capture_report, the_functions_table_counts_the_operations_of_the_written_packets)
{
    const program_result_t result = run({"--print-results"}, "out");
    EXPECT_NE(result.out.find("[spe]: Hot functions\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("[spe]: Callpaths"), std::string::npos) << "SPE samples have no call paths";
    for (const char* row : {"| example-app", "| checksum\n", "| worker_loop\n", "| libexample.so", "| scale\n"}) {
        EXPECT_NE(result.out.find(row), std::string::npos) << row << "\n" << result.out;
    }
    const functions_csv_t csv = functions("out");
    // The default selection limits nothing, so 14 samples fall to checksum, 5 to worker_loop and 4
    // to scale.
    expect_rows(csv, {});
    // The raw columns of what no sample did are left out.
    const std::vector<std::string>& titles = csv.titles;
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "SPE: Mix: # Load Insns (subset that are SVE)"), 0);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "SPE: Load: # from Peer"), 0);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "SPE: Load: % Peer"), 1) << "derived columns stay";

    // The call paths file has the columns of the functions file and no rows.
    const std::vector<std::vector<std::string>> call_paths =
        read_csv(contents_of(scratch_ / "out" / "callpaths-capture-spe.csv"));
    ASSERT_EQ(call_paths.size(), 1u);
    // The header holds two columns per title, the first of them marked (Total), and two more.
    EXPECT_EQ(call_paths[0].size(), 2 * titles.size() + 2);
    EXPECT_EQ(call_paths[0].front(), titles.front() + " (Total)");
}

TEST_F(spe_capture_report, all_columns_writes_the_232_columns_in_their_order)
{
    run({"--all-columns"}, "all");
    const functions_csv_t csv = functions("all");
    // Must hold before the fixed indices below are read.
    ASSERT_EQ(csv.titles.size(), 232u);
    EXPECT_EQ(csv.titles[0], "SPE: Cumulative time between samples");
    // Two neighbours in the middle are compared besides the first and last titles, so columns that
    // moved past these points show up even when the count still fits.
    EXPECT_EQ(csv.titles[131], "SPE: Unaligned: Execution Cycles for Load/Store Insns (subset that trigger a Unaligned Access event)");
    EXPECT_EQ(csv.titles[132], "SPE: Avg. Samples Sec");
    EXPECT_EQ(csv.titles[231], "SPE: % Cumulative # TLB walks");
    // With the columns of what no sample did: 0, or empty where a share has no whole.
    expect_rows(csv, {});
}

TEST_F(spe_capture_report, between_tid_and_use_inlines_select_the_rows)
{
    struct case_t {
        const char* name;
        std::vector<std::string> options;
        selection_t selection;
    };
    selection_t window;
    // The main thread's fourth sample is at 13,000 ns and counts; the worker's sixth at 20,000
    // does not.
    window.from = 13'000;
    // That leaves six samples of the first chunk, 13,000 to 18,000, and four of the worker's,
    // 14,000 to 18,500. The third chunk starts at 30,000 and is out.
    window.to = 20'000;
    selection_t worker;
    // Leaves the eight samples of the second chunk, so checksum keeps just the three from its
    // inlined step and scale has no row.
    worker.tids = {worker_thread.tid};
    selection_t inlines;
    // The 14 samples of checksum split into 7 of its own and 7 of checksum_step.
    inlines.use_inlines = true;
    selection_t all_of_it;
    const std::vector<case_t> cases{
        {"the whole capture", {}, all_of_it},
        {"a window", {"--between", "13000-20000"}, window},
        {"the worker", {"--tid", "101"}, worker},
        {"inlined code", {"--use-inlines"}, inlines},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is the output folder too, so the runs don't write over one another; its
        // spaces stay inside one argument.
        run(c.options, c.name);
        expect_rows(functions(c.name), c.selection);
    }
}

}
}
