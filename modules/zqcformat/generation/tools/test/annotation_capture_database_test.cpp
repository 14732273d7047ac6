// The annotation capture through generation, as `trelvis-capturetool streams` shows it: texts,
// names, bookmarks and the image under key 4, counter values under key 7 with their definitions
// in counters.xml, activities under key 0, the timeline under key 6 and the warning of the channel
// that breaks off; and the same database whatever frames the channels came in.

#include "streams_lines.hpp"

#include "test_support/capture/annotation_capture_writer.hpp"
#include "test_support/capture/annotation_stream_writer.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {
namespace {

using namespace db_streams;

using a = annotation_capture_t;

class annotation_capture_database : public testing::Test {
protected:
    void SetUp() override
    {
        a::write(scratch.path());
        ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
        lines = streams(scratch.path());
    }

    /// "<time> <kind> <field>=<value>..." of the records under a key, the fields in the order given.
    std::vector<std::string> records(std::uint64_t key, const std::vector<std::string>& fields) const
    {
        std::vector<std::string> result;
        for (const line_t& l : lines) {
            if (l.key != key || l.kind == "warning") {
                continue;
            }
            std::string text = std::to_string(l.time) + " " + l.kind;
            for (const std::string& f : fields) {
                if (l.fields.count(f) != 0) {
                    text += " " + f + "=" + l[f];
                }
            }
            result.push_back(text);
        }
        return result;
    }

    scratch_directory_t scratch;
    std::vector<line_t> lines;
};

TEST_F(annotation_capture_database, texts_names_bookmarks_and_the_image_are_annotations_of_their_threads)
{
    const auto texts = records(4, {"utid", "group", "channel", "colour", "name", "text", "image"});
    const std::string image = "89504e470d0a1a0a0000000d49484452";
    ASSERT_EQ(a::image_bytes().size() * 2, image.size());
    const auto app = of_kind(lines, 4, "group_name").at(0)["utid"];
    // The other thread's text before its channel broke off; nothing after.
    const auto other = of_kind(lines, 4, "text").at(0)["utid"];
    EXPECT_NE(app, other);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "0 group_name utid=" + app + " group=1 name=Rendering",
                         "5 text utid=" + other + " channel=5 colour=0xFFD0D0D0 text=before",
                         "10 channel_name utid=" + app + " group=1 channel=2 name=Draw calls",
                         "20 text utid=" + app + " channel=2 colour=0xFFD0D0D0 text=draw",
                         "30 text utid=" + app + " channel=2 colour=0xFF112233 text=present",
                         "40 bookmark utid=" + app + " colour=0xFFD0D0D0 text=frame start",
                         "50 bookmark utid=" + app + " colour=0xFFFF0000 text=frame end",
                         "60 visual utid=" + app + " image=" + image,
                     }));

    const auto warnings = of_kind(lines, 0, "warning");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["title"] + "|" + warnings[0]["category"] + "|" + warnings[0]["severity"] + "|" +
                  warnings[0]["text"],
              "Annotation Error|annotate|high|Invalid data in annotation stream");
}

TEST_F(annotation_capture_database, counter_values_and_activities_use_the_channels_first_definitions)
{
    EXPECT_EQ(records(7, {"value"}), (std::vector<std::string>{"100 counter value=40", "200 counter value=80"}));
    EXPECT_EQ(records(0, {"slot", "activity"}),
              (std::vector<std::string>{"110 activity slot=1 activity=0", "160 activity_stop slot=0"}));

    // The second definition of key 7 ("Ignored", divisor 1) changes nothing.
    const std::string counters = contents_of(scratch.path() / "db" / "counters.xml");
    EXPECT_NE(counters.find("<userspace_annotation_counter title=\"Frame time\" name=\"Frame time\" description=\"Time "
                            "spent on a frame\" units=\"ms\" devtype_basic=\"system-wide\" multiplier=\"0.25\" "
                            "class=\"absolute\""),
              std::string::npos)
        << counters;
    EXPECT_EQ(counters.find("Ignored"), std::string::npos);
    EXPECT_NE(counters.find("<vm vm=\"0\" key=\"7\""), std::string::npos);
    EXPECT_NE(counters.find("title=\"Render state\" name=\"Render state\" devtype_basic=\"system-wide\" "
                            "class=\"activity\""),
              std::string::npos);
    EXPECT_NE(counters.find("activity1=\"Idle\" activity_color1=\"0xff808080\" activity2=\"Busy\" "
                            "activity_color2=\"0xffff8000\"><vm vm=\"0\" key=\"8\""),
              std::string::npos);
}

