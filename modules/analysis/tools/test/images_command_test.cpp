/*
 * Runs the images command in-process on a small capture in a scratch folder and compares exit
 * status, output and error text exactly. capture_t writes the folder, with jitdump_bytes_t making
 * the jitted-code file; run() feeds the input text as a stream and gathers the results in a run_t.
 * The text in listing opens the output of each run here that gets as far as loading the capture.
 * Addresses and times in the tests depend on those set in capture_t and have to change with them.
 */
#include "images_command.hpp"

#include "../../test/metadata_folder_writer.hpp"

#include "analysis/db/write/applications_metadata_writer.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "test_support/capture_database_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {
namespace {

namespace fs = boost::filesystem;
using images::test::test_symbol_t;
using images::test::write_metadata_folder;

/// Little-endian jitdump bytes: the file header, then code loads of one process.
class jitdump_bytes_t {
public:
    explicit jitdump_bytes_t(std::uint32_t pid)
    {
        word(0x4A695444, 4);
        word(1, 4);
        // The header's own length: six 4-byte and two 8-byte fields, 24 + 16 = 40.
        word(40, 4);
        word(62, 4);
        word(0, 4);
        word(pid, 4);
        word(0, 8);
        word(0, 8);
    }

    void load(std::uint32_t pid, std::uint64_t timestamp, std::uint64_t address, std::uint64_t size, const std::string& name)
    {
        word(0, 4);
        // Length of the whole record: a prefix of 16 bytes (4 + 4 + 8), fixed fields of 40 (two of
        // 4, four of 8), the name with its NUL, and the code. For "js:work" with 0x100 bytes of
        // code that is 16 + 40 + 8 + 256 = 320. A field added below has to be counted here too.
        word(16 + 40 + name.size() + 1 + size, 4);
        word(timestamp, 8);
        word(pid, 4);
        word(pid, 4);
        word(address, 8);
        word(address, 8);
        word(size, 8);
        word(1, 8);
        text_.append(name);
        text_.push_back('\0');
        text_.append(size, '\xcc');
    }

    void save(const fs::path& file) const
    {
        fs::create_directories(file.parent_path());
        // Binary mode keeps the bytes unchanged, and the temporary stream closes at the end of the
        // statement, so its buffer is flushed before save returns.
        std::ofstream(file.string(), std::ios::binary) << text_;
    }

private:
    // Appends the lowest byte first, whatever the host's byte order: word(0x7000, 8) gives 00 70
    // and six zero bytes. Bits beyond the given width are dropped.
    void word(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            text_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    }

