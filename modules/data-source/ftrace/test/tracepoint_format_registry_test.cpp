/*
 * Tests the registry that parses the kernel's tracepoint descriptions: the ring buffer's header
 * event and header page, and the format of each event. Texts go in through add, and the results
 * are read back by header, by id or by short name. Malformed text raises a codec exception and
 * leaves earlier entries as they were, whereas misuse such as an unknown text type raises an
 * assertion failure. The field types expected here are the ones read_tracepoint_value switches on.
 */
#include "data-source/ftrace/tracepoint_format_registry.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::ds::ftrace {
namespace {

using type_t = linux_tracepoint_fmt_event_t::type_t;

/// The codec error code and context a text raises, or nothing.
std::optional<std::pair<int, std::string>> codec_fault(tracepoint_format_registry_t& registry, type_t type,
                                                       const std::string& text)
{
    // Only codec_exception_t is turned into a result; an assertion failure passes through and
    // fails the calling test.
    try {
        registry.add({type, text});
    }
    catch (const codec_exception_t& e) {
        return std::pair<int, std::string>{e.code().value(), e.what()};
    }
    return std::nullopt;
}

// Wraps one field line in an otherwise valid format, so that a rejection can be put down to that
// line.
std::string one_field_format(const std::string& line, std::int64_t id = 7, const std::string& name = "probe")
{
    return "name: " + name + "\nID: " + std::to_string(id) + "\nformat:\n" + line + "\n\nprint fmt: \"\"\n";
}

TEST(tracepoint_format_registry, reads_the_kernel_header_event_and_an_empty_one_as_the_defaults)
{
    tracepoint_format_registry_t registry;
    EXPECT_FALSE(registry.header_event().has_value());
    registry.add({type_t::header_event, test::kernel_header_event_text()});
    ASSERT_TRUE(registry.header_event().has_value());
    EXPECT_EQ(*registry.header_event(), (tracepoint_header_event_t{5, 27, 32, 29, 30, 31}));

    // A later header event replaces the earlier one as a whole: the three widths drop to 0 instead
    // of keeping 5, 27 and 32, while the type codes take their defaults.
    registry.add({type_t::header_event, ""});
    EXPECT_EQ(*registry.header_event(), (tracepoint_header_event_t{0, 0, 0, 29, 30, 31}));
}

TEST(tracepoint_format_registry, rejects_malformed_header_events_with_the_text_and_keeps_the_earlier_one)
{
    const std::vector<std::string> texts = {
        "\tpadding     : 29\n",                       // a type code without "type == "
        "\ttype_len    :    five bits\n",             // a width that is no number
        "\ttype_len    :    5 bits\ttime_delta : 27\n", // two keys on one line
    };
    for (const std::string& text : texts) {
        tracepoint_format_registry_t registry;
        // A valid header goes in first, so that the last check can show that the failed one did
        // not overwrite it.
        registry.add({type_t::header_event, test::kernel_header_event_text()});
        const auto fault = codec_fault(registry, type_t::header_event, text);
        ASSERT_TRUE(fault.has_value()) << text;
        EXPECT_EQ(fault->first, 25) << text;
        // The message must quote the whole rejected text, not just the part that failed.
        EXPECT_NE(fault->second.find(text), std::string::npos) << fault->second;
        EXPECT_EQ(registry.header_event()->bits_array, 32) << text;
    }
}

TEST(tracepoint_format_registry, reads_the_kernel_header_page_fields)
{
    tracepoint_format_registry_t registry;
    registry.add({type_t::header_page, test::kernel_header_page_text()});
    ASSERT_TRUE(registry.header_page().has_value());
    const auto& fields = *registry.header_page();
    ASSERT_EQ(fields.size(), 4u);
    const tracepoint_field_t* timestamp = find_field(fields, "timestamp");
    ASSERT_NE(timestamp, nullptr);
    EXPECT_EQ(*timestamp, (tracepoint_field_t{{"u64", tracepoint_value_type_t::integer, 1, 8, false}, "timestamp", 0}));
    const tracepoint_field_t* data = find_field(fields, "data");
    ASSERT_NE(data, nullptr);
    // A plain char of 4080 bytes is one element of type other: its size is not an integer width,
    // and no dimension divides it.
    EXPECT_EQ(*data, (tracepoint_field_t{{"char", tracepoint_value_type_t::other, 1, 4080, false}, "data", 16}));
    // Field names compare with their case.
    EXPECT_EQ(find_field(fields, "Data"), nullptr);

    // The four fields read before must survive the failed page.
    const auto fault = codec_fault(registry, type_t::header_page, "no field here\n");
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->first, 25);
    EXPECT_EQ(registry.header_page()->size(), 4u);
}