TEST_F(annotation_capture_database, the_timeline_holds_the_view_its_tracks_and_the_jobs_with_their_dependencies)
{
    // The index replays the definitions ahead of the timed messages, so each is at -1, the latest
    // time of the channel when it is replayed.
    EXPECT_EQ(records(6, {"view_uid", "track_uid", "parent_track_uid", "job_uid", "duration", "colour", "value",
                          "dependencies", "name"}),
              (std::vector<std::string>{
                  "-1 track_definition track_uid=1 parent_track_uid=4294967295 name=Frames",
                  "-1 view_definition view_uid=77 name=Annotated",
                  "-1 track_definition track_uid=2 parent_track_uid=1 name=Render",
                  "300 job track_uid=2 job_uid=1 duration=50 colour=0xFF00FF00 value=4294967295 dependencies=[] name=draw",
                  "360 job track_uid=2 job_uid=2 duration=20 colour=0xFF00FF00 value=1 dependencies=[1] name=blit",
                  "400 job_start track_uid=2 job_uid=3 colour=0xFF0000FF name=present",
                  "410 job_dependencies job_uid=3 value=2 dependencies=[1]",
                  "450 job_stop job_uid=3",
              }));
    // One stream of the view and the application thread holds the definitions, another its jobs.
    EXPECT_EQ(of_kind(lines, 6, "view_definition").at(0).path.substr(0, 4), of_kind(lines, 6, "job").at(0).path.substr(0, 4));
}

TEST(annotation_capture_frames, give_a_byte_identical_database_cut_at_every_byte_and_at_random_places)
{
    // Both channels are cut at once, the broken one at its own positions.
    const auto channel = cut_sets(a::channel_stream().size());
    const auto broken = cut_sets(a::broken_channel_stream().size());
    const auto write = [&](std::size_t set) {
        return [&, set](const boost::filesystem::path& root, const std::vector<std::size_t>& cuts) {
            a::write(root, cuts, set == channel.size() ? std::vector<std::size_t>{} : broken[set]);
        };
    };
    const generated_t whole = generated(write(channel.size()), {});
    ASSERT_EQ(whole.files.count("data.db"), 1u);
    for (std::size_t i = 0; i < channel.size(); ++i) {
        SCOPED_TRACE(std::to_string(channel[i].size()) + " and " + std::to_string(broken[i].size()) + " cuts");
        const generated_t cut = generated(write(i), channel[i]);
        EXPECT_EQ(cut.records, whole.records);
        EXPECT_TRUE(cut.files == whole.files);
    }
}

TEST(annotation_capture_damage, a_short_body_ends_generation_with_the_channels_error_and_leaves_no_database)
{
    struct case_t {
        std::string name;
        std::string first_line;
        std::string bytes;
        std::string message;
    };
    // A job stop that holds only its two uids, and a number of eleven bytes.
    const std::vector<case_t> cases = {
        {"short", "ANNOTATE 2", annotation_stream_writer_t(2, a::app_thread, a::app_process)
                      .message(16, annotation_body_t().sleb(1).sleb(2))
                      .bytes(),
         "Invalid encoding in annotation data: Input too short"},
        {"over-long", "ANNOTATE 4", annotation_stream_writer_t(4, a::app_thread, a::app_process)
                          .message(6, annotation_body_t().overlong_sleb().raw("\x01"))
                          .bytes(),
         "Invalid encoding in annotation data: Invalid byte sequence in packed-int field"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory_t scratch;
        a::write_channel(scratch.path(), channel_stream(c.first_line, c.bytes));
        try {
            generate(scratch.path());
            ADD_FAILURE() << "generated";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_FALSE(boost::filesystem::exists(scratch.path() / "db"));
    }
}

}
}
