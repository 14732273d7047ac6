/*
 * Checks which views and tracks the hierarchy manager defines, in which order, and which uids it
 * returns. A recording consumer writes each definition as a line of text, and the tests compare
 * those lines with the expected ones. The expected uids come from one running count: a new device,
 * PID and context take one each, and a context then sets aside seven for its shared streams. A
 * queue without a shared stream takes the next free uid after those.
 */
#include "data-source/perfetto/renderstages/cam_hierarchy_manager.hpp"

#include "test_support/assertion_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::ds::perfetto::renderstages {
namespace {

/// One line per definition: "view <uid> <name>" or "track <parent> <uid> <name>" (parent -1 for
/// the top of the view).
class recording_consumer_t final : public renderstage_cam_track_event_consumer_t {
public:
    void define_view(std::uint32_t view_uid, const std::string& name) override
    {
        lines.push_back("view " + std::to_string(view_uid) + " " + name);
    }

    void define_track(std::uint32_t view_uid, std::uint32_t parent_uid, std::uint32_t track_uid,
                      const std::string& name) override
    {
        // The view is checked here and left out of the line, so a track defined in another view
        // fails in whichever test caused it.
        EXPECT_EQ(view_uid, vosk_timeline_view_uid);
        const std::string parent = parent_uid == no_cam_uid ? "-1" : std::to_string(parent_uid);
        lines.push_back("track " + parent + " " + std::to_string(track_uid) + " " + name);
    }

