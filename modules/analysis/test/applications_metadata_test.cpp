/*
 * Checks that process and thread metadata survives the trip from a model to applications.xml and
 * back. The writer tests build a model, write it into a temporary capture folder and compare the
 * whole file text, so attribute order and escaping count. The reader tests start from hand-written
 * XML and compare the resulting model through rows_of, which turns it into ordered tuples. The
 * last tests cover input that gives no model: unreadable files raise an error that names the
 * fault, while readable files with clashing ids fail inside the model.
 */
#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/write/applications_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "expect_unreadable.hpp"
#include "metadata_file_text.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <tuple>

namespace corvane::analysis::db {
namespace {

using model::generic_process_model_t;
using test::contents_of;
using test::metadata_file;

// Marks a start that is not known. The writer leaves the start attribute out for it, and the
// reader puts it back when the attribute is absent.
constexpr std::int64_t unknown = generic_process_model_t::unknown_first_time;
// The same for the end: a thread without an end attribute reads back as alive at the end of the
// capture.
constexpr std::int64_t alive = generic_process_model_t::alive_at_end;

// Wraps process elements in the root that the writer produces. The body goes in as it is, so names
// in it must already be escaped, as in surface&amp;flinger.
std::string applications_file(const std::string& body)
{
    return metadata_file(R"(<applications version="1">)" + body + "</applications>");
}

using thread_row_t = std::tuple<std::int32_t, std::string, std::int64_t, std::int64_t, bool, bool, bool>;
using process_row_t = std::tuple<std::uint64_t, std::int32_t, std::string, std::int64_t, std::int64_t,
                                 std::map<std::uint64_t, thread_row_t>>;

/// The model as ordered plain values, so two models compare whatever their hash order.
std::map<std::uint64_t, process_row_t> rows_of(const generic_process_model_t& model)
{
    // Both levels use ordered maps keyed by plain integers, so equality and failure output do not
    // depend on how the model hashes its ids. The tuples hold the VM id before the pid, in the
    // order add_process takes them, whereas the file puts the pid first.
    std::map<std::uint64_t, process_row_t> rows;
    for (const auto& [upid, process] : model.get_processes()) {
        std::map<std::uint64_t, thread_row_t> threads;
        for (const auto& [utid, t] : process.threads) {
            // Comparing the hidden flag as well shows that a thread read from a file is never
            // marked hidden.
            threads.emplace(static_cast<std::uint64_t>(utid),
                            thread_row_t{t.tid, t.name, t.first_time, t.last_time, t.kernel, t.idle, t.hidden});
        }
        rows.emplace(static_cast<std::uint64_t>(upid), process_row_t{process.vm_uid, process.pid, process.name,
                                                                     process.first_time, process.last_time, threads});
    }
    return rows;
}

TEST(applications_metadata, writes_one_process_with_its_shown_threads)
{
    generic_process_model_t model;
    model.add_process(unique_process_id_t(10), 2, 1234, "surface&flinger");
    // The three flags are kernel, idle and hidden, in that order, followed by the name and the
    // first and last time.
    model.add_thread(unique_process_id_t(10), unique_thread_id_t(11), 1234, false, false, false, "main", 5, 900);
    // This thread gets no element of its own, yet it widens the process from 5..900 to 1..2000,
    // which is why the expected process has start 1 and end 2000.
    model.add_thread(unique_process_id_t(10), unique_thread_id_t(12), 1240, false, false, true, "hidden", 1, 2000);
    // Processes with no thread to show are left out.
    model.add_process(unique_process_id_t(20), 0, 7, "all hidden");
    // The only thread here is hidden, so process 20 must vanish from the file together with it, as
    // process 30 does for having none.
    model.add_thread(unique_process_id_t(20), unique_thread_id_t(21), 7, false, false, true, "x", 0, 1);
    model.add_process(unique_process_id_t(30), 0, 8, "no threads");

    test::capture_folder_writer_t db;
    write::write_applications_metadata(model, db.root());
    // The process's times come from all its threads, the hidden one too.
    EXPECT_EQ(contents_of(db.root() / "applications.xml"),
              applications_file(R"(<process uid="10" pid="1234" vmUID="2" start="1" end="2000" name="surface&amp;flinger">)"
                                R"(<thread uid="11" tid="1234" start="5" end="900" kernel="no" idle="no" name="main"/>)"
                                R"(</process>)"));
}

TEST(applications_metadata, leaves_out_unknown_times_and_empty_names)
{
    generic_process_model_t model;
    model.add_process(unique_process_id_t(1), 0, -1, "");
    // With no other thread, the process takes over both markers, so start and end are missing from
    // its element as well as from the thread's. The pid and tid of -1 are still written, since
    // they are ordinary numbers to the writer.
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(2), -1, true, true, false, "", unknown, alive);

