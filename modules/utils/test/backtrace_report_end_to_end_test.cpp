/*
 * Runs the program on a capture built from a known list of samples and checks that its CSV tables
 * hold the counts worked out from that list. add_sample both writes a sample to the capture and
 * keeps it with the column values it should add. expected_tables and expected_bottom_up fold the
 * kept list into counts per function and per call path, and expect_call_paths reads a CSV back and
 * compares it node by node. Process id, clock and code address of the jitted sample come from a
 * dump that node writes during the test. The capture must be complete before the first run; later
 * runs work on the report database already there.
 */
#include "csv_reader.hpp"
#include "run_program.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/image_symbols.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;
using analysis::db::write::resolved_frame_t;

constexpr std::int64_t capture_duration = 1'000'000;
// Path of a frame that lies in no file; such a frame carries a plain address instead of a file
// offset, as the jitted and the unknown frames do.
constexpr std::int64_t no_mapping = -1;
// Path of kernel and module frames, whose addresses are matched with the kernel symbols the test
// writes: 0xffffffff81000210 is 0x10 into do_syscall_64.
constexpr std::int64_t kernel_path = 2;
// Stands for the thread that the CSV calls "system_wide"; it differs from the thread uids used
// here (11, 12, 13 and 21).
constexpr std::uint64_t system_wide = ~std::uint64_t{0};

/// The report columns the test computes, by their CSV header.
const std::string periodic_column = "Periodic Samples: Periodic Samples";
const std::string ebs_column = "EBS Samples: Key #7";
const std::string cycles_column = "Counters: Clock: Cycles";
// Key 8 gets no counter definition below, so its header is expected to show the bare key.
const std::string undescribed_counter_column = "Counters: Key #8";
const std::string metric_samples_column = "Metrics: Sample Count";
const std::string off_cpu_wait_io_column = "Off-CPU: wait_io";
const std::string off_cpu_scheduled_column = "Off-CPU: scheduled";

/// What a frame stands for in the tables: the image and symbol labels of its function, and
/// whether it is resolved (repeated unresolved frames of one function collapse into one).
struct function_label_t {
    std::string image;
    std::string symbol;
    // Takes part in the defaulted comparison although a CSV row does not tell it, so expected
    // labels are rebuilt through label_of before they are compared with rows.
    bool resolved = true;
    // Set for frames that belong to no image. The call-paths check reads it back from the uid
    // field "unknown"; the functions check drops it on both sides.
    bool unknown = false;
    friend auto operator<=>(const function_label_t&, const function_label_t&) = default;
};

// Pairs what is written to the capture with the label the report should give it, so one list
// serves as both input and expectation.
struct frame_t {
    resolved_frame_t frame;
    function_label_t function;
};

/// One sample of the test's list with the columns it adds to.
struct sample_t {
    capture_sample_t record;
    std::vector<frame_t> frames;
    // Counts by CSV header. Left empty for a sample that should add nothing to the tables, such as
    // one with zero time off the CPU.
    std::map<std::string, std::int64_t> values;
};

/// The latest code load of a jitdump file with its process, read by the published layout (a
/// 40-byte header whose size field says where records begin; records of id, size and time).
struct jitted_function_t {
    std::uint32_t pid = 0;
    std::uint64_t timestamp = 0;
    std::uint64_t code_address = 0;
    std::uint64_t code_size = 0;
    std::string name;
};

// Walks the records from the offset in the header and returns the load with the highest timestamp,
// or nothing when the dump is too short, has another leading word or holds no fitting load. A
// damaged record ends the walk, and what was found before it still counts.
std::optional<jitted_function_t> last_code_load(const std::string& dump)
{
    // The copy avoids a misaligned read, as records may start at any offset. Neither reader checks
    // bounds: the callers make sure the bytes exist before they ask.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, dump.data() + at, 4);
        return v;
    };
    const auto u64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        std::memcpy(&v, dump.data() + at, 8);
        return v;
    };
    if (dump.size() < 40 || u32(0) != 0x4A695444) {
        return std::nullopt;
    }
    std::optional<jitted_function_t> last;
    for (std::size_t at = u32(8); at + 16 <= dump.size();) {
        const std::uint32_t id = u32(at);
        const std::uint32_t size = u32(at + 4);
        // A size below 16 could keep the walk on the spot forever, and one past the end would
        // allow reads outside the dump. With 50 bytes left, a record claiming 60 stops the walk.
        if (size < 16 || size > dump.size() - at) {
            break;
        }
        // The name starts 56 bytes into the record, so a load needs at least one byte more; this
        // also covers the fixed fields read below.
        if (id == 0 && size > 56) {
            jitted_function_t f;
            f.timestamp = u64(at + 8);
            f.pid = u32(at + 16);
            f.code_address = u64(at + 32);
            f.code_size = u64(at + 40);
            // Copies up to the first zero byte. The string's own terminator bounds the read even
            // if the name in the dump has none.
            f.name = std::string(dump.data() + at + 56);
            // More than 4 bytes of code are required because the test samples the address 2 bytes
            // into the function. On equal timestamps the later record wins.
            if (f.code_size > 4 && (!last || f.timestamp >= last->timestamp)) {
                last = f;
            }
        }
        at += size;
    }
    return last;
}

