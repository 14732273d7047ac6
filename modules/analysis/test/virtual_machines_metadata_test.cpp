/*
 * Checks how the times of virtual machines are written to virtual-machines.xml and read back. The
 * writer stores absolute start and end times made from an offset, a delta and a duration, and the
 * reader turns them back into offsets and durations. Some tests compare the file's text, some make
 * the round trip, and others feed handmade XML to the reader. Broken time rules show as assertion
 * failures on both sides, while a file that cannot be read is refused with its path and a fault.
 */
#include "analysis/db/read/virtual_machines_metadata_reader.hpp"
#include "analysis/db/write/application_mode.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "expect_unreadable.hpp"
#include "metadata_file_text.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <limits>
#include <map>
#include <string>

namespace corvane::analysis::db {
namespace {

using test::contents_of;
using test::metadata_file;

// The start is the start offset plus the earliest monotonic delta, 50 + 100 = 150, and the end
// adds the duration, 1150. A negative duration marks the frame as not valid. monotonic_start is
// left out when it is not known, but written when it is a known 0, as the last case shows.
TEST(virtual_machines_metadata, writes_the_primary_machine_in_attribute_order)
{
    struct case_t {
        write::timesync_info_t timesync;
        bool appmode;
        const char* vm_element;
    };
    const case_t cases[] = {
        {{100, 50, 1000, std::nullopt}, false,
         R"(<vm uid="0" base="0" start="150" end="1150" earliest_monotonic_delta="100"/>)"},
        {{100, 50, 1000, 500}, true,
         R"(<vm uid="0" appmode="yes" base="0" start="150" end="1150" earliest_monotonic_delta="100" monotonic_start="500"/>)"},
        // No valid time frame: zeros throughout, even where the summary says otherwise.
        {{-5, 50, -1, std::nullopt}, false,
         R"(<vm uid="0" base="0" start="0" end="0" earliest_monotonic_delta="0" monotonic_start="0"/>)"},
        {{0, std::numeric_limits<std::uint64_t>::max(), 0, 0}, false,
         R"(<vm uid="0" base="0" start="18446744073709551615" end="18446744073709551615" earliest_monotonic_delta="0" monotonic_start="0"/>)"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        write::write_virtual_machines_metadata(c.timesync, c.appmode, db.root());
        EXPECT_EQ(contents_of(db.root() / "virtual-machines.xml"),
                  metadata_file(std::string("<virtual-machines>") + c.vm_element + "</virtual-machines>"));
    }
}

// Reading undoes the sums: 150 - 100 gives the offset 50, 1150 - 150 the duration 1000, and a
// monotonic start of 500 becomes 450 after the offset. In the wrapping case 10 - 50 is 2^64 - 40,
// the largest value less 39. An absent monotonic start reads as 0. A negative duration loses the
// times but keeps the application mode.
TEST(virtual_machines_metadata, reads_back_offsets_and_durations)
{
    struct case_t {
        write::timesync_info_t timesync;
        bool appmode;
        virtual_machine_metadata_t expected;
    };
    const case_t cases[] = {
        {{100, 50, 1000, std::nullopt}, false, {0, 0, 50, 100, 1000, false, 0}},
        {{100, 50, 1000, 500}, true, {0, 0, 50, 100, 1000, true, 450}},
        // A monotonic start before the start offset wraps around.
        {{0, 50, 7, 10}, false, {0, 0, 50, 0, 7, false, std::numeric_limits<std::uint64_t>::max() - 39}},
        {{-1, 0, -1, std::nullopt}, true, {0, 0, 0, 0, 0, true, 0}},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        write::write_virtual_machines_metadata(c.timesync, c.appmode, db.root());
        const auto machines = read::read_virtual_machines_metadata(db.root());
        ASSERT_EQ(machines.size(), 1u);
        EXPECT_EQ(machines.at(0), c.expected) << c.timesync.start_offset << " " << c.timesync.duration;
    }
}

TEST(virtual_machines_metadata, writer_refuses_inconsistent_times_and_writes_nothing)
{
    struct case_t {
        write::timesync_info_t timesync;
        const char* message;
    };
    // In the first case the duration is valid, so the negative delta is checked rather than
    // replaced by zeros. In the second the start is the largest value itself, and adding the
    // duration of 1 makes the end 0.
    const case_t cases[] = {
        {{-1, 0, 10, std::nullopt}, "timesync_info.earliest_monotonic_delta >= delta_timestamp_t::zero"},
        // An end past the largest time wraps to before the start.
        {{1, std::numeric_limits<std::uint64_t>::max() - 1, 1, std::nullopt}, "start <= end"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        try {
            write::write_virtual_machines_metadata(c.timesync, false, db.root());
            ADD_FAILURE() << "wrote " << c.message;
        }
        catch (const assertion_failure_t& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The checks have to pass before the file is made, so a refused write leaves nothing for a
        // reader to find.
        EXPECT_FALSE(boost::filesystem::exists(db.root() / "virtual-machines.xml"));
    }
}

// Calls the element writer directly, without the function that derives the times, so the checks
// must hold for any caller. The parent element has to belong to a document, from which new
// elements are made.
TEST(virtual_machines_metadata, vm_element_checks_its_own_times)
{
    struct case_t {
        std::int64_t earliest_monotonic_delta;
        std::uint64_t start;
        std::uint64_t end;
        const char* message;
    };
    const case_t cases[] = {
        {-1, 0, 0, "earliest_monotonic_delta >= delta_timestamp_t::zero"},
        {0, 10, 9, "start <= end"},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        auto* root = document.NewElement("virtual-machines");
        document.InsertEndChild(root);
        try {
            write::write_vm_element(*root, c.earliest_monotonic_delta, c.start, c.end, 0, false, false);
            ADD_FAILURE() << "wrote " << c.message;
        }
        catch (const assertion_failure_t& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A nonempty map means that some machine is in application mode. The primary one, key 0, counts
// only when it is the sole entry: with 0 and 3 together the answer is false, just as with 3 alone.
TEST(virtual_machines_metadata, application_mode_of_the_primary_machine)
{
    struct case_t {
        std::map<std::uint64_t, int> entries;
        bool any;
        bool primary;
    };
    const case_t cases[] = {
        {{}, false, false},
        {{{0, 1}}, true, true},
        {{{0, 1}, {3, 1}}, true, false},
        {{{3, 1}}, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write::has_application_mode(c.entries), c.any) << c.entries.size();
        EXPECT_EQ(write::primary_machine_in_application_mode(c.entries), c.primary) << c.entries.size();
    }
}

// The first machine reads 0x20 as 32, so its offset is 32 - 2 = 30 and its duration 40 - 32 = 8.
// Its unreadable monotonic start counts as absent and gives 0, not a wrapped 0 - 30. The element
// named other is skipped, and the last machine falls back to uid 0 and zero times.
TEST(virtual_machines_metadata, reader_fills_defaults_and_accepts_many_machines)
{
    test::capture_folder_writer_t db;
    db.write("virtual-machines.xml",
             metadata_file(R"(<virtual-machines>)"
                           R"(<vm uid="0x10" appmode=" TRUE " base="7" start="0x20" end="40" earliest_monotonic_delta="2" monotonic_start="soon"/>)"
                           R"(<other uid="99"/>)"
                           R"(<vm uid="3" start="5" end="5" monotonic_start="5"/>)"
                           R"(<vm start="later"/>)"
                           R"(</virtual-machines>)"));
    const auto machines = read::read_virtual_machines_metadata(db.root());
    const virtual_machine_metadata_map_t expected = {
        {16, {16, 7, 30, 2, 8, true, 0}},
        {3, {3, 0, 5, 0, 0, false, 0}},
        {0, {0, 0, 0, 0, 0, false, 0}},
    };
    EXPECT_EQ(machines, expected);
}

// No file and a root without machines both give an empty map, whereas a file that is present but
// cannot be used must raise an error, so that damage is not taken for a capture without machines.
TEST(virtual_machines_metadata, a_missing_or_empty_file_is_no_machine_and_a_broken_one_is_refused)
{
    test::capture_folder_writer_t missing;
    EXPECT_TRUE(read::read_virtual_machines_metadata(missing.root()).empty());
    missing.write("virtual-machines.xml", R"(<virtual-machines/>)");
    EXPECT_TRUE(read::read_virtual_machines_metadata(missing.root()).empty());

    struct case_t {
        // The table uses null for a folder, since an empty string already stands for an empty
        // file.
        const char* contents;  // null: a folder in place of the file
        const char* fault;
    };
    const case_t cases[] = {
        {"", "could not be parsed"},
        {"<virtual-machines><vm uid=\"0\"", "could not be parsed"},
        {R"(<machines><vm uid="0"/></machines>)", "holds no virtual-machines element"},
        {nullptr, "is not a regular file"},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        if (c.contents == nullptr) {
            db.make_directory("virtual-machines.xml");
        }
        else {
            db.write("virtual-machines.xml", c.contents);
        }
        test::expect_unreadable([&] { read::read_virtual_machines_metadata(db.root()); },
                                db.root() / "virtual-machines.xml", c.fault, c.fault);
    }
}

// The rules keep later subtraction from wrapping: an end of 9 less a start of 10, or a start of 10
// less a delta of 11, would give a huge unsigned number. Machines are keyed by uid, so a second
// uid 0 is refused instead of replacing or hiding the first.
TEST(virtual_machines_metadata, reader_refuses_inconsistent_machines)
{
    struct case_t {
        const char* vm_elements;
        const char* message;
    };
    const case_t cases[] = {
        {R"(<vm uid="0" start="10" end="9"/>)", "start <= end"},
        {R"(<vm uid="0" start="10" end="20" earliest_monotonic_delta="11"/>)", "start >= earliest_monotonic_delta"},
        {R"(<vm uid="0"/><vm uid="0" start="1" end="2"/>)", "inserted"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        db.write("virtual-machines.xml",
                 metadata_file(std::string("<virtual-machines>") + c.vm_elements + "</virtual-machines>"));
        try {
            read::read_virtual_machines_metadata(db.root());
            ADD_FAILURE() << "read " << c.vm_elements;
        }
        catch (const assertion_failure_t& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}
}