    std::string text_;
};

// Leaves image_size at its default, which the listing shows as size=0; libx.so sets 0x2000 and
// shows 8192.
images::image_metadata_header_t kernel_header()
{
    images::image_metadata_header_t header;
    header.kernel = true;
    return header;
}

/// A capture as the program leaves it: a database folder whose executable paths are
/// /usr/lib/libx.so (3) and /usr/bin/app (4, without metadata), the metadata of libx.so, of a
/// kernel placed 0x200000 above its link address, of module x placed at 0xffffffffc0001000 and
/// of module a whose kallsyms disagree; node's process 42 (thread 100) with jitted code loaded at
/// jitdump time 6000, which is sample time 1000 on a machine whose monotonic clock starts at 5000.
class capture_t {
public:
    capture_t()
    {
        const fs::path metadata = root() / "db" / "image-metadata";
        images::image_metadata_header_t library;
        library.image_size = 0x2000;
        // f1 spans 0x1000 to 0x103f. The visits expect no inlined subroutine at its offset 0x10
        // but helper() at 0x30, on either side of the 0x20 given here.
        write_metadata_folder(metadata / "libx.so",
                              {{0x1000, 0x40, "f1", {}, std::nullopt, 0x20}, {0x1040, 0x10, "f2"}}, library);
        // The kallsyms below place both symbols 0x200000 higher than here, so they agree on one
        // delta.
        write_metadata_folder(metadata / "vmlinux",
                              {{0xffffffff81000000, 0x100, "start_kernel"}, {0xffffffff81000100, 0x80, "do_idle"}},
                              kernel_header());
        write_metadata_folder(metadata / "x.ko", {{0x0, 0x40, "x_init"}, {0x40, 0x40, "x_work"}}, kernel_header());
        // a_two lies 0x10 after a_one here but 0x100 after it in the kallsyms. The two deltas
        // differ by 0xf0, so the module gets no placement.
        write_metadata_folder(metadata / "a.ko", {{0x0, 0x10, "a_one"}, {0x10, 0x10, "a_two"}}, kernel_header());
        corvane::test::write_capture_database(root(), {"/usr/lib/libx.so", "/usr/bin/app"},
                                              {
                                                  {"", "start_kernel", 0xffffffff81200000, 'T'},
                                                  {"", "do_idle", 0xffffffff81200100, 't'},
                                                  {"x", "x_init", 0xffffffffc0001000, 't'},
                                                  {"x", "x_work", 0xffffffffc0001040, 't'},
                                                  {"a", "a_one", 0xffffffffc0100000, 't'},
                                                  {"a", "a_two", 0xffffffffc0100100, 't'},
                                                  {"b", "b_func", 0xffffffffc0200000, 't'},
                                              });
        db::write::timesync_info_t time;
        time.duration = 1'000'000'000;
        // Jitdump times count from the same clock: the load at 6000 falls at sample time 1000, so
        // a visit at 2000 finds the code and one at 500 does not.
        time.monotonic_start = 5000;
        db::write::write_virtual_machines_metadata(time, false, root() / "db");
        model::generic_process_model_t processes;
        processes.add_process(unique_process_id_t(1), 0, 42, "node");
        processes.add_thread(unique_process_id_t(1), unique_thread_id_t(100), 42, false, false, false, "node", 0,
                             1'000'000'000);
        db::write::write_applications_metadata(processes, root() / "db");
        // Pid 42 is that of the process added above, whose thread 100 the visits to 0x7010 name.
        jitdump_bytes_t jitdump(42);
        jitdump.load(42, 6000, 0x7000, 0x100, "js:work");
        jitdump.save(root() / "jitdumps" / "jit-42.dump");
    }

    const fs::path& root() const { return scratch_.path(); }

private:
    corvane::test::scratch_directory_t scratch_;
};

struct run_t {
    int status = 0;
    std::string out;
    std::string err;
};

// Each call gets new streams, so nothing carries over between runs; without input the command sees
// an empty stream.
run_t run(const std::vector<std::string>& args, const std::string& input = {})
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    run_t result;
    result.status = run_images_command(args, in, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Uids follow the sorted folder names from 3 on, libx.so 4 and x.ko 5, while vmlinux has the
// kernel's own and uses up no number. The delta of x.ko equals its start because its symbols count
// from 0. The two decimal values in the first dropped line are the deltas of a_two and a_one, 240
// apart.
const char* const listing =
    "image uid=kernel name=\"vmlinux\" entry=\"\" archive_offset=0x0 size=0 kernel=yes\n"
    "image uid=4 name=\"libx.so\" entry=\"\" archive_offset=0x0 size=8192 kernel=no\n"
    "image uid=5 name=\"x.ko\" entry=\"\" archive_offset=0x0 size=0 kernel=yes\n"
    "machine 0\n"
    "  start=0xffffffff81200000 uid=kernel name=\"vmlinux\" delta=0x200000\n"
    "  start=0xffffffffc0001000 uid=5 name=\"x.ko\" delta=0xffffffffc0001000\n"
    // Of the two symbols that disagree, the record names the one at the lower address.
    "dropped Found inconsistent kallsyms mappings for { module=a, symbol=a_one, start_address=0xffffffffc0100000, "
    "type=t } @ 18446744072636858608 vs 18446744072636858368\n"
    "dropped Could not create kernel module mapping for a.ko\n";

TEST(images_command, lists_the_uids_placements_and_dropped_folders_of_a_capture)
{
    const capture_t capture;
    const run_t result = run({capture.root().string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // a.ko sorts first and keeps uid 3 though it is left out; the stand-in of app will take 6.
    EXPECT_EQ(result.out, listing);
}

TEST(images_command, visits_image_kernel_jitted_and_unknown_addresses)
{
    const capture_t capture;
    // Each line gives machine, thread, time, path id and address, with - for no path. The blank
    // line is skipped, so twelve lines yield eleven visits.
    const std::string input =
        "0 100 2000 3 0x1010\n"
        "0 100 2000 3 0x1030\n"
        "0 100 2000 3 0x1048\n"
        "0 100 2000 3 0x3000\n"
        "0 0 0 2 0xffffffff81200110\n"
        "0 0 0 2 0xffffffffc0001050\n"
        "0 0 0 2 0xffffffffc0200010\n"
        "\n"
        "0 100 2000 4 0x10\n"
        "0 100 2000 - 0x7010\n"
        "0 100 500 - 0x7010\n"
        "0 100 2000 3 0x1004\n";
    const run_t result = run({capture.root().string(), "--visit"}, input);
    EXPECT_EQ(result.status, 0) << result.err;
    // Equal results share a key: 0x1010 and 0x1004 both lie in f1 outside the inlined part and get
    // 1, while an unknown address gets 0. The offset counts from the start of the symbol, 0x1048 -
    // 0x1040 = 0x8; without a symbol it is the address itself. For the kernel the delta comes off
    // first: 0xffffffff81200110 - 0x200000 is 0x10 past do_idle.
    const std::string expected = std::string(listing) +
        // The function first, then its inlined subroutine under a uid of its own.
        "visit 0 100 2000 3 0x1010: key=1 offset=0x10 resolved=yes known=yes image=4 name=\"libx.so\" symbol=\"f1\" inlined=-\n"
        "visit 0 100 2000 3 0x1030: key=2 offset=0x30 resolved=yes known=yes image=4 name=\"libx.so\" symbol=\"f1\" "
        "inlined=\"helper()\"\n"
        "visit 0 100 2000 3 0x1048: key=3 offset=0x8 resolved=yes known=yes image=4 name=\"libx.so\" symbol=\"f2\" inlined=-\n"
        "visit 0 100 2000 3 0x3000: key=4 offset=0x3000 resolved=no known=yes image=4 name=\"libx.so\" symbol=- inlined=-\n"
        // The kernel at its link address plus its delta, a module the same way, and a symbol of
        // a module without metadata from the capture's kallsyms.
        "visit 0 0 0 2 0xffffffff81200110: key=5 offset=0x10 resolved=yes known=yes image=kernel name=\"vmlinux\" "
        "symbol=\"do_idle\" inlined=-\n"
        "visit 0 0 0 2 0xffffffffc0001050: key=6 offset=0x10 resolved=yes known=yes image=5 name=\"x.ko\" "
        "symbol=\"x_work\" inlined=-\n"
        "visit 0 0 0 2 0xffffffffc0200010: key=7 offset=0x10 resolved=yes known=yes image=kallsyms symbol=\"b_func\" "
        "inlined=-\n"
        "visit 0 100 2000 4 0x10: key=8 offset=0x10 resolved=no known=yes image=6 name=\"app\" symbol=- inlined=-\n"
        "visit 0 100 2000 - 0x7010: key=9 offset=0x10 resolved=yes known=yes image=jitdump name=\"<jitted-code>\" "
        "symbol=\"js:work\" inlined=-\n"
        // Before the code was loaded: nothing knows the address.
        "visit 0 100 500 - 0x7010: key=0 offset=0x7010 resolved=no known=no image=- symbol=- inlined=-\n"
        "visit 0 100 2000 3 0x1004: key=1 offset=0x4 resolved=yes known=yes image=4 name=\"libx.so\" symbol=\"f1\" inlined=-\n";
    EXPECT_EQ(result.out, expected);
}

TEST(images_command, refuses_bad_arguments_lines_and_captures_without_a_database)
{
    const capture_t capture;
    const corvane::test::scratch_directory_t empty;
    const std::string usage = "Usage: trelvis-imagetool images CAPTURE_DIR [--visit]\n";
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const std::string root = capture.root().string();
    // Status 2 stands for bad arguments or a bad input line, 1 for the absent database. Argument
    // errors leave the output empty, whereas a bad line is met after the listing is printed. In
    // the time case the run stops at the second line: the visit before it stays in the output, and
    // the valid line after it yields none.
    const std::vector<case_t> cases{
        {"no capture", {}, "", 2, "", usage},
        {"unknown option", {root, "--visits"}, "", 2, "", usage},
        {"too many arguments", {root, "--visit", "x"}, "", 2, "", usage},
        {"no database", {empty.path().string()}, "", 1, "", (empty.path() / "db" / "state.xml").string() + " is missing\n"},
        {"time not a number", {root, "--visit"}, "0 100 2000 3 0x1010\n0 100 x 3 0x10\n0 100 2000 3 0x1010\n", 2,
         std::string(listing) + "visit 0 100 2000 3 0x1010: key=1 offset=0x10 resolved=yes known=yes image=4 "
                                "name=\"libx.so\" symbol=\"f1\" inlined=-\n",
         "Not \"machine thread time path-id address\": \"0 100 x 3 0x10\"\n"},
        {"a word too many", {root, "--visit"}, "0 100 2000 3 0x10 7\n", 2, listing,
         "Not \"machine thread time path-id address\": \"0 100 2000 3 0x10 7\"\n"},
        {"a word missing", {root, "--visit"}, "0 100 2000 0x10\n", 2, listing,
         "Not \"machine thread time path-id address\": \"0 100 2000 0x10\"\n"},
    };
    // The trace puts the case name into a failure message, and EXPECT lets the remaining cases
    // run.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const run_t result = run(c.args, c.input);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

}
}
