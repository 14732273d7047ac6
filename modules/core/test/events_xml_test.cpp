/*
 * Checks read_events_xml by writing small documents to a scratch events.xml and comparing the
 * model, or the exception, with what is expected. The documents exercise the links between
 * elements: categories claim counter sets declared at the root, events point to option sets of
 * their own category, and spe descriptions inherit from one another. Faults are held in a table of
 * contents, error code and exact message, and input that is odd but accepted has a test of its
 * own.
 */
#include "core/codec_error.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::xml {
namespace {

/// Writes events.xml with the given contents and reads it back.
events_xml_t read(const std::string& contents)
{
    const test::scratch_directory_t dir;
    return read_events_xml(dir.write("events.xml", contents));
}

// Wraps a body in the declaration and root element, so that a case spells out only what matters to
// it.
std::string events(const std::string& body)
{
    return "<?xml version=\"1.0\"?><events>" + body + "</events>";
}

// Being a plain pointer, it has to be turned into a std::string before it can be joined to a
// literal with operator+.
const char* const spe_labels = "ratio-label='r' set-label='s' clear-label='c'";

TEST(events_xml, absent_file_or_directory_gives_an_empty_model)
{
    const test::scratch_directory_t dir;
    // The second path exists but is a directory. Both count as having no events, unlike an empty
    // file, which is a parse error in the fault table below.
    for (const auto& path : {dir.path() / "events.xml", dir.path()}) {
        const auto model = read_events_xml(path);
        EXPECT_TRUE(model.categories.empty());
        EXPECT_TRUE(model.spe_descriptions.empty());
    }
}

TEST(events_xml, reads_categories_counter_sets_options_and_events)
{
    const auto model = read(events(
        "<counter_set name=' Set_A ' title='Alpha' count='6'/>"
        "<counter_set name='Set_C' count='0x4'/>"
        "<category name=' Core ' counter_set='Set_A' device_instance='dev0' per_cpu='yes'"
        "          supports_event_based_sampling='true'>"
        "  <counter_set name='Set_B' title='Beta'/>"
        "  <option_set name='ops'>"
        "    <option name='high' description=' upper ' event_delta='0x10'/>"
        "    <option name='low'/>"
        "  </option_set>"
        "  <option_set name='none'/>"
        "  <event counter='Set_A_cnt0' title='t' name='Named'/>"
        "  <event event='0x11' option_set=' ops ' advanced='on' supports_event_based_sampling='no'/>"
        "  <event event='0x12' option_set='none'/>"
        "</category>"
        "<category name='Empty' counter_set='Set_C'/>"
        "<category name='Energy'><event counter='power' per_cpu='false'/></category>"
        "<spe id='child' extends='base' name='C'><event bit='2' name='two' " + std::string(spe_labels) + "/></spe>"
        "<spe id='base' name='B'><event bit='1' name='one' " + std::string(spe_labels) + "/></spe>"
        "<category name='Ignored'><spe id='inside' name='X'/><event counter='x'/></category>"));

    // Four categories are written but three come back: Empty has no events and is left out,
    // although it claimed Set_C.
    ASSERT_EQ(model.categories.size(), 3u);
    const auto& core = model.categories[0];
    // Written as ' Core ' in the document, so names are trimmed.
    EXPECT_EQ(core.name, "Core");
    EXPECT_EQ(core.device_instance, "dev0");
    EXPECT_TRUE(core.per_cpu);
    EXPECT_TRUE(core.supports_event_based_sampling);
    ASSERT_EQ(core.counter_sets.size(), 2u);
    // The set claimed through the counter_set attribute comes first, then the one declared inside
    // the category. Set_B gives no count and gets 0.
    EXPECT_EQ(core.counter_sets[0], (events_xml_t::counter_set_t{"Set_A", "Alpha", 6}));
    EXPECT_EQ(core.counter_sets[1], (events_xml_t::counter_set_t{"Set_B", "Beta", 0}));

    ASSERT_EQ(core.option_sets.size(), 2u);
    const auto& ops = *core.option_sets.at("ops");
    ASSERT_EQ(ops.options.size(), 2u);
    // Options are keyed by event_delta: 'low' has none and lands at 0, while 'high' has 0x10 and
    // lands at 16.
    EXPECT_EQ(ops.options.at(0), (events_xml_t::option_t{"low", ""}));
    EXPECT_EQ(ops.options.at(16), (events_xml_t::option_t{"high", "upper"}));
    // An option set without options is kept, so that an event may still name it.
    EXPECT_TRUE(core.option_sets.at("none")->options.empty());

    ASSERT_EQ(core.events.size(), 3u);
    EXPECT_EQ(core.events[0].common.counter_name, "Set_A_cnt0");
    EXPECT_EQ(core.events[0].common.mode, counter_mode_t::per_core) << "the category's per_cpu is the default";
    EXPECT_EQ(core.events[0].option_set, nullptr);
    // Taken from the category, since the event does not say. The second event says 'no' and
    // overrides it below.
    EXPECT_TRUE(core.events[0].supports_event_based_sampling);
    EXPECT_FALSE(core.events[0].advanced);
    EXPECT_EQ(core.events[1].common.event_code, 0x11u);
    // Compares the pointers, not the options. The event wrote ' ops ', so the reference is trimmed
    // before the lookup.
    EXPECT_EQ(core.events[1].option_set, core.option_sets.at("ops")) << "events share the category's option set";
    EXPECT_TRUE(core.events[1].advanced);
    EXPECT_FALSE(core.events[1].supports_event_based_sampling);

    EXPECT_EQ(model.categories[1].name, "Energy");
    // Neither the category nor anything above it sets a default here; the event itself says
    // per_cpu='false'.
    EXPECT_EQ(model.categories[1].events[0].common.mode, counter_mode_t::system_wide);
    EXPECT_EQ(model.categories[2].name, "Ignored");

    ASSERT_EQ(model.spe_descriptions.size(), 2u) << "only spe elements of the root count";
    const auto& child = model.spe_descriptions.at("child");
    // The parent is cleared once it has been merged in. The child then has its own bit 2 event and
    // the bit 1 event of base, even though base comes later in the document.
    EXPECT_TRUE(child.extends.empty());
    EXPECT_EQ(child.events.size(), 2u) << "inheritance is resolved";
}

TEST(events_xml, every_fault_is_reported_with_its_code_and_text)
{
    struct case_t {
        std::string contents;
        codec_error_t code;
        std::string message;
    };
    // Shared by most cases; the bogus class, the spe without a name and the spe that extends
    // itself carry codes of their own.
    const auto events_error = codec_error_t::invalid_events_xml;
    // Several cases rest on how names are scoped. A set name must be unique over the root and the
    // categories together, and only a set at the root can be claimed by attribute, so one nested
    // in the same category is reported missing. Option set names belong to their category, are
    // compared after trimming and are case-sensitive, so 'O' does not find 'o'. Options a and b
    // collide because both fall back to delta 0.
    const std::vector<case_t> cases = {
        {"<events><category>", events_error, "events.xml could not be parsed. XMLError=14"},
        {"", events_error, "events.xml could not be parsed. XMLError=13"},
        {"<event/>", events_error, "the specified path is invalid"},
        {events("<counter_set title='t'/>"), events_error, "counter_set is missing name"},
        {events("<category><counter_set name=' '/></category>"), events_error, "counter_set is missing name"},
        {events("<counter_set name='A'/><category><counter_set name='A'/></category>"), events_error,
         "duplicated counter set names"},
        {events("<category counter_set='A'><counter_set name='A'/></category>"), events_error,
         "missing counter_set by name 'A'"},
        {events("<counter_set name='A'/><category counter_set='B'/>"), events_error, "missing counter_set by name 'B'"},
        // A category without events still claims its sets, so nobody else can.
        {events("<counter_set name='A'/><category counter_set='A'/><category counter_set='A'><event event='1'/></category>"),
         events_error, "missing counter_set by name 'A'"},
        {events("<category><option_set name='o'><option description='d'/></option_set></category>"), events_error,
         "option is missing name"},
        {events("<category><option_set name='o'><option name='a'/><option name='b'/></option_set></category>"),
         events_error, "duplicated option event_delta"},
        {events("<category><option_set name='o'/><option_set name=' o '/></category>"), events_error,
         "duplicated option_set name"},
        {events("<category><option_set name='o'/></category><category><event event='1' option_set='o'/></category>"),
         events_error, "missing option_set by name"},
        {events("<category><option_set name='o'/><event event='1' option_set='O'/></category>"), events_error,
         "missing option_set by name"},
        {events("<category><event title='t'/></category>"), events_error, "event missing code or name"},
        {events("<category><option_set name='o'/><event counter='c' option_set='o'/></category>"), events_error,
         "event has option_set but no event code"},
        {events("<spe id='a' name='A'/><spe id=' a ' name='B'/>"), events_error, "duplicated spe id"},
        {events("<category><event counter='c' class='bogus'/></category>"), codec_error_t::invalid_counter_xml_element,
         "invalid class"},
        {events("<spe id='a'/>"), codec_error_t::invalid_spe_target_description, "missing name or id"},
        {events("<spe id='a' extends='a' name='A'/>"), codec_error_t::invalid_spe_target_description,
         "missing or cyclical spe.parent-id reference"},
    };
    for (const auto& c : cases) {
        try {
            read(c.contents);
            // Does not end the test, so one accepted document does not hide the cases after it.
            ADD_FAILURE() << "no error for " << c.contents;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), c.code) << c.contents;
            // The whole text is compared: the case's own message, a colon, then the message of the
            // error code.
            EXPECT_EQ(std::string(e.what()), c.message + ": " + e.code().message()) << c.contents;
        }
    }
}

TEST(events_xml, accepts_what_is_only_unusual)
{
    // Each oddity here is near a fault but must pass: a root set nobody claims, an event with only
    // a type, a code that is no number, and the same option set name in two categories, which is
    // fine because the names are kept per category.
    const auto model = read(events(
        "<counter_set name='Unclaimed'/>"
        "<category><option_set name='o'/><event counter='c'/><event type='t'/><event event='x'/>"
        "<event event='2' option_set='o'/><event Name='n' event='3'/></category>"
        "<category><option_set name='o'/><event event='1' option_set='o'/></category>"));
    ASSERT_EQ(model.categories.size(), 2u);
    const auto& first = model.categories[0];
    ASSERT_EQ(first.events.size(), 5u);
    // With no counter attribute, the type stands in as the counter name.
    EXPECT_EQ(first.events[1].common.counter_name, "t");
    EXPECT_EQ(first.events[2].common.event_code, 0u) << "an unreadable code is still a code";
    EXPECT_EQ(first.events[4].common.basic_properties.name, "") << "attribute names are case-sensitive";
    // The unclaimed set is dropped rather than given to a category that did not ask for it.
    EXPECT_TRUE(first.counter_sets.empty());
}

}
}