/// The frames as the report keeps them: an unresolved frame of the same function as the frame
/// before it adds nothing.
std::vector<function_label_t> report_frames(const std::vector<frame_t>& frames)
{
    std::vector<function_label_t> result;
    for (const frame_t& f : frames) {
        // Compares with the last label kept, so a run of any length shrinks to one: two
        // libnometa.so frames and main give two labels. Resolved frames are kept even when
        // repeated, so real recursion keeps its depth.
        if (!f.function.resolved && !result.empty() && result.back() == f.function) {
            continue;
        }
        result.push_back(f.function);
    }
    return result;
}

using column_values_t = std::map<std::string, std::int64_t>;
// A column that is missing from a map means zero. Readers must not store zeros, because the
// defaulted comparison treats a stored 0 and a missing column as different.
struct node_values_t {
    column_values_t total;
    column_values_t self;
    friend bool operator==(const node_values_t&, const node_values_t&) = default;
};
/// A call-path node: the thread and the functions from the outermost to the node.
using call_path_t = std::pair<std::uint64_t, std::vector<function_label_t>>;

std::string describe(const call_path_t& path)
{
    std::string text = "thread " + std::to_string(path.first) + ":";
    for (const function_label_t& f : path.second) {
        text += " / " + f.image + " " + f.symbol;
    }
    return text;
}

std::string describe(const column_values_t& values)
{
    std::string text;
    for (const auto& [column, value] : values) {
        text += column + "=" + std::to_string(value) + " ";
    }
    return text;
}

void add(column_values_t& to, const column_values_t& values)
{
    for (const auto& [column, value] : values) {
        // A column not seen before starts at 0 through operator[], so the first sample needs no
        // special case.
        to[column] += value;
    }
}

/// A CSV cell of a computed column: empty, or the value.
std::int64_t cell_value(const std::string& text)
{
    // stoll throws on text that does not start with a number, so a label that slips into a value
    // column fails the test instead of counting as zero.
    return text.empty() ? 0 : std::stoll(text);
}

// Leaves resolved true and unknown false, which gives expected and actual labels the same flags
// before they are compared.
function_label_t label_of(const std::string& image, const std::string& symbol)
{
    return {image, symbol};
}

/// The indexes of the computed columns in a CSV header.
std::map<std::string, std::size_t> column_indexes(const std::vector<std::string>& header,
                                                  const std::set<std::string>& columns)
{
    std::map<std::string, std::size_t> indexes;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (columns.count(header[i]) != 0) {
            // Headers that are absent leave no entry, so the caller compares the size of the
            // result with the number of columns it asked for.
            indexes.emplace(header[i], i);
        }
    }
    return indexes;
}

class backtrace_report_end_to_end : public testing::Test {
protected:
    void SetUp() override
    {
        images = fs::path(TRELVIS_FIXTURE_DIR) / "x86_64-gcc-fp";
        if (!fs::is_regular_file(images / "prog")) {
            // A skip in SetUp also keeps the test body from running, so missing images do not show
            // up as a failed copy.
            GTEST_SKIP() << "the test images are not built (" << images
                         << "); ctest builds them first through the fixture elfdwarf_fixtures";
        }
    }

    /// A frame at the symbol's file offset plus delta in the program or its library.
    frame_t in_image(const image_symbols_t& symbols, std::int64_t path, const std::string& image,
                     const std::string& symbol, const std::string& label, std::uint64_t delta) const
    {
        // The symbol is the name looked up in the image, the label is what the report should
        // print: _ZN7fixture7counter4bumpEi is looked up, fixture::counter::bump(int) is expected.
        return {{symbols.file_offset(symbol, delta), path}, {image, label}};
    }

