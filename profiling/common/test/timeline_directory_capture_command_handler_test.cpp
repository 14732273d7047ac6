/*
 * Tests a handler that decodes directory payloads into declarations and, once a payload has been
 * read to its end, gives the thread-id width to the message handler linked to it. The tests build
 * payloads from nevrix_directory_t, some of them cut short or extended as strings, and pass them
 * on as packets. Where a payload is bad, they check that the declarations decoded before the fault
 * stay and that the message handler keeps its starting width of 4. ProfilingExceptionText turns
 * thrown errors into strings to compare, and BadDeclarationCases supplies the faults for two of
 * the tests.
 */
#include "qelt/pipe/timeline_directory_capture_command_handler.hpp"

#include "qelt/pipe/profiling_exception.hpp"
#include "recording_timeline_decoder.hpp"
#include "test_packets.hpp"
#include "test_support/capture/nevrix_packet_writer.hpp"
#include "test_support/largest_allocation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qelt::pipe::test {
namespace {

using corvane::test::nevrix_declaration_t;
using corvane::test::nevrix_directory_t;
using corvane::test::nevrix_padded_string;

// The error text goes on with a line number and a closing bracket, so comparing up to this colon
// does not tie a test to the place of the check in its source file.
const std::string location_prefix = " at function ReadSwTraceMessage [profiling/common/src/sw_trace_message.cpp:";

/// A directory decoder linked to a message decoder whose thread-id width starts at 4.
struct Handlers {
    // Members are initialised in declaration order and each handler is built from the member above
    // it, so this order must stay.
    RecordingTimelineDecoder decoder;
    TimelineCaptureCommandHandler messages{1, 1, 0, decoder, 4};
    TimelineDirectoryCaptureCommandHandler directory{1, 0, 0, messages, true};

