/*
 * Checks the timeline writer from its calls down to the stored bytes. Each pair of view and
 * process gets a directory with one stream for definitions and one for jobs, and a reader opened
 * on the closed database compares keys, encoded bytes and directory ids. A second test compares
 * the size reserved for each kind of record with what the encoder needs, since a reservation that
 * is too small makes encoding throw.
 */
#include "analysis/db/write/db_cam_event_streams.hpp"

#include "test_support/capture_db_reader.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using bytes_t = std::vector<std::byte>;

// Lets expected bytes be written as plain numbers and characters such as 'v', which do not convert
// to std::byte implicitly.
bytes_t bytes(std::initializer_list<int> values)
{
    bytes_t result;
    for (const int value : values) {
        result.push_back(static_cast<std::byte>(value));
    }
    return result;
}

// Owns a copy of a stored record, so that whole lists can be compared with ==. key0 takes the
// record's time and key1 its sequence number.
struct record_t {
    std::int64_t key0;
    std::uint64_t key1;
    bytes_t bytes;

    friend bool operator==(const record_t&, const record_t&) = default;
};

// Keeps the reader's order, so a comparison also checks how the records are sorted. The index
// picks the pair, counted from 1 in order of first use; stream 0 holds definitions and stream 1
// jobs.
std::vector<record_t> records_of(const test::capture_db_reader_t& reader, std::uint64_t index, std::uint64_t stream)
{
    std::vector<record_t> result;
    for (const auto& record : reader.timeline_records(index, stream)) {
        result.push_back({record.time, record.sequence, record.bytes});
    }
    return result;
}

constexpr std::uint64_t no_process = std::numeric_limits<std::uint64_t>::max();
// 300 does not fit in seven bits and takes two bytes: the low seven bits 0x2c plus the
// continuation bit give 0xac, and the rest is 0x02. 21 fits in one.
const std::uint32_t job_dependencies[] = {21, 300};

TEST(db_cam_event_streams, writes_each_view_and_process_pair_into_its_own_definition_and_job_streams)
{
    test::scratch_directory_t db;
    {
        std::unique_ptr<capture_db_root_t> root = create_capture_db_root(db.path());
        {
            // Lives in its own scope because it works on the root and must be gone before the root
            // is closed.
            db_cam_event_streams_t timeline(*root);
            // A job may arrive before the definition of its view: this call alone sets up the
            // pair.
            timeline.write_job_record(1000, 3, 2, timeline_job_record_t{21, 11, 500, 0xff, 9, {}, "j", ""});
            timeline.write_definition(3, 2, timeline_view_definition_record_t{3, 2, "v"});
            // Earlier than the job already written: the block is sorted by start time.
            timeline.write_job_record(800, 3, 2, timeline_job_start_record_t{22, 11, 7, "s", "l"});
            // Between the other calls on purpose: it must neither land in the streams of process 2
            // nor use up one of their sequence numbers.
            timeline.write_job_record(1300, 3, no_process, timeline_job_stop_record_t{22});
            timeline.write_definition(3, 2, timeline_track_definition_record_t{11, 10, "t"});
            timeline.write_job_record(1400, 3, 2, timeline_job_dependencies_record_t{22, 4, job_dependencies});
        }
        root->close();
    }
    const test::capture_db_reader_t reader(db.path());
    // Definitions are stored at time -1, so the sequence number alone keeps them in call order. It
    // counts separately from the job stream, which also starts at 0.
    EXPECT_EQ(records_of(reader, 1, 0), (std::vector<record_t>{
                                            {-1, 0, bytes({0, 3, 2, 1, 'v'})},
                                            {-1, 1, bytes({1, 11, 10, 1, 't'})},
                                        }));
    // Sequence numbers follow the calls, so the record at 800 carries 1 although it sorts first.
    // Strings and arrays have their length in front, and 500 is stored as 0xf4, 0x03.
    EXPECT_EQ(records_of(reader, 1, 1), (std::vector<record_t>{
                                            {800, 1, bytes({3, 22, 11, 7, 1, 's', 1, 'l'})},
                                            // No dependencies: a count of 0 and no values.
                                            {1000, 0, bytes({2, 21, 11, 0xf4, 0x03, 0xff, 0x01, 9, 0, 1, 'j', 0})},
                                            {1400, 2, bytes({5, 22, 4, 2, 21, 0xac, 0x02})},
                                        }));
    // The same view without a process is another pair; its job stop takes two bytes.
    EXPECT_EQ(records_of(reader, 2, 1), (std::vector<record_t>{{1300, 0, bytes({4, 22})}}));
    EXPECT_TRUE(records_of(reader, 2, 0).empty());

    // Directory 6 and its machine directory come first; the first record of a pair creates its
    // directory and then its two streams, with consecutive ids.
    const auto& root = reader.root();
    const std::uint64_t timeline = root.find_child(db_root_type_key_t::timeline);
    const std::uint64_t machine = root.find_child(timeline, 0);
    EXPECT_EQ(timeline, 2u);
    EXPECT_EQ(machine, 3u);
    EXPECT_EQ(root.find_child(machine, 1), 4u);
    EXPECT_EQ(corvane::db::read::find_child(root.stream_map(), 4, 0), 5u);
    EXPECT_EQ(corvane::db::read::find_child(root.stream_map(), 4, 1), 6u);
    // The second pair gets 7 because the streams of the first pair have taken 5 and 6.
    EXPECT_EQ(root.find_child(machine, 2), 7u);
}