    // Fills the record's chain from the frames, sampled function first. The record has to be
    // written before the sample is moved into the list, since the move empties it.
    void add_sample(sample_t s)
    {
        for (const frame_t& f : s.frames) {
            s.record.chain.push_back(f.frame);
        }
        writer.sample(s.record);
        samples.push_back(std::move(s));
    }

    /// Self counts per function (uid 0, the unknown function, included) and total and self
    /// counts per call-path node, from the sample list.
    void expected_tables(std::map<function_label_t, column_values_t>& functions,
                         std::map<call_path_t, node_values_t>& call_paths) const
    {
        for (const sample_t& s : samples) {
            const std::vector<function_label_t> frames = report_frames(s.frames);
            // Skipping here matters because operator[] below would otherwise create entries
            // without counts, and the tests would then look for rows with no values.
            if (frames.empty() || s.values.empty()) {
                continue;
            }
            // The first frame is the sampled function, and it alone receives the self count.
            add(functions[frames.front()], s.values);
            call_path_t path{s.record.utid, {}};
            // Goes from the outermost caller inwards and adds the total at each prefix. For
            // util_sum called by main, the node main gets a total of 1, and main / util_sum gets a
            // total of 1 and, after the loop, the self count.
            for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
                path.second.push_back(*f);
                add(call_paths[path].total, s.values);
            }
            add(call_paths[path].self, s.values);
        }
    }

    /// Bottom-up nodes: all threads under the system-wide thread, the path from the sampled
    /// function outwards; self counts at the outermost caller.
    std::map<call_path_t, node_values_t> expected_bottom_up() const
    {
        std::map<call_path_t, node_values_t> call_paths;
        for (const sample_t& s : samples) {
            const std::vector<function_label_t> frames = report_frames(s.frames);
            if (frames.empty() || s.values.empty()) {
                continue;
            }
            call_path_t path{system_wide, {}};
            // Grows the path the other way round, starting at the sampled function. The three
            // lib_add samples, one of thread 11 and two of thread 12, meet in one path with a
            // total of 3.
            for (const function_label_t& f : frames) {
                path.second.push_back(f);
                add(call_paths[path].total, s.values);
            }
            add(call_paths[path].self, s.values);
        }
        return call_paths;
    }

    /// Reads a call-paths file and compares every node of the computed columns with the expected
    /// ones; rows beyond them may only hold zeros.
    static void expect_call_paths(const fs::path& file, const std::set<std::string>& columns,
                                  const std::map<call_path_t, node_values_t>& expected)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test body
        // goes on with its later checks.
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        const auto call_paths = read_csv(contents_of(file));
        ASSERT_FALSE(call_paths.empty());
        const std::vector<std::string>& header = call_paths[0];
        ASSERT_GE(header.size(), 2u);
        // The last two header fields are "uid" and "callpath"; everything before them is a value
        // column.
        const std::size_t value_fields = header.size() - 2;
        std::map<std::string, std::size_t> totals;
        std::map<std::string, std::size_t> selves;
        for (std::size_t i = 0; i < value_fields; ++i) {
            for (const std::string& column : columns) {
                if (header[i] == column + " (Total)") {
                    totals.emplace(column, i);
                }
                if (header[i] == column + " (Self)") {
                    selves.emplace(column, i);
                }
            }
        }
        EXPECT_EQ(totals.size(), columns.size()) << contents_of(file);
        EXPECT_EQ(selves.size(), columns.size());
        std::map<call_path_t, node_values_t> actual;
        std::uint64_t thread = 0;
        std::vector<function_label_t> stack;
        for (std::size_t r = 1; r < call_paths.size(); ++r) {
            const auto& row = call_paths[r];
            // A thread line is a single field and opens that thread's tree. The prefix is 12
            // characters long, and the stack starts empty again so no path crosses threads.
            if (row.size() == 1 && row[0].rfind("Thread UID: ", 0) == 0) {
                const std::string uid = row[0].substr(12);
                thread = uid == "system_wide" ? system_wide : std::stoull(uid);
                stack.clear();
                continue;
            }
            ASSERT_GE(row.size(), value_fields + 5) << r;
            // The writer puts depth + 1 empty fields between the uid and the three location
            // fields, so a row has value_fields + 1 + (depth + 1) + 3 fields. With 14 value
            // fields, a row of 21 fields is at depth 2.
            const std::size_t depth = row.size() - value_fields - 5;
            // Parents come before their children, so a row can be at most one level below the row
            // before it; a larger depth would have no parent on the stack.
            ASSERT_LE(depth, stack.size()) << r;
            // Cuts the stack back to the ancestors of this row. After main / lib_add@plt /
            // lib_add, a row at depth 1 keeps only main and then adds its own label.
            stack.resize(depth);
            // Counted from the end of the row, because the indentation moves the location fields
            // further right with each level.
            function_label_t label = label_of(row[row.size() - 3], row[row.size() - 2]);
            label.unknown = row[value_fields] == "unknown";
            stack.push_back(label);
            node_values_t values;
            for (const auto& [column, index] : totals) {
                // Zeros are left out to match the expected maps, which hold only columns that some
                // sample added to.
                if (const std::int64_t v = cell_value(row.at(index)); v != 0) {
                    values.total[column] = v;
                }
            }
            for (const auto& [column, index] : selves) {
                if (const std::int64_t v = cell_value(row.at(index)); v != 0) {
                    values.self[column] = v;
                }
            }
            // A second row with the same thread and path fails here: the tree must merge equal
            // paths into one node.
            EXPECT_TRUE(actual.emplace(call_path_t{thread, stack}, values).second) << r;
        }
        std::map<call_path_t, node_values_t> expected_nodes;
        for (const auto& [path, values] : expected) {
            call_path_t labels{path.first, {}};
            for (const function_label_t& f : path.second) {
                // Rebuilds each label without its resolved flag, which the rows do not carry, but
                // keeps unknown, which they do.
                function_label_t l = label_of(f.image, f.symbol);
                l.unknown = f.unknown;
                labels.second.push_back(l);
            }
            expected_nodes.emplace(labels, values);
        }
        ASSERT_FALSE(expected_nodes.empty());
        for (const auto& [path, values] : expected_nodes) {
            const auto it = actual.find(path);
            ASSERT_NE(it, actual.end()) << "no call-path row for " << describe(path) << " in " << file;
            EXPECT_EQ(it->second, values) << describe(path) << ": total " << describe(it->second.total) << "self "
                                          << describe(it->second.self) << "; expected total "
                                          << describe(values.total) << "self " << describe(values.self);
        }
        // The loop above only proves that expected nodes exist; this one catches counts on paths
        // no sample has. Columns outside the given set are not read, so a row with counts only
        // there looks empty.
        for (const auto& [path, values] : actual) {
            EXPECT_TRUE(expected_nodes.count(path) != 0 || (values.total.empty() && values.self.empty()))
                << "unexpected call-path row " << describe(path) << " in " << file;
        }
    }

    fs::path images;
    scratch_directory_t scratch;
    // The members below are built from this path and the path from scratch, so the declaration
    // order must stay. Destruction runs in reverse and removes the scratch directory last.
    fs::path root = scratch.path() / "capture";
    capture_writer_t capture{root};
    report_capture_writer_t writer{root};
    std::vector<sample_t> samples;
};