    void Handle(const std::string& payload) { directory(MakePacket(directory_header, payload)); }
};

/// The text of the ProfilingException that f throws, or a note that it threw none.
template <class F>
std::string ProfilingExceptionText(F&& f)
{
    // An exception of another type passes through and fails the running test, so it cannot be
    // mistaken for a decoding error.
    try {
        f();
    } catch (const ProfilingException& e) {
        return e.what();
    }
    return "(no ProfilingException)";
}

TEST(timeline_directory_capture_command_handler, decodes_declarations_and_hands_the_thread_id_width_over)
{
    nevrix_directory_t first;
    first.stream_version = 3;
    first.pointer_width = 8;
    first.thread_id_width = 8;
    // The first declaration has three argument names for two types, 'p' and 'l': the decoder does
    // not require the counts to agree. The second has neither and must give empty lists, not a
    // list holding one empty name.
    first.declarations = {{7, "entity", "Entity", "pl", "guid,name,id"}, {9, "none", "No arguments", "", ""}};
    nevrix_directory_t second;
    second.stream_version = 4;
    second.pointer_width = 4;
    second.thread_id_width = 4;
    // A byte above 0x7F is skipped by the same padding rule and kept as it stands.
    second.declarations = {{11, "caf\xc3\xa9", "\xff", "a", "x,,"}};

    Handlers handlers;
    handlers.Handle(first.payload());
    EXPECT_EQ(handlers.messages.GetThreadIdSize(), 8u);
    handlers.Handle(second.payload());

    EXPECT_EQ(handlers.messages.GetThreadIdSize(), 4u);
    EXPECT_EQ(handlers.directory.GetStreamVersion(), 4u);
    EXPECT_EQ(handlers.directory.GetPointerBytes(), 4u);
    EXPECT_EQ(handlers.directory.GetThreadIdBytes(), 4u);
    // Declarations add up over packets, two from the first and one from the second, while the
    // version and widths checked above are those of the latest packet.
    const auto& declarations = handlers.directory.GetSwTraceMessages();
    ASSERT_EQ(declarations.size(), 3u);
    EXPECT_EQ(declarations[0].m_Id, 7u);
    EXPECT_EQ(declarations[0].m_Name, "entity");
    EXPECT_EQ(declarations[0].m_UiName, "Entity");
    EXPECT_EQ(declarations[0].m_ArgTypes, (std::vector<char>{'p', 'l'}));
    EXPECT_EQ(declarations[0].m_ArgNames, (std::vector<std::string>{"guid", "name", "id"}));
    EXPECT_EQ(declarations[1].m_Id, 9u);
    EXPECT_EQ(declarations[1].m_UiName, "No arguments");
    EXPECT_TRUE(declarations[1].m_ArgTypes.empty());
    EXPECT_TRUE(declarations[1].m_ArgNames.empty());
    EXPECT_EQ(declarations[2].m_Id, 11u);
    EXPECT_EQ(declarations[2].m_Name, "caf\xc3\xa9");
    EXPECT_EQ(declarations[2].m_UiName, "\xff");
    // Empty pieces count: the two commas of "x,," split it into three names, the last two empty.
    EXPECT_EQ(declarations[2].m_ArgNames, (std::vector<std::string>{"x", "", ""}));
}

TEST(timeline_directory_capture_command_handler, an_empty_directory_sets_the_thread_id_width)
{
    Handlers handlers;
    nevrix_directory_t directory;
    // Differs from the starting width of 4, so the check below passes only if a directory without
    // declarations still hands its width over.
    directory.thread_id_width = 8;
    handlers.Handle(directory.payload());
    EXPECT_EQ(handlers.messages.GetThreadIdSize(), 8u);
    EXPECT_TRUE(handlers.directory.GetSwTraceMessages().empty());
}

TEST(timeline_directory_capture_command_handler, a_payload_shorter_than_the_header_is_ignored)
{
    Handlers handlers;
    nevrix_directory_t directory;
    directory.stream_version = 5;
    directory.thread_id_width = 8;
    // Six bytes are one short of the header. Nothing may be thrown, and both the version and the
    // width must keep their starting values.
    handlers.Handle(directory.payload().substr(0, 6));
    EXPECT_EQ(handlers.messages.GetThreadIdSize(), 4u);
    EXPECT_EQ(handlers.directory.GetStreamVersion(), 0u);
}

struct bad_declaration_case_t {
    const char* name;
    /// The bytes of the second declaration, after a good first one.
    std::string declaration;
    std::string message;
};

std::string Word(std::uint32_t value)
{
    // A padded string begins with its four-byte length word, so an empty string that claims the
    // length `value` yields the encoded word as its first four bytes.
    return nevrix_padded_string("", value).substr(0, 4);
}

std::vector<bad_declaration_case_t> BadDeclarationCases()
{
    const std::string good = nevrix_padded_string("n");
    const std::string past_end = "Error swTraceMessage runs past the end of the packet";
    // Each case begins with the id, here 2, followed by the name, UI name, argument types and
    // argument names in that order; `good` fills the fields before and after the faulty one. A
    // length of 0 or one beyond the whole payload is an invalid size. A length such as 40 with
    // only "abc" behind it passes that check, because the payload is longer than 40 bytes, and
    // fails later as running past the end.
    return {
        {"name_length_0", Word(2) + nevrix_padded_string("n", 0) + good + good + good,
         "Error swTraceDeclNameLength is an invalid size"},
        {"ui_name_length_beyond_the_payload", Word(2) + good + nevrix_padded_string("u", 0x10000) + good + good,
         "Error swTraceUINameLength is an invalid size"},
        {"arg_types_length_all_ones", Word(2) + good + good + Word(0xFFFFFFFF), "Error swTraceArgTypesLength is an invalid size"},
        {"arg_names_length_0", Word(2) + good + good + good + Word(0), "Error swTraceArgNamesLength is an invalid size"},
        {"name_running_past_the_end", Word(2) + Word(40) + "abc", past_end},
        {"padding_running_past_the_end", Word(2) + good + good + good + nevrix_padded_string("abcd").substr(0, 9), past_end},
        {"missing_arg_names", Word(2) + good + good + good, past_end},
        {"id_cut_short", Word(2).substr(0, 3), past_end},
    };
}

class bad_declaration_cases : public ::testing::TestWithParam<bad_declaration_case_t> {};

TEST_P(bad_declaration_cases, stop_the_directory_keeping_what_came_before)
{
    const bad_declaration_case_t& c = GetParam();
    nevrix_directory_t directory;
    directory.thread_id_width = 8;
    directory.declarations = {{1, "first", "First", "", ""}};
    // Announces two declarations although only one is listed; the bytes of the second are appended
    // raw from the case.
    directory.declaration_count = 2;
    const std::string payload = directory.payload() + c.declaration;

    Handlers handlers;
    const std::string text = ProfilingExceptionText([&] { handlers.Handle(payload); });
    EXPECT_EQ(text.substr(0, c.message.size() + location_prefix.size()), c.message + location_prefix) << text;
    EXPECT_EQ(text.back(), ']') << text;
    ASSERT_EQ(handlers.directory.GetSwTraceMessages().size(), 1u);
    EXPECT_EQ(handlers.directory.GetSwTraceMessages()[0].m_Name, "first");
    // The header said 8, but the width is handed over only after the last declaration, which the
    // exception prevents.
    EXPECT_EQ(handlers.messages.GetThreadIdSize(), 4u);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(declarations, bad_declaration_cases, ::testing::ValuesIn(BadDeclarationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The two lengths lie on either side of the limit. 16 is more than the 15-byte payload and is
// refused as a size; 15 equals it and passes, then fails because no bytes follow the length word.
TEST(timeline_directory_capture_command_handler, a_length_is_checked_against_the_whole_payload)
{
    // The payload ends right after the name's length word: 7 + 4 + 4 bytes.
    for (const auto& [length, message] : {std::pair<std::uint32_t, std::string>{16, "Error swTraceDeclNameLength is an invalid size"},
                                          {15, "Error swTraceMessage runs past the end of the packet"}}) {
        nevrix_directory_t directory;
        directory.declaration_count = 1;
        const std::string payload = directory.payload() + Word(1) + Word(length);
        ASSERT_EQ(payload.size(), 15u);
        Handlers handlers;
        const std::string text = ProfilingExceptionText([&] { handlers.Handle(payload); });
        EXPECT_EQ(text.substr(0, message.size()), message) << length;
    }
}

TEST(timeline_directory_capture_command_handler, each_string_check_names_its_own_line)
{
    std::vector<std::string> locations;
    for (const bad_declaration_case_t& c : BadDeclarationCases()) {
        // Cases that run past the end share one message whatever the field, so only the four size
        // checks are compared by location.
        if (c.message.find("Length is an invalid size") == std::string::npos) {
            continue;
        }
        nevrix_directory_t directory;
        directory.declaration_count = 2;
        directory.declarations = {{1, "first", "First", "", ""}};
        Handlers handlers;
        const std::string text = ProfilingExceptionText([&] { handlers.Handle(directory.payload() + c.declaration); });
        // Keeps the part from the last colon, which is the line number and closing bracket. If
        // nothing was thrown there is no colon, and substr throws std::out_of_range, which fails
        // the test.
        locations.push_back(text.substr(text.rfind(':')));
    }
    ASSERT_EQ(locations.size(), 4u);
    for (std::size_t i = 1; i < locations.size(); ++i) {
        EXPECT_NE(locations[i - 1], locations[i]);
    }
}

TEST(timeline_directory_capture_command_handler, a_huge_declaration_count_allocates_only_what_the_payload_backs)
{
    nevrix_directory_t directory;
    directory.thread_id_width = 8;
    directory.declarations = {{1, "a", "b", "c", "d"}, {2, "e", "f", "g", "h"}};
    // Overrides the real count of two, so decoding reads both declarations and then finds no bytes
    // for a third.
    directory.declaration_count = 0xFFFFFFFF;
    const std::string payload = directory.payload();

    Handlers handlers;
    std::string text;
    std::size_t largest = 0;
    {
        // The payload and the handlers are built before counting starts, so their allocations do
        // not blur the result. The value has to be read inside this scope, while the counter is
        // alive.
        const corvane::test::largest_allocation_t counting;
        text = ProfilingExceptionText([&] { handlers.Handle(payload); });
        largest = counting.bytes();
    }
    EXPECT_EQ(text.substr(0, 52), "Error swTraceMessage runs past the end of the packet");
    EXPECT_EQ(handlers.directory.GetSwTraceMessages().size(), 2u);
    EXPECT_EQ(handlers.messages.GetThreadIdSize(), 4u);
    // Reserving room for the announced count would ask for gigabytes at once, far beyond this
    // limit.
    EXPECT_LT(largest, 1024u);
}

TEST(timeline_directory_capture_command_handler, every_cut_of_a_directory_keeps_the_whole_declarations_before_the_cut)
{
    nevrix_directory_t directory;
    directory.thread_id_width = 8;
    directory.declarations = {{1, "a", "bcdef", "pp", "x,y"}, {2, "", "", "", ""}, {3, "long name", "ui", "l", "z"}};
    const std::string payload = directory.payload();
    std::vector<std::size_t> ends;
    for (std::size_t count = 1; count <= directory.declarations.size(); ++count) {
        // The size of a directory holding only the first `count` declarations is the offset at
        // which the last of them ends in the full payload.
        nevrix_directory_t prefix = directory;
        prefix.declarations.resize(count);
        ends.push_back(prefix.payload().size());
    }

    // The full length is left out, so each cut loses at least one byte of the third declaration
    // and at most two can be whole.
    for (std::size_t cut = 0; cut < payload.size(); ++cut) {
        Handlers handlers;
        const std::string text = ProfilingExceptionText([&] { handlers.Handle(payload.substr(0, cut)); });
        // A cut exactly at an end keeps that declaration: with cut equal to ends[0] the count is
        // 1, and one byte earlier it is 0.
        const std::size_t whole = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t end) { return end <= cut; }));
        if (cut < 7) {
            EXPECT_EQ(text, "(no ProfilingException)") << cut;
        } else {
            // Searching backwards from position 0 tests for a prefix, which fits both the size
            // messages and the past-the-end message.
            EXPECT_EQ(text.rfind("Error sw", 0), 0u) << cut << ": " << text;
        }
        EXPECT_EQ(handlers.directory.GetSwTraceMessages().size(), whole) << cut;
        EXPECT_EQ(handlers.messages.GetThreadIdSize(), 4u) << cut;
    }
}

TEST(timeline_directory_capture_command_handler, only_a_handler_that_is_not_quiet_prints_the_directory)
{
    nevrix_directory_t directory;
    directory.stream_version = 1;
    directory.pointer_width = 8;
    directory.thread_id_width = 4;
    directory.declarations = {{7, "entity", "Entity", "pl", "guid,name"}};
    const Packet packet = MakePacket(directory_header, directory.payload());

    RecordingTimelineDecoder decoder;
    TimelineCaptureCommandHandler messages(1, 1, 0, decoder);
    TimelineDirectoryCaptureCommandHandler quiet(1, 0, 0, messages, true);
    TimelineDirectoryCaptureCommandHandler loud(1, 0, 0, messages, false);
    EXPECT_EQ(StandardOutputOf([&] { quiet(packet); }), "");
    // The line pairs types and names by position: "pl" with "guid,name" prints as "p guid l name".
    EXPECT_EQ(StandardOutputOf([&] { loud(packet); }),
              "Timeline directory: stream version 1, pointer bytes 8, thread id bytes 4\n"
              "7 entity (Entity): p guid l name\n");
}

}
}