TEST(timeline_record, reserves_the_largest_size_of_each_record_and_the_largest_values_fit_it)
{
    constexpr std::uint32_t u32 = std::numeric_limits<std::uint32_t>::max();
    // The smallest value sets the sign bit, which lies in the tenth group of seven bits, so it
    // needs all ten bytes.
    constexpr std::int64_t i64 = std::numeric_limits<std::int64_t>::min();
    const std::uint32_t three[] = {u32, u32, u32};
    struct case_t {
        timeline_record_t record;
        std::size_t size;
    };
    // A size is one tag byte, five bytes for each 32-bit value and ten for each 64-bit value,
    // string length or count, plus the text. The view gives 1 + 5 + 10 + 10 = 26 and 4 for its
    // name; three dependencies add 15 to the 61 of a job.
    const std::vector<case_t> cases = {
        {timeline_view_definition_record_t{u32, no_process - 1, "name"}, 26 + 4},
        {timeline_track_definition_record_t{u32, u32, "ab"}, 21 + 2},
        {timeline_job_record_t{u32, u32, i64, u32, u32, {}, "n", "lab"}, 61 + 4},
        {timeline_job_record_t{u32, u32, i64, u32, u32, three, "", ""}, 66 + 5 * 2},
        {timeline_job_start_record_t{u32, u32, u32, "n", "l"}, 36 + 2},
        {timeline_job_stop_record_t{u32}, 6},
        {timeline_job_stop_record_t{63}, 6},
        {timeline_job_dependencies_record_t{u32, u32, {}}, 21},
        {timeline_job_dependencies_record_t{u32, u32, three}, 21 + 15},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(max_timeline_record_size(c.record), c.size) << c.record.index();
        // The buffer has exactly the reserved size, so an encoder that needs more throws. Small
        // values such as the id 63 may leave its end unused.
        std::vector<std::byte> out(c.size);
        EXPECT_NO_THROW(encode_timeline_record(out, c.record)) << c.record.index();
    }
    // A reservation one byte short of a record is the codec's short write.
    std::vector<std::byte> short_of_one(1);
    // The tag fills the only byte and leaves no room for the id.
    EXPECT_ANY_THROW(encode_timeline_record(short_of_one, timeline_job_stop_record_t{64}));
}

}
}
