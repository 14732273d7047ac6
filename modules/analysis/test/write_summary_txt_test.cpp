/*
 * Compares the whole text of summary.txt with a literal, so that section order, sorting, number
 * formats and omitted lines are all pinned at once. The tests pass literal machines, clocks,
 * attributes and metadata to write_summary_txt and read the file back from a capture folder. The
 * date line depends on the time zone, which is process-wide state, so the fixture sets TZ before
 * each test and restores it after.
 */
#include "analysis/write_summary_txt.hpp"

#include "metadata_file_text.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace corvane::analysis {
namespace {

using test::contents_of;

/// Runs the test in UTC, so that the system date line is known, and puts the zone back after.
class write_summary_txt_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied into a string before setenv, since the pointer from getenv may
        // no longer hold it after the environment changes.
        if (const char* tz = std::getenv("TZ")) {
            saved_tz_ = tz;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ; localtime_r, for one, need not look at it
        // again by itself.
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, so the optional
        // keeps them apart and the variable is removed only if it was not there before.
        if (saved_tz_) {
            setenv("TZ", saved_tz_->c_str(), 1);
        }
        else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_tz_;
};

// A CPU without a topology is printed with [null] in place of the bracketed numbers.
db::write::device_cpu_entry_t cpu(std::uint32_t cluster, const char* name, std::uint32_t cpuid,
                                  std::optional<zqcformat::state::cpu_topology_t> topology = std::nullopt)
{
    db::write::device_cpu_entry_t entry;
    entry.cluster = cluster;
    entry.name = name;
    entry.cpuid = cpuid;
    entry.topology = topology;
    return entry;
}

TEST_F(write_summary_txt_test, writes_every_section_of_a_two_machine_capture)
{
    test::capture_folder_writer_t db;
    const db::write::device_machines_t machines = {
        {0, {{1, cpu(1, "Faldron-Wren", 0xd7d20, zqcformat::state::cpu_topology_t{1, 1, 0, 0})}, {0, cpu(0, "Faldron-Finch", 0x1f)}}},
        {1, {{0, cpu(0, "vcpu", 0)}}},
    };
    // 2021-03-04 05:06:07 UTC, a Thursday.
    const target_clock_summary_t clocks{1614834367'123456789, 12'000000001, 3'500000000, 250};
    // Given out of order, yet the text lists machine 0 first and sorts the names. An attribute
    // with an empty value prints its name alone, and the quote inside x's is written as it is,
    // without an escape.
    const machine_attributes_t attributes = {
        {1, {{"os", "linux"}, {"empty", ""}}},
        {0, {{"board", "x's"}}},
    };
    // Each entry is machine, id and value, and the text is sorted by these in turn, so v1 comes
    // before v2. Entries that share an id are all kept. Ids 0 and 1 print as names, while 7 prints
    // as its number.
    const capture_metadata_entries_t metadata = {
        {1, 0, "e1"}, {0, 7, "other"}, {0, 1, "the suite"}, {0, 0, "v2"}, {0, 0, "v1"},
    };
    // Times are in nanoseconds and print as seconds with nine decimals: -1'500000000 becomes
    // -1.500000000, with the sign once, and 250 becomes 0.000000250. The date line drops the
    // fraction of the second.
    write_summary_txt(db.root(), -1'500000000, machines, clocks, attributes, metadata);
    EXPECT_EQ(contents_of(db.root() / "summary.txt"),
              "Capture\n"
              "duration: -1.500000000 s\n"
              "\n"
              "Metadata\n"
              "vm #0 'edition': 'v1'\n"
              "vm #0 'edition': 'v2'\n"
              "vm #0 'suite': 'the suite'\n"
              "vm #0 '7': 'other'\n"
              "vm #1 'edition': 'e1'\n"
              "\n"
              "Target\n"
              "system date: Thu Mar 04 05:06:07 UTC 2021\n"
              "uptime: 12.000000001\n"
              "monotonic delta: 3.500000000\n"
              "clock monotonic start: 0.000000250\n"
              "time of day since Unix epoch: 1614834367123456789 ns\n"
              "VM Attributes: vm #0\n"
              "'board': 'x's'\n"
              "VM Attributes: vm #1\n"
              "'empty'\n"
              "'os': 'linux'\n"
              "Core details:\n"
              "core (cpu):0:0: Faldron-Finch (0x1f) [null]\n"
              "core (cpu):1:1: Faldron-Wren (0xd7d20) [1:1.0.0]\n"
              "core (cpu):0:0: vcpu (0x0) [null]\n");
}

TEST_F(write_summary_txt_test, a_lone_primary_machine_has_capture_attributes_and_no_clocks)
{
    test::capture_folder_writer_t db;
    // The old file is longer than the new text, so any of it left behind by a write without
    // truncation would show up in the comparison.
    db.write("summary.txt", std::string(1000, 'o'));
    // Without clocks the date, uptime and delta lines are left out. When machine 0 is the only
    // one, its header reads Capture Attributes instead of naming a vm.
    write_summary_txt(db.root(), 2'000000000, {}, std::nullopt, {{0, {{"k", "v"}}}}, {});
    EXPECT_EQ(contents_of(db.root() / "summary.txt"),
              "Capture\n"
              "duration: 2.000000000 s\n"
              "\n"
              "Metadata\n"
              "\n"
              "Target\n"
              "Capture Attributes:\n"
              "'k': 'v'\n"
              "Core details:\n");

    // A lone machine other than 0 keeps its own header.
    write_summary_txt(db.root(), 0, {}, target_clock_summary_t{0, 0, 0, std::nullopt}, {{2, {}}}, {});
    // Clocks of zero still print, unlike absent ones; only the monotonic start, which has no value
    // here, loses its line. The empty attribute list of machine 2 still gets a header.
    EXPECT_EQ(contents_of(db.root() / "summary.txt"),
              "Capture\n"
              "duration: 0.000000000 s\n"
              "\n"
              "Metadata\n"
              "\n"
              "Target\n"
              "system date: Thu Jan 01 00:00:00 UTC 1970\n"
              "uptime: 0.000000000\n"
              "monotonic delta: 0.000000000\n"
              "time of day since Unix epoch: 0 ns\n"
              "VM Attributes: vm #2\n"
              "Core details:\n");
}

TEST_F(write_summary_txt_test, an_unwritable_folder_is_no_failure)
{
    test::capture_folder_writer_t db;
    // A summary that cannot be written is dropped without an exception, and the missing folder is
    // not created on the way.
    EXPECT_NO_THROW(write_summary_txt(db.root() / "missing", 1, {}, std::nullopt, {}, {}));
    EXPECT_FALSE(boost::filesystem::exists(db.root() / "missing"));
}

}
}