    test::capture_folder_writer_t db;
    write::write_applications_metadata(model, db.root());
    EXPECT_EQ(contents_of(db.root() / "applications.xml"),
              applications_file(R"(<process uid="1" pid="-1" vmUID="0">)"
                                R"(<thread uid="2" tid="-1" kernel="yes" idle="yes"/>)"
                                R"(</process>)"));
}

TEST(applications_metadata, lists_processes_and_threads_by_ascending_id_whatever_the_hash_order)
{
    generic_process_model_t model;
    std::string expected;
    // Added in a scrambled order of ids.
    for (std::uint64_t k = 0; k < 10; ++k) {
        // Since 7 and 10 share no factor, k * 7 % 10 takes each value from 0 to 9 once: 0, 7, 4, 1
        // and so on. The processes are therefore added as 100, 800, 500, 200 and so on, without
        // repeats.
        const std::uint64_t upid = 100 * (1 + (k * 7) % 10);
        model.add_process(unique_process_id_t(upid), 0, 1, "p");
        for (const std::uint64_t utid : {upid + 5, upid + 1, upid + 9}) {
            model.add_thread(unique_process_id_t(upid), unique_thread_id_t(utid), 1, false, false, false, "t", 0, 1);
        }
    }
    // Builds the expected text in ascending order. The inner step of 4 gives the offsets 1, 5 and
    // 9, the same three that were added above as 5, 1, 9.
    for (std::uint64_t upid = 100; upid <= 1000; upid += 100) {
        expected += R"(<process uid=")" + std::to_string(upid) + R"(" pid="1" vmUID="0" start="0" end="1" name="p">)";
        for (std::uint64_t utid = upid + 1; utid <= upid + 9; utid += 4) {
            expected += R"(<thread uid=")" + std::to_string(utid) +
                        R"(" tid="1" start="0" end="1" kernel="no" idle="no" name="t"/>)";
        }
        expected += "</process>";
    }
    test::capture_folder_writer_t db;
    write::write_applications_metadata(model, db.root());
    EXPECT_EQ(contents_of(db.root() / "applications.xml"), applications_file(expected));
}

TEST(applications_metadata, reads_back_the_processes_and_shown_threads)
{
    generic_process_model_t model;
    model.add_process(unique_process_id_t(100), 0, 0, "<idle>");
    // Zero is a valid thread id and pid here. Both times are markers, so this thread checks that
    // absent attributes come back as the same markers.
    model.add_thread(unique_process_id_t(100), unique_thread_id_t(0), 0, false, true, false, "swapper", unknown, alive);
    model.add_process(unique_process_id_t(101), 3, 4321, "app \"quoted\"");
    model.add_thread(unique_process_id_t(101), unique_thread_id_t(102), 4321, false, false, false, "main", 10, 50);
    // This thread sets both ends of process 101: -20 is below the other start of 10, and a thread
    // still alive outranks the end of 50. Its empty name is left out of the file and reads back as
    // empty.
    model.add_thread(unique_process_id_t(101), unique_thread_id_t(103), 4322, false, false, false, "", -20, alive);
    // Its times 0 to 1 lie within the range of the shown threads, so dropping it leaves the times
    // of process 101 unchanged.
    model.add_thread(unique_process_id_t(101), unique_thread_id_t(104), 4323, true, false, true, "gone", 0, 1);
    model.add_process(unique_process_id_t(105), 0, std::numeric_limits<std::int32_t>::max(), "max pid");
    // Takes the numbers to their limits: an id that needs all 64 unsigned bits, the lowest tid and
    // start, and an end one below the alive marker, which must still be written as a number.
    model.add_thread(unique_process_id_t(105), unique_thread_id_t(~std::uint64_t{0} - 1), std::numeric_limits<std::int32_t>::min(),
                     true, false, false, "kthread", std::numeric_limits<std::int64_t>::min(), alive - 1);

    test::capture_folder_writer_t db;
    write::write_applications_metadata(model, db.root());
    const generic_process_model_t read_back = read::read_applications_metadata(db.root());

    // Hidden threads are not written, so the model read back lacks them and their times.
    const std::map<std::uint64_t, process_row_t> expected = {
        {100, {0, 0, "<idle>", unknown, alive, {{0, {0, "swapper", unknown, alive, false, true, false}}}}},
        {101,
         {3, 4321, "app \"quoted\"", -20, alive,
          {{102, {4321, "main", 10, 50, false, false, false}}, {103, {4322, "", -20, alive, false, false, false}}}}},
        {105,
         {0, std::numeric_limits<std::int32_t>::max(), "max pid", std::numeric_limits<std::int64_t>::min(), alive - 1,
          {{~std::uint64_t{0} - 1,
            {std::numeric_limits<std::int32_t>::min(), "kthread", std::numeric_limits<std::int64_t>::min(), alive - 1,
             true, false, false}}}}},
    };
    EXPECT_EQ(rows_of(read_back), expected);
}

