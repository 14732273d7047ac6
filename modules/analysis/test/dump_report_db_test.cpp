/*
 * Builds small report databases on disk and compares the whole text that dump_report_db prints for
 * them. Tokens come first, numbered in the order written, then machines and threads in ascending
 * order with their records. Records go through a keyed stream map, with a directory per machine
 * and a stream per thread, and the database has to be finished or closed before the dump reads it.
 * The report kind chooses between backtrace and SPE samples.
 */
#include "analysis/report/dump_report_db.hpp"

#include "analysis/profile/report_sample_record.hpp"
#include "analysis/profile/report_spe_record.hpp"
#include "analysis/report/write_metadata_token.hpp"

#include "metadata_token_db.hpp"

#include "db/codec/l1_index_entry.hpp"
#include "db/write/db_keyed_stream_map.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

namespace corvane::analysis::report {
namespace {

using profile::backtrace_column_uid_t;
using profile::global_symbol_uid_t;

/// Writes the samples of one thread into the machine's directory, as the report task does.
void write_thread(corvane::db::write::db_keyed_stream_map_t<report_db_write_root_t>& machines,
                  std::uint64_t machine,
                  std::uint64_t thread,
                  const std::vector<std::pair<std::int64_t, profile::report_sample_t>>& samples)
{
    // The machine's directory is made on first use. The writer lives until the function returns,
    // so a call writes one thread's whole stream.
    auto writer = machines.get_or_create(machine).create_stream<corvane::db::l1_value_index_entry_t>(thread);
    std::uint64_t sequence = 0;
    for (const auto& [time, s] : samples) {
        // The bound is worked out from the frame and pair counts before the lambda encodes into
        // the buffer. The last argument is the key of the first frame, so a sample needs at least
        // one frame: front() on an empty vector is undefined.
        writer.write_record(
            time, sequence++, profile::report_sample_record_bound(s.frames.size(), s.pairs.size()),
            [&](std::span<std::byte> out) {
                return profile::encode_report_sample(out, s.source, s.classification, s.frames, s.pairs);
            },
            static_cast<std::uint64_t>(s.frames.front().key));
    }
}

TEST(dump_report_db, prints_tokens_then_each_machine_and_thread_with_its_samples_in_order)
{
    test::metadata_token_db_t db;
    {
        // Scoped so that the map is destroyed before the tokens are written and the database is
        // finished.
        corvane::db::write::db_keyed_stream_map_t<report_db_write_root_t> machines(db.write_root(), db.directory().id());
        // Source is fixed at 0, hence source=0 in all the expected lines.
        const auto sample = [](std::uint32_t classification, std::vector<profile::report_frame_t> frames,
                               std::vector<profile::report_column_value_t> pairs) {
            return profile::report_sample_t{0, classification, std::move(frames), std::move(pairs)};
        };
        // Threads and machines are written out of order; the dump lists them ascending.
        write_thread(machines, 1, 40, {{5, sample(3, {{global_symbol_uid_t(2), 0}}, {{backtrace_column_uid_t(3), 1}})}});
        // The second sample has an unknown symbol, whose key prints as 0 while the address is
        // kept: 0:0xdead.
        write_thread(machines, 0, 12,
                     {{100, sample(0, {{global_symbol_uid_t(1), 0x10}, {global_symbol_uid_t(2), 0x4}},
                                   {{backtrace_column_uid_t(0), 1}, {backtrace_column_uid_t(2), 500}})},
                      {250, sample(2, {{global_symbol_uid_t::unknown, 0xdead}}, {{backtrace_column_uid_t(1), 7}})}});
        // The time is signed and must print as -1. A sample without pairs still prints the bare
        // pairs= label.
        write_thread(machines, 0, 3, {{-1, sample(1, {{global_symbol_uid_t(1), 0}}, {})}});
    }
    // Token numbers follow the order of these calls, not the uids: the counter column has uid 2
    // but is token 4.
    write_metadata_token(db.directory(), kernel_symbol_token_t{global_symbol_uid_t(1), 0, "", "start_kernel"});
    // Quotes in the image name and a line feed in the entry name check the escaping: they print as
    // \" and \x0a, which keeps the token on one line.
    write_metadata_token(db.directory(),
                         image_symbol_token_t{global_symbol_uid_t(2), global_symbol_uid_t(1), images::image_instance_uid_t(3),
                                              images::symbol_uid_t(4), images::inlined_subroutine_uid_t(5), "a \"b\"",
                                              "x\n", 0x33});
    write_metadata_token(db.directory(), column_token_t{backtrace_column_uid_t(0), "Periodic Samples", "Periodic Samples"});
    write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(3), 0});
    write_metadata_token(db.directory(), counter_column_token_t{backtrace_column_uid_t(2), "Counters", "Key #9", 0x41, 0x11});
    write_metadata_token(db.directory(), unknown_image_symbol_token_t{global_symbol_uid_t(6)});
    // The dump has no name for kind 9, so it prints the kind and length and carries on.
    db.write_raw(9, {1, 2, 3});
    // Comes after the last token and before the dump, which reads the finished files.
    db.finish();