TEST(tracepoint_format_registry, types_each_field_declaration_by_its_size_and_dimension)
{
    using vt = tracepoint_value_type_t;
    struct case_t {
        std::string declaration;
        std::uint32_t size;
        std::optional<tracepoint_field_t> expected; // none: rejected
    };
    // The element size is the total size divided by the dimension: char[16] in 32 bytes gives
    // sixteen 2-byte integers, 17 bytes do not divide and are rejected, and u8[3] in 9 bytes gives
    // three 3-byte elements of type other. A dimension that is zero or not a number leaves one
    // element of the full size. __data_loc needs empty brackets, and empty brackets without it, at
    // size 0, make a dynarray. A single word serves as both type and name.
    const std::vector<case_t> cases = {
        {"char comm[16]", 16, tracepoint_field_t{{"char", vt::character, 16, 1, false}, "comm", 8}},
        {"char comm[16]", 32, tracepoint_field_t{{"char", vt::integer, 16, 2, false}, "comm", 8}},
        {"char comm[16]", 17, std::nullopt},
        {"char comm[TASK_COMM_LEN]", 16, tracepoint_field_t{{"char", vt::other, 1, 16, false}, "comm", 8}},
        {"char comm[0]", 4, tracepoint_field_t{{"char", vt::other, 1, 4, false}, "comm", 8}},
        {"__data_loc char[] name", 4, tracepoint_field_t{{"char", vt::dataloc, 1, 4, false}, "name", 8}},
        {"__data_loc char name", 4, std::nullopt},
        {"__data_loc char name[8]", 8, std::nullopt},
        {"char buf[]", 0, tracepoint_field_t{{"char", vt::dynarray, 1, 0, false}, "buf", 8}},
        {"bool b", 1, tracepoint_field_t{{"bool", vt::boolean, 1, 1, false}, "b", 8}},
        {"unsigned char c", 1, tracepoint_field_t{{"unsigned char", vt::integer, 1, 1, false}, "c", 8}},
        {"u32  state", 4, tracepoint_field_t{{"u32", vt::integer, 1, 4, false}, "state", 8}},
        {"u8 odd[3]", 9, tracepoint_field_t{{"u8", vt::other, 3, 3, false}, "odd", 8}},
        {"x", 8, tracepoint_field_t{{"x", vt::integer, 1, 8, false}, "x", 8}},
    };
    for (const case_t& c : cases) {
        const std::string line = "\tfield:" + c.declaration + ";\toffset:8;\tsize:" + std::to_string(c.size) +
                                 ";\tsigned:0;";
        // The cases share id 7 and the first format of an id is kept, so each one needs a registry
        // of its own.
        tracepoint_format_registry_t registry;
        const auto fault = codec_fault(registry, type_t::format, one_field_format(line));
        if (!c.expected) {
            ASSERT_TRUE(fault.has_value()) << c.declaration << " " << c.size;
            EXPECT_EQ(fault->first, 25);
            // A rejected format must not be stored in part.
            EXPECT_EQ(registry.find_format(7), nullptr);
            continue;
        }
        ASSERT_FALSE(fault.has_value()) << c.declaration << " " << c.size << ": " << fault->second;
        const tracepoint_format_t* format = registry.find_format(7);
        ASSERT_NE(format, nullptr);
        ASSERT_EQ(format->fields.size(), 1u);
        EXPECT_EQ(format->fields[0], *c.expected) << c.declaration << " " << c.size;
    }
}

