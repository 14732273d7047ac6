/*
 * Checks how a frame's bytes are divided into message cuts. Times and a warning gathered so far go
 * into the cut that the next add_cut closes, and finish closes the remaining bytes up to the frame
 * length and resets the builder. Expected cuts list earliest time, latest time, start, length, a
 * flag that is true where the cut has no times, and the warning flag.
 */
#include "zqcformat/pass_one/external_frame_intermediate_index_builder.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::zqcformat::state {
namespace {

timestamp_tuple_t at(std::uint64_t t)
{
    return {clock_source_t::monotonic_delta, t};
}

void expect_assertion(const std::function<void()>& run, const char* text)
{
    try {
        run();
        ADD_FAILURE() << "no assertion, expected: " << text;
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(external_frame_intermediate_index_builder, cuts_messages_with_their_bounds_and_flags_and_the_rest_at_the_end)
{
    external_frame_intermediate_index_builder_t builder;
    builder.bounds.extend(at(30));
    // The cut's own time joins the gathered bounds: 30 from the line above and 10 here give the
    // range 10 to 30.
    builder.add_cut({4, at(10)});
    builder.has_warning = true;
    builder.add_cut({6, std::nullopt});
    builder.add_cut({9, at(50)});
    const std::vector<external_sub_frame_cut_t> expected = {
        {at(10), at(30), 0, 4, false, false},
        {{}, {}, 4, 2, true, true},
        {at(50), at(50), 6, 3, false, false},
        // The rest of the piece: a message that goes on in the next piece.
        {{}, {}, 9, 3, true, false},
    };
    EXPECT_EQ(builder.finish(12), expected);

    // finish starts over: a piece without a boundary is one cut with whatever was gathered.
    builder.bounds.extend(at(70));
    builder.has_warning = true;
    EXPECT_EQ(builder.finish(5), (std::vector<external_sub_frame_cut_t>{{at(70), at(70), 0, 5, false, true}}));
    // This cut already ends at 5, so finish(5) has no bytes left over and adds no empty cut after
    // it.
    builder.add_cut({5, std::nullopt});
    EXPECT_EQ(builder.finish(5), (std::vector<external_sub_frame_cut_t>{{{}, {}, 0, 5, true, false}}));
}

TEST(external_frame_intermediate_index_builder, refuses_cuts_out_of_order_and_times_in_an_unfinished_message)
{
    external_frame_intermediate_index_builder_t builder;
    builder.add_cut({4, std::nullopt});
    expect_assertion([&] { builder.add_cut({4, std::nullopt}); }, "cut_offset.offset > start_message_offset");
    expect_assertion([&] { builder.finish(3); }, "start_message_offset <= frame_length");

    external_frame_intermediate_index_builder_t timed;
    timed.add_cut({2, at(1)});
    // These bounds belong to bytes after the cut at 2, which no later cut closes. Times left at
    // finish are accepted just when nothing was cut before, with the start still at 0.
    timed.bounds.extend(at(5));
    expect_assertion([&] { timed.finish(8); }, "(start_message_offset == 0) || !current_valid");
}

}
}