    // Kept in call order, which lets the tests see that a parent is defined before its children.
    std::vector<std::string> lines;
};

using lines_t = std::vector<std::string>;

TEST(cam_hierarchy_manager, defines_the_view_and_the_track_path_of_the_first_stage)
{
    recording_consumer_t consumer;
    cam_hierarchy_manager_t hierarchy(consumer, 0);

    // Device, PID and context take uids 1 to 3 and the shared streams 4 to 10. The fragment stream
    // is the fourth of these, hence 7.
    EXPECT_EQ(hierarchy.get_or_create_stream_track(1, 2, 3, 50, queue_type_t::fragment, "frag"), 7u);
    // The same queue again must give the same uid and add no second definition.
    EXPECT_EQ(hierarchy.get_or_create_stream_track(1, 2, 3, 50, queue_type_t::fragment, "frag"), 7u);
    // This kind has no shared stream, so the queue gets the first uid after the reserved ones, 11.
    EXPECT_EQ(hierarchy.get_or_create_stream_track(1, 2, 3, 51, queue_type_t::other, "blit"), 11u);
    // An empty name leaves out the parentheses, and 0x10000 is the first stream id shown in padded
    // hexadecimal instead of decimal.
    EXPECT_EQ(hierarchy.get_or_create_stream_track(1, 2, 3, 0x10000, queue_type_t::other, ""), 12u);

    EXPECT_EQ(consumer.lines, (lines_t{
                                  "view 20220613 Vosk Timeline",
                                  "track -1 1 Device 1",
                                  "track 1 2 PID 2",
                                  "track 2 3 Context 3",
                                  "track 3 7 Fragment stream",
                                  "track 3 11 Stream 51 (blit)",
                                  "track 3 12 Stream 0x00010000",
                              }));
}

TEST(cam_hierarchy_manager, names_devices_pids_and_contexts_by_their_keys)
{
    recording_consumer_t consumer;
    cam_hierarchy_manager_t hierarchy(consumer, 0);

    // The largest keys show the formats: the device and the context turn to hexadecimal, with at
    // least eight digits, while the PID stays decimal at 4294967295.
    hierarchy.get_or_create_stream_track(~std::uint64_t{0}, 0xFFFFFFFFu, 0xABCDE, 1, queue_type_t::compute, "");
    // A second device, and a second context of the first PID.
    hierarchy.get_or_create_stream_track(0, 0, 0, 1, queue_type_t::compute, "");
    // Back to the first device and PID, so only a context is new and it hangs below track 2. The
    // second device used 11 to 13 and its context reserved 14 to 20, so this context is 21. Its id
    // 0xFFFF is the last one shown in decimal.
    hierarchy.get_or_create_stream_track(~std::uint64_t{0}, 0xFFFFFFFFu, 0xFFFF, 1, queue_type_t::compute, "");

    EXPECT_EQ(consumer.lines, (lines_t{
                                  "view 20220613 Vosk Timeline",
                                  "track -1 1 Device 0xffffffffffffffff",
                                  "track 1 2 PID 4294967295",
                                  "track 2 3 Context 0x000abcde",
                                  "track 3 4 Compute stream",
                                  "track -1 11 Device 0",
                                  "track 11 12 PID 0",
                                  "track 12 13 Context 0",
                                  "track 13 14 Compute stream",
                                  "track 2 21 Context 65535",
                                  "track 21 22 Compute stream",
                              }));
}

TEST(cam_hierarchy_manager, queues_of_one_reserved_stream_share_it_within_their_context)
{
    recording_consumer_t consumer;
    cam_hierarchy_manager_t hierarchy(consumer, 0);

    EXPECT_EQ(hierarchy.get_or_create_stream_track(0, 1, 5, 100, queue_type_t::compute, "a"), 4u);
    // A second queue of the same kind gets the same track uid, yet the track is defined once more,
    // which is why its line is expected twice.
    EXPECT_EQ(hierarchy.get_or_create_stream_track(0, 1, 5, 101, queue_type_t::compute, "b"), 4u);
    // Queue 100 was already seen, but in context 5. Context 6 takes uid 11 and reserves its own
    // streams from 12 on.
    EXPECT_EQ(hierarchy.get_or_create_stream_track(0, 1, 6, 100, queue_type_t::compute, "a"), 12u);

    EXPECT_EQ(consumer.lines, (lines_t{
                                  "view 20220613 Vosk Timeline",
                                  "track -1 1 Device 0",
                                  "track 1 2 PID 1",
                                  "track 2 3 Context 5",
                                  "track 3 4 Compute stream",
                                  "track 3 4 Compute stream",
                                  "track 2 11 Context 6",
                                  "track 11 12 Compute stream",
                              }));
}

TEST(cam_hierarchy_manager, places_each_queue_kind_by_the_gpu_family)
{
    // The stream of each kind 0 to 7 ("" for a track of the queue's own), per family.
    struct family_case_t {
        vosk_gpu_family_t family;
        // Indexed by the number of the queue kind, so each list needs exactly eight entries.
        std::vector<std::string> streams;
    };
    // Used for families 1, 2 and 4. Kinds 2, 4 and 5 share the non-fragment stream, and kinds 3
    // and 6 the fragment stream.
    const std::vector<std::string> families_1_to_4 = {
        "", "Compute stream", "Non-fragment stream", "Fragment stream", "Non-fragment stream", "Non-fragment stream",
        "Fragment stream", "Transfer stream"};
    const family_case_t cases[] = {
        {0,
         {"", "Compute stream", "Geometry stream", "Fragment stream", "Non-fragment stream",
          "Geometry and binning phase stream", "Main phase stream", "Transfer stream"}},
        {1, families_1_to_4},
        {2, families_1_to_4},
        {4, families_1_to_4},
        {5,
         {"", "Compute stream", "Geometry stream", "Fragment stream", "Geometry stream", "Geometry stream",
          "Fragment stream", "Transfer stream"}},
        {6,
         {"", "Compute stream", "Geometry and binning phase stream", "Main phase stream",
          "Geometry and binning phase stream", "Geometry and binning phase stream", "Main phase stream",
          "Transfer stream"}},
    };
    // The reserved uids of the first context are 4 to 10 in this order.
    const std::vector<std::string> reserved = {"Compute stream", "Geometry stream", "Non-fragment stream",
                                               "Fragment stream", "Transfer stream",
                                               "Geometry and binning phase stream", "Main phase stream"};
    for (const family_case_t& c : cases) {
        for (std::uint32_t kind = 0; kind < 8; ++kind) {
            // A new manager for each pair starts the uids over, so device, PID and context are 1
            // to 3 in every round.
            recording_consumer_t consumer;
            cam_hierarchy_manager_t hierarchy(consumer, c.family);
            const std::uint32_t uid = hierarchy.get_or_create_stream_track(0, 1, 2, 9, static_cast<queue_type_t>(kind), "q");
            const std::string& stream = c.streams[kind];
            if (stream.empty()) {
                EXPECT_EQ(uid, 11u) << "family " << c.family << " kind " << kind;
                EXPECT_EQ(consumer.lines.back(), "track 3 11 Stream 9 (q)") << "family " << c.family << " kind " << kind;
                continue;
            }
            // The place in the reserved list gives the uid: "Main phase stream" has index 6, so
            // its uid is 10.
            const auto index = static_cast<std::uint32_t>(std::find(reserved.begin(), reserved.end(), stream) - reserved.begin());
            EXPECT_EQ(uid, 4 + index) << "family " << c.family << " kind " << kind;
            EXPECT_EQ(consumer.lines.back(), "track 3 " + std::to_string(4 + index) + " " + stream)
                << "family " << c.family << " kind " << kind;
        }
    }
}

TEST(cam_hierarchy_manager, refuses_a_family_or_kind_outside_its_table)
{
    recording_consumer_t consumer;
    // Building the manager with family 7 is expected to pass. The assertion comes only when a
    // track is asked for.
    cam_hierarchy_manager_t bad_family(consumer, 7);
    EXPECT_EQ(test::assertion_text([&] { bad_family.get_or_create_stream_track(0, 1, 2, 3, queue_type_t::other, ""); }),
              "Invalid vosk_gpu_family_t");
    cam_hierarchy_manager_t good_family(consumer, 6);
    // Family 6 is valid here, so the message must come from the kind, and 8 is one past the last
    // kind of the tables.
    EXPECT_EQ(test::assertion_text([&] { good_family.get_or_create_stream_track(0, 1, 2, 3, static_cast<queue_type_t>(8), ""); }),
              "Invalid queue_type_t");
}

}
}