TEST(tracepoint_format_registry, rejects_field_lines_without_a_key_or_with_a_number_that_does_not_parse)
{
    // The first three lines lack signed, offset and field in turn; the last two have all the keys
    // but a value that is not a number, or an offset below zero.
    const std::vector<std::string> lines = {
        "\tfield:int a;\toffset:8;\tsize:4;",
        "\tfield:int a;\tsize:4;\tsigned:1;",
        "\toffset:8;\tsize:4;\tsigned:1;",
        "\tfield:int a;\toffset:8;\tsize:4;\tsigned:yes;",
        "\tfield:int a;\toffset:-8;\tsize:4;\tsigned:1;",
    };
    for (const std::string& line : lines) {
        tracepoint_format_registry_t registry;
        const std::string text = one_field_format(line);
        const auto fault = codec_fault(registry, type_t::format, text);
        ASSERT_TRUE(fault.has_value()) << line;
        EXPECT_EQ(fault->first, 25);
        EXPECT_NE(fault->second.find(text), std::string::npos);
    }
    // A format without a single field is rejected too.
    tracepoint_format_registry_t registry;
    const auto fault = codec_fault(registry, type_t::format, "name: empty\nID: 3\nformat:\n\nprint fmt: \"\"\n");
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->first, 25);
}

TEST(tracepoint_format_registry, keeps_the_first_format_of_an_id_and_the_first_id_of_a_short_name)
{
    tracepoint_format_registry_t registry;
    registry.add({type_t::format, test::sched_switch_format(316).text()});
    // Reuses id 316 under a new name, so the format is dropped but the name is still recorded.
    registry.add({type_t::format, one_field_format("\tfield:int other;\toffset:8;\tsize:4;\tsigned:1;", 316, "again")});
    // Brings a new id whose short name, the part after the slash, already belongs to 316.
    registry.add({type_t::format, one_field_format("\tfield:int other;\toffset:8;\tsize:4;\tsigned:1;", 400,
                                                   "sched/sched_switch")});
    const tracepoint_format_t* format = registry.find_format(316);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->name, "sched_switch");
    // Eleven fields show that the sched_switch format stayed; the dropped one had a single field.
    EXPECT_EQ(format->fields.size(), 11u);
    EXPECT_EQ(registry.find_id("sched_switch"), 316);
    // A dropped format still names its id when its short name is new.
    EXPECT_EQ(registry.find_id("again"), 316);
    // Losing the short name does not cost the format its id: 400 is still found, under its full
    // name.
    ASSERT_NE(registry.find_format(400), nullptr);
    EXPECT_EQ(registry.find_format(400)->name, "sched/sched_switch");

    const tracepoint_field_t* prev_state = format->find_field("prev_state");
    ASSERT_NE(prev_state, nullptr);
    EXPECT_EQ(*prev_state, (tracepoint_field_t{{"long", tracepoint_value_type_t::integer, 1, 8, true}, "prev_state", 32}));
    EXPECT_EQ(format->find_field("next_pid")->offset, 56u);
    EXPECT_NE(format->print_fmt.find("REC->next_pid"), std::string::npos);

    // A name that ends in a slash leaves an empty short name, which is asserted rather than
    // reported as malformed text.
    EXPECT_THROW(registry.add({type_t::format, one_field_format("\tfield:int a;\toffset:8;\tsize:4;\tsigned:1;", 9,
                                                                "sched/")}),
                 assertion_failure_t);
    EXPECT_THROW(registry.add({static_cast<type_t>(3), ""}), assertion_failure_t);
}

}
}