TEST_F(backtrace_report_end_to_end, self_and_total_counts_of_every_function_and_call_path_equal_the_sample_list)
{
    capture.write_captured_xml("perf", "920");
    fs::create_directories(root / "images");
    fs::copy_file(images / "prog", root / "images" / "prog");
    fs::copy_file(images / "libfix.so", root / "images" / "libfix.so");
    const image_symbols_t prog(images / "prog");
    const image_symbols_t lib(images / "libfix.so");

    // Jitted code from a dump that node writes now.
    boost::filesystem::ofstream(scratch.path() / "hot.js")
        << "function twice(x) { return x * 2; }\nlet s = 0;\nfor (let i = 0; i < 200000; i++) s += twice(i);\n";
    // The stream that wrote the script was a temporary and is closed by now, so the script is
    // complete on disk. The cd makes node run in the directory that is scanned for dumps below.
    const std::string command = "cd '" + scratch.path().string() + "' && node --perf-prof hot.js";
    ASSERT_EQ(std::system(command.c_str()), 0) << "node --perf-prof did not run (scripts/install-deps.sh installs nodejs)";
    std::optional<jitted_function_t> jitted;
    fs::create_directories(root / "jitdumps");
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
        if (entry.path().extension() == ".dump") {
            fs::copy_file(entry.path(), root / "jitdumps" / entry.path().filename());
            capture.write("session.xml", R"(<?xml version="1.0"?><session version="1"><image path="prog"/>)"
                                         R"(<image path="libfix.so"/><jitdump path="jitdumps/)"
                                             + entry.path().filename().string() + R"("/></session>)");
            // Session file and jitted function are set from the same entry, so they agree even if
            // several dumps are found and the last one visited wins.
            jitted = last_code_load(contents_of(entry.path()));
        }
    }
    // Must stop the test here, since jitted is dereferenced from now on.
    ASSERT_TRUE(jitted.has_value()) << "node wrote no jitdump with code";

    const std::int64_t program = static_cast<std::int64_t>(writer.path("/opt/fixture/prog"));
    const std::int64_t library = static_cast<std::int64_t>(writer.path("/opt/fixture/libfix.so"));
    // No copy of this library is put under images, so its frames are expected to have an image
    // name but no symbol.
    const std::int64_t nometa = static_cast<std::int64_t>(writer.path("/usr/lib/libnometa.so", false));
    writer.process(1, 0, 400, "prog");
    writer.thread(1, 11, 400, "prog");
    writer.thread(1, 12, 401, "worker", 0, 5'000);
    // The process has to carry the pid from the dump, which ties its samples to the code that node
    // recorded.
    writer.process(2, 0, static_cast<std::int32_t>(jitted->pid), "node");
    writer.thread(2, 13, static_cast<std::int32_t>(jitted->pid), "node");
    writer.process(3, 1, 77, "guest");
    writer.thread(3, 21, 77, "guest");
    writer.kernel_symbol({"", "_stext", 0xffffffff81000000, 'T'});
    writer.kernel_symbol({"", "do_syscall_64", 0xffffffff81000200, 'T'});
    // The module x is expected under the image name x.ko; module_frame lies 0x10 past this symbol.
    writer.kernel_symbol({"x", "x_handler", 0xffffffffc0000000, 't'});
    const counter_record_t cycles = counter_definition("Clock", "Cycles", "Perf_Hardware_cycles");
    writer.counter(cycles, 7);
    const counter_record_t ipc = counter_definition("Metrics", "IPC", "Perf_Hardware_metric_ipc", true);
    analysis::db::metric_sampling_t sampling;
    sampling.key = 9;
    sampling.sampling_event_key = 7;
    sampling.sample_period = 1000;
    sampling.events = {{0x11, {7, analysis::db::metric_event_type_t::cycles}}};
    writer.metric(ipc, sampling);
    // The jitdump's clock: capture time 0 is the last code load's time.
    writer.time_frame({0, 0, capture_duration, jitted->timestamp});

    // The offsets differ between samples as call sites would, yet all resolve to one label, so the
    // paths through main share a node per thread.
    const auto main_at = [&](std::uint64_t delta) { return in_image(prog, program, "prog", "main", "main", delta); };
    const auto util_sum = in_image(prog, program, "prog", "util_sum", "util_sum", 4);
    const auto bump = in_image(prog, program, "prog", "_ZN7fixture7counter4bumpEi", "fixture::counter::bump(int)", 4);
    const auto plt = in_image(prog, program, "prog", "lib_add@plt", "lib_add@plt", 4);
    const auto lib_add = in_image(lib, library, "libfix.so", "lib_add", "lib_add", 6);
    const auto lib2_entry = in_image(lib, library, "libfix.so", "lib2_entry", "lib2_entry", 2);
    const auto kernel_at = [](std::uint64_t address, const std::string& symbol) {
        return frame_t{{address, kernel_path}, {"kernel", symbol}};
    };
    const frame_t module_frame{{0xffffffffc0000010, kernel_path}, {"x.ko", "x_handler"}};
    const auto nometa_at = [&](std::uint64_t offset) {
        return frame_t{{offset, nometa}, {"libnometa.so", "<Unknown code in libnometa.so>", false}};
    };
    // All such addresses share one label, so 0xdead0000 followed by 0xdead0040 counts as a single
    // frame.
    const auto unknown_at = [](std::uint64_t address) {
        return frame_t{{address, no_mapping}, {"<Unknown image>", "<Unknown code>", false, true}};
    };
    // Two bytes in is inside the code, as last_code_load asks for more than 4. The sample at 1,200
    // also comes after the load, which sits at capture time 0.
    const frame_t jitted_frame{{jitted->code_address + 2, no_mapping}, {"<jitted-code>", jitted->name}};

    const auto periodic = [](std::uint64_t machine, std::int64_t t, std::uint64_t utid) {
        return capture_sample_t{machine, t, 1, utid, 0, 0, {}, {}, {}, 0};
    };
    // The reason picks the column: 2 is expected under wait_io and 0 under scheduled. The value
    // added is the duration, not a count of samples.
    const auto off_cpu = [](std::int64_t t, std::uint64_t utid, std::uint32_t reason, std::int64_t duration) {
        return capture_sample_t{0, t, 2, utid, 2, reason, {}, {}, {}, duration};
    };
    capture_sample_t ebs{0, 600, 0, 11, 1, 0, {}, {}, {{7, 5'000}, {8, 12}}, 0};
    // Its 900 for key 7 must not reach the Cycles column; the sample is expected to add only 1 to
    // the metric's sample count.
    capture_sample_t metric{0, 700, 0, 11, 3, 0, {}, {}, {{7, 900}}, 0};
    // Replaced by the time left in the capture: the sample at 800 is worth 1,000,000 - 800 =
    // 999,200.
    const std::int64_t until_end = capture_sample_t::until_capture_end;

    // Two equal stacks in a row check that counts add up in one node. With the scheduled sample at
    // 950, main / util_sum on thread 11 ends at 2 periodic samples and 1,500 off the CPU.
    add_sample({periodic(0, 100, 11), {util_sum, main_at(0x20)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 200, 11), {util_sum, main_at(0x20)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 300, 11), {lib_add, plt, main_at(0x30)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 400, 11),
                {kernel_at(0xffffffff81000210, "do_syscall_64"), lib2_entry, main_at(0x40)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 500, 11),
                {module_frame, kernel_at(0xffffffff81000220, "do_syscall_64"), main_at(0x40)}, {{periodic_column, 1}}});
    add_sample({ebs, {bump, main_at(0x50)}, {{ebs_column, 1}, {cycles_column, 5'000}, {undescribed_counter_column, 12}}});
    add_sample({metric, {main_at(0x60)}, {{metric_samples_column, 1}}});
    // Until the end of the capture, no time off the CPU, and a measured interval.
    add_sample({off_cpu(800, 11, 2, until_end), {kernel_at(0xffffffff81000230, "do_syscall_64"), main_at(0x30)},
                {{off_cpu_wait_io_column, capture_duration - 800}}});
    add_sample({off_cpu(900, 11, 2, 0), {main_at(0x30)}, {}});
    add_sample({off_cpu(950, 11, 0, 1'500), {util_sum, main_at(0x20)}, {{off_cpu_scheduled_column, 1'500}}});
    add_sample({periodic(0, 1'000, 11), {nometa_at(0x100), nometa_at(0x200), main_at(0x20)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 1'100, 11), {unknown_at(0xdead0000), unknown_at(0xdead0040), main_at(0x20)},
                {{periodic_column, 1}}});
    add_sample({periodic(0, 1'200, 13), {jitted_frame}, {{periodic_column, 1}}});
    // The worker exits at 5,000 and still has samples after it.
    add_sample({periodic(0, 4'000, 12), {lib2_entry, main_at(0x40)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 6'000, 12), {lib_add, plt, main_at(0x30)}, {{periodic_column, 1}}});
    add_sample({periodic(0, 7'000, 12), {lib_add, plt, main_at(0x30)}, {{periodic_column, 1}}});
    // The second machine.
    add_sample({periodic(1, 150, 21), {util_sum, main_at(0x20)}, {{periodic_column, 1}}});
    // Thread 21 keeps the call paths of this machine apart, while the functions table must merge
    // both machines: main is allowed one row only.
    add_sample({periodic(1, 250, 21), {main_at(0x20)}, {{periodic_column, 1}}});
    // Has to come after the last add_sample and before the program first reads the capture.
    writer.write();

    const program_result_t result =
        run_program(TRELVIS_PROGRAM, {"capture", "-o", "out", "--print-results", "--no-spe"}, scratch.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("[bt]: Hot functions\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[bt]: Callpaths\n"), std::string::npos) << result.out;
    for (const char* file : {"index.db", "data.db"}) {
        EXPECT_TRUE(fs::is_regular_file(root / "report-new" / "samples" / file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(root / "report-new" / "samples" / "jitdump"));

    std::map<function_label_t, column_values_t> expected_functions;
    std::map<call_path_t, node_values_t> expected_call_paths;
    expected_tables(expected_functions, expected_call_paths);
    const std::set<std::string> columns = {periodic_column,   ebs_column,           cycles_column,
                                           undescribed_counter_column, metric_samples_column,
                                           off_cpu_wait_io_column,     off_cpu_scheduled_column};

    const fs::path functions_csv = scratch.path() / "out" / "functions-capture-bt.csv";
    ASSERT_TRUE(fs::is_regular_file(functions_csv));
    const auto functions = read_csv(contents_of(functions_csv));
    ASSERT_FALSE(functions.empty());
    const auto function_columns = column_indexes(functions[0], columns);
    EXPECT_EQ(function_columns.size(), columns.size()) << "header: " << contents_of(functions_csv);
    std::map<function_label_t, column_values_t> actual_functions;
    for (std::size_t r = 1; r < functions.size(); ++r) {
        const auto& row = functions[r];
        // The uid and the three location fields are the least a row can hold; the lookups from the
        // end below rely on it.
        ASSERT_GE(row.size(), 4u);
        column_values_t values;
        for (const auto& [column, index] : function_columns) {
            if (const std::int64_t v = cell_value(row.at(index)); v != 0) {
                values[column] = v;
            }
        }
        const function_label_t label = label_of(row[row.size() - 3], row[row.size() - 2]);
        // Fails if a function has two rows, which would mean its counts were split.
        EXPECT_TRUE(actual_functions.emplace(label, values).second) << label.image << " " << label.symbol;
    }
    // Functions that were only ever callers have rows of zeros.
    std::map<function_label_t, column_values_t> with_self;
    for (const auto& [label, values] : actual_functions) {
        if (!values.empty()) {
            with_self.emplace(label, values);
        }
    }
    std::map<function_label_t, column_values_t> expected_labels;
    // Drops the resolved and unknown flags, as the labels read from this table have neither.
    for (auto [label, values] : expected_functions) {
        expected_labels.emplace(label_of(label.image, label.symbol), values);
    }
    // Equal sizes, together with finding each expected label below, leave no room for an extra row
    // with counts.
    EXPECT_EQ(with_self.size(), expected_labels.size());
    for (const auto& [label, values] : expected_labels) {
        const auto it = with_self.find(label);
        ASSERT_NE(it, with_self.end()) << "no row for " << label.image << " " << label.symbol;
        EXPECT_EQ(it->second, values) << label.image << " " << label.symbol << ": " << describe(it->second)
                                      << "expected " << describe(values);
    }

    const fs::path call_paths_csv = scratch.path() / "out" / "callpaths-capture-bt.csv";
    expect_call_paths(call_paths_csv, columns, expected_call_paths);

    // Bottom up: one tree for all threads, from the sampled function out to its callers.
    const program_result_t bottom_up =
        run_program(TRELVIS_PROGRAM, {"capture", "-o", "bottom-up", "--bottom-up", "--no-spe"}, scratch.path());
    EXPECT_EQ(bottom_up.exit_code, 0);
    // Uses the same sample list and columns as the top-down check, with only the direction of the
    // paths and the merged threads changed.
    expect_call_paths(scratch.path() / "bottom-up" / "callpaths-capture-bt.csv", columns, expected_bottom_up());

    // A second run reuses the report database as it is.
    const std::string index = contents_of(root / "report-new" / "samples" / "index.db");
    // Both files are read before the third run, so the comparisons below show whether that run
    // changed a byte of them.
    const std::string data = contents_of(root / "report-new" / "samples" / "data.db");
    const program_result_t again =
        run_program(TRELVIS_PROGRAM, {"capture", "-o", "again", "--no-spe"}, scratch.path());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(contents_of(root / "report-new" / "samples" / "index.db"), index);
    EXPECT_EQ(contents_of(root / "report-new" / "samples" / "data.db"), data);
    // The first run built the database and this one found it there, so equal text shows that the
    // stored report gives the same table.
    EXPECT_EQ(contents_of(scratch.path() / "again" / "callpaths-capture-bt.csv"), contents_of(call_paths_csv));
}

}
}