TEST(applications_metadata, reader_fills_defaults_and_reads_any_boolean_word)
{
    test::capture_folder_writer_t db;
    // Uses forms that the writer does not produce. Ids may be hexadecimal, so 0x10 is 16 and 0x20
    // is 32. The words "1" and " on " count as true and "maybe" as false, while the spaces in a
    // name are kept. A missing tid becomes 0, and the element named other is skipped.
    db.write("applications.xml",
             metadata_file(R"(<applications version="7">)"
                           R"(<process uid="0x10" pid="0x20" vmUID="5" start="1" end="2" name="p">)"
                           R"(<thread uid="17" tid="33" kernel="1" idle=" on "/>)"
                           R"(<thread uid="18" start="-3" end="40" kernel="maybe" name=" t "/>)"
                           R"(<other uid="19"/>)"
                           R"(</process>)"
                           R"(<process/>)"
                           R"(</applications>)"));
    // The start 1 and end 2 given on the process are ignored in favour of its threads: -3 is the
    // only known start, and thread 17 has no end, so the process is alive. A process without
    // threads has both times unknown, its end included.
    const std::map<std::uint64_t, process_row_t> expected = {
        {16,
         {5, 32, "p", -3, alive,
          {{17, {33, "", unknown, alive, true, true, false}}, {18, {0, " t ", -3, 40, false, false, false}}}}},
        {0, {0, 0, "", unknown, unknown, {}}},
    };
    EXPECT_EQ(rows_of(read::read_applications_metadata(db.root())), expected);
}

TEST(applications_metadata, the_written_form_reads_as_the_same_document_in_any_other_form)
{
    // Each body as the writer gives it, and the same body with one space more in its root, which
    // only the document reader takes: both must give the same model.
    struct case_t {
        const char* body;
        std::map<std::uint64_t, process_row_t> expected;
    };
    // The first case covers all five XML entities, the integer limits and each optional attribute
    // left out. The second has both ways to close an empty process. In the last two, 4294967295
    // wraps to a pid of -1 and 2147483648 to the lowest tid, but a start of 9223372036854775808
    // stops at the highest 64-bit value instead of wrapping.
    const case_t cases[] = {
        {R"(<process uid="7" pid="-1" vmUID="3" start="4" end="9" name="a&amp;b&lt;c&gt;d&quot;e&apos;f">)"
         R"(<thread uid="8" tid="-2147483648" start="-9223372036854775808" end="9223372036854775807" kernel="yes" idle="no" name="k"/>)"
         R"(<thread uid="18446744073709551615" tid="2147483647" end="5" kernel="no" idle="yes"/>)"
         R"(<thread uid="9" tid="0" start="6" kernel="no" idle="no" name=" sp&amp;ce "/>)"
         R"(</process>)",
         {{7,
           {3, -1, "a&b<c>d\"e'f", std::numeric_limits<std::int64_t>::min(), alive,
            {{8, {std::numeric_limits<std::int32_t>::min(), "k", std::numeric_limits<std::int64_t>::min(),
                  std::numeric_limits<std::int64_t>::max(), true, false, false}},
             {~std::uint64_t{0}, {std::numeric_limits<std::int32_t>::max(), "", unknown, 5, false, true, false}},
             {9, {0, " sp&ce ", 6, alive, false, false, false}}}}}}},
        {R"(<process uid="1" pid="2" vmUID="0" name="solo"/><process uid="3" pid="4" vmUID="0"></process>)",
         {{1, {0, 2, "solo", unknown, unknown, {}}}, {3, {0, 4, "", unknown, unknown, {}}}}},
        // Numbers the writer never gives, which the document reader reads in its own way.
        {R"(<process uid="1" pid="4294967295" vmUID="0"><thread uid="2" tid="2147483648" kernel="no" idle="no"/></process>)",
         {{1, {0, -1, "", unknown, alive, {{2, {std::numeric_limits<std::int32_t>::min(), "", unknown, alive, false, false, false}}}}}}},
        {R"(<process uid="1" pid="1" vmUID="0"><thread uid="2" tid="1" start="9223372036854775808" kernel="no" idle="no"/></process>)",
         {{1, {0, 1, "", std::numeric_limits<std::int64_t>::max(), alive,
               {{2, {1, "", std::numeric_limits<std::int64_t>::max(), alive, false, false, false}}}}}}},
    };
    for (const case_t& c : cases) {
        for (const char* root : {R"(<applications version="1">)", R"(<applications  version="1">)"}) {
            // A new folder for each pass keeps one form's file from being read for the other.
            test::capture_folder_writer_t db;
            db.write("applications.xml", metadata_file(std::string(root) + c.body + "</applications>"));
            EXPECT_EQ(rows_of(read::read_applications_metadata(db.root())), c.expected) << root << c.body;
        }
    }
}