    std::ostringstream out;
    dump_report_db(db.scratch.path(), report_kind_t::backtrace, out);
    EXPECT_EQ(out.str(),
              "token 0 kernel_symbol uid=1 vm=0 module=\"\" name=\"start_kernel\"\n"
              "token 1 image_symbol uid=2 inlined_into=1 image=3 symbol=4 inlined=5 image_name=\"a \\\"b\\\"\" "
              "entry_name=\"x\\x0a\" hash=0x33\n"
              "token 2 column uid=0 group=\"Periodic Samples\" title=\"Periodic Samples\"\n"
              "token 3 metric_counter uid=3 key=0\n"
              "token 4 counter_column uid=2 group=\"Counters\" title=\"Key #9\" cpu_id=0x41 value=0x11\n"
              "token 5 unknown_image_symbol uid=6\n"
              "token 6 kind=9 length=3\n"
              "machine 0\n"
              "  thread 3\n"
              "    time=-1 source=0 class=1 frames=1:0x0 pairs=\n"
              "  thread 12\n"
              "    time=100 source=0 class=0 frames=1:0x10,2:0x4 pairs=0:1,2:500\n"
              "    time=250 source=0 class=2 frames=0:0xdead pairs=1:7\n"
              "machine 1\n"
              "  thread 40\n"
              "    time=5 source=0 class=3 frames=2:0x0 pairs=3:1\n");
}

TEST(dump_report_db, prints_the_spe_records_of_an_spe_database)
{
    // With 1 the samples are found by the SPE dump and not by the backtrace dump, as the last
    // check shows.
    test::metadata_token_db_t db(1);
    {
        corvane::db::write::db_keyed_stream_map_t<report_db_write_root_t> machines(db.write_root(), db.directory().id());
        auto writer = machines.get_or_create(0).create_stream<corvane::db::l1_value_index_entry_t>(7);
        // In order: top byte, counters, events, data source, class, subclass, presence, time
        // delta. The branch below has no counters and no delta, which print as an empty list and
        // as "none".
        const profile::spe_sample_values_t load{0x80, {{0, 40}, {1, 10}}, 0x4006, 8, 1, 4, 7, 1000};
        const profile::spe_sample_values_t branch{0, {}, 0x80, 0, 2, 0, 4, std::nullopt};
        struct record_t {
            std::int64_t time;
            profile::report_frame_t frame;
            // A reference, so load and branch have to outlive the loop; they are declared before
            // it in the same scope.
            const profile::spe_sample_values_t& values;
        };
        for (const record_t& r : {record_t{100, {global_symbol_uid_t(1), 0x10}, load},
                                  record_t{200, {global_symbol_uid_t::unknown, 0x1234}, branch}}) {
            // Both counters and delta add to the record's size, so the bound needs both. The two
            // records share sequence 0 and differ in time.
            writer.write_record(
                r.time, 0, profile::report_spe_record_bound(r.values.counters.size(), r.values.time_delta.has_value()),
                [&](std::span<std::byte> out) { return profile::encode_report_spe_record(out, 3, r.frame, r.values); },
                static_cast<std::uint64_t>(r.frame.key));
        }
    }
    write_metadata_token(db.directory(), kernel_symbol_token_t{global_symbol_uid_t(1), 0, "", "start_kernel"});
    db.finish();

    std::ostringstream out;
    dump_report_db(db.scratch.path(), report_kind_t::spe, out);
    EXPECT_EQ(out.str(),
              "token 0 kernel_symbol uid=1 vm=0 module=\"\" name=\"start_kernel\"\n"
              "machine 0\n"
              "  thread 7\n"
              "    time=100 source=3 frame=1:0x10 top=0x80 counters=0:40,1:10 events=0x4006 data_source=8 class=1 "
              "subclass=0x4 presence=0x7 delta=1000\n"
              "    time=200 source=3 frame=0:0x1234 top=0x0 counters= events=0x80 data_source=0 class=2 "
              "subclass=0x0 presence=0x4 delta=none\n");

    // The backtrace report's samples directory is another one.
    std::ostringstream backtraces;
    dump_report_db(db.scratch.path(), report_kind_t::backtrace, backtraces);
    EXPECT_EQ(backtraces.str(), "no samples\n");
}

TEST(dump_report_db, a_database_without_samples_says_so_and_an_empty_samples_directory_prints_nothing)
{
    test::scratch_directory_t scratch;
    {
        // Closed at once, so the root holds no samples directory at all. The data stream goes
        // first, the index stream second.
        report_db_write_root_t root(boost::nowide::ofstream((scratch / "data.db").string(), std::ios::binary | std::ios::trunc),
                                    boost::nowide::ofstream((scratch / "index.db").string(), std::ios::binary | std::ios::trunc));
        root.close();
    }
    std::ostringstream none;
    dump_report_db(scratch.path(), report_kind_t::backtrace, none);
    EXPECT_EQ(none.str(), "no samples\n");

    // Here the samples directory exists but has no machines. Empty output, as opposed to "no
    // samples", keeps the two cases apart.
    test::metadata_token_db_t db;
    db.finish();
    std::ostringstream empty;
    dump_report_db(db.scratch.path(), report_kind_t::backtrace, empty);
    EXPECT_EQ(empty.str(), "");
}

}
}