TEST(applications_metadata, a_missing_file_is_an_empty_model_and_a_broken_one_is_refused)
{
    test::capture_folder_writer_t missing;
    // An absent file is no error, unlike the empty file in the cases below, which is refused as
    // unparsable.
    EXPECT_TRUE(read::read_applications_metadata(missing.root()).get_processes().empty());

    struct case_t {
        const char* contents;  // null: a folder in place of the file
        const char* fault;
    };
    // A document holding just the XML declaration parses, so it fails at the later check for the
    // root element, and so does a root with another name.
    const case_t cases[] = {
        {"", "could not be parsed"},
        {R"(<applications version="1"><process uid="1">)", "could not be parsed"},
        {R"(<?xml version="1.0" encoding="UTF-8"?>)", "holds no applications element"},
        {R"(<processes/>)", "holds no applications element"},
        // Cut short after a process given twice: the file is refused before the model sees it.
        {R"(<?xml version="1.0" encoding="UTF-8"?><applications version="1"><process uid="1" pid="1" vmUID="0">)"
         R"(<thread uid="2" tid="1" kernel="no" idle="no"/></process><process uid="1" pid="1" vmUID="0">)",
         "could not be parsed"},
        {nullptr, "is not a regular file"},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        if (c.contents == nullptr) {
            // The path then exists but cannot be read as a file, so it must not pass for a missing
            // one.
            db.make_directory("applications.xml");
        }
        else {
            db.write("applications.xml", c.contents);
        }
        test::expect_unreadable([&] { read::read_applications_metadata(db.root()); }, db.root() / "applications.xml",
                                c.fault, c.fault);
    }
}

TEST(applications_metadata, ids_the_model_refuses_raise_its_failures)
{
    struct case_t {
        const char* body;
        const char* message;
    };
    // Process and thread ids share one number space. An id may not repeat among processes, within
    // a process or across processes, and a thread may not take the id of a process, whichever of
    // the two comes first.
    const case_t cases[] = {
        {R"(<process uid="1"><thread uid="2"/></process><process uid="1"/>)", "inserted"},
        {R"(<process uid="1"><thread uid="2"/><thread uid="2"/></process>)", "i_inserted"},
        {R"(<process uid="1"><thread uid="2"/></process><process uid="3"><thread uid="2"/></process>)",
         "utid is not unique"},
        {R"(<process uid="1"><thread uid="1"/></process>)", "processes.count(unique_process_id_t(utid)) == 0"},
        {R"(<process uid="1"><thread uid="2"/></process><process uid="2"/>)",
         "utid_to_upid.count(unique_thread_id_t(upid)) == 0"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        db.write("applications.xml", applications_file(c.body));
        try {
            read::read_applications_metadata(db.root());
            // Reached only if the read succeeds. An exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << "read " << c.body;
        }
        catch (const assertion_failure_t& e) {
            // The whole message is compared, so rewording one of the model's checks means changing
            // its case here.
            EXPECT_STREQ(e.what(), c.message) << c.body;
        }
    }
}

}
}
