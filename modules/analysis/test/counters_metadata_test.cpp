/*
 * Checks the writers of counters.xml against fixed text and against the reader. A test builds a
 * document in memory, lets the element writers append to its root, and saves it with
 * `write_counters_metadata`, which also adds the SPE descriptions; the reader then takes the
 * folder, not the document. Metrics come back as a list, the other counters as maps by key and
 * then by VM number, and SPE descriptions by VM number and then by device. Refusals differ in
 * kind: assertions for broken invariants and contradictory content, an unreadable-file error for a
 * file that cannot be used, and codec exceptions for malformed definitions.
 */
#include "analysis/db/read/counters_metadata_reader.hpp"
#include "analysis/db/write/counter_attributes_writer.hpp"
#include "analysis/db/write/counter_elements_writer.hpp"
#include "analysis/db/write/counters_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "expect_unreadable.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/fstream.hpp>
#include "test_support/file_contents.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <iterator>
#include <string>

namespace corvane::analysis::db {
namespace {

using corvane::test::contents_of;

using zqcformat::capture::detail::spe_target_description_mapping_t;

// The expected file text continues straight from this with the root element, with no line break
// between them.
constexpr const char* declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// A counters.xml document as database generation starts it: the declaration comes with saving.
struct counters_document_t {
    // The root is inserted at once because the element writers need a parent to append to, and
    // `root` dereferences the lookup without a null check.
    counters_document_t() { document.InsertEndChild(document.NewElement("counters")); }
    tinyxml2::XMLElement& root() { return *document.FirstChildElement("counters"); }
    tinyxml2::XMLDocument document;
};

/// The attributes one writer adds to an empty element, as the file would show them.
template <typename write_t>
std::string attributes_of(write_t&& write)
{
    // A document of its own keeps the element free of a parent and siblings, so the printed text
    // is that one element with its attributes, such as `<c proc="maybe"/>`.
    tinyxml2::XMLDocument document;
    auto* element = document.NewElement("c");
    document.InsertEndChild(element);
    write(*element);
    tinyxml2::XMLPrinter printer(nullptr, /*compact=*/true);
    document.Print(&printer);
    // The printer owns the buffer behind `CStr`; the conversion to a string copies it before the
    // printer is destroyed.
    return printer.CStr();
}

// Compares the whole assertion message, so even a trailing space counts. `where` is added to the
// failure output to tell the cases of a table apart. Exceptions of other types are not caught here
// and leave the helper.
template <typename F>
void expect_assertion(F&& f, const std::string& message, const std::string& where)
{
    try {
        f();
        // Records the failure without ending the test, so the remaining cases of a table still
        // run.
        ADD_FAILURE() << "no assertion for " << where;
    }
    catch (const assertion_failure_t& e) {
        EXPECT_EQ(std::string(e.what()), message) << where;
    }
}

// A nearly default record. What it leaves unset still reaches the file where the writer spells out
// defaults, such as class "delta" and display "accumulate", and that is how the expected text
// covers them.
counter_record_t cycles_metric()
{
    counter_record_t c;
    c.common.basic_properties.title = "Cycles";
    c.common.counter_name = "cpu_cycles";
    c.common.event_code = 17;
    c.common.mode = counter_mode_t::per_core;
    return c;
}

// Fills the optional fields with values that differ from those of `cycles_metric`, so that a field
// dropped by the writer or the reader shows up in the round trip as an unequal record.
counter_record_t power_counter()
{
    counter_record_t c;
    auto& b = c.common.basic_properties;
    b.title = "Power";
    b.name = "Board power";
    b.description = "What the board draws";
    b.units = "W";
    // A colour of 0 is a colour too; it must not end the list on reading.
    b.activities = {{"idle", 0}, {"busy", 0x20}};
    // Differs from one on purpose: a multiplier of exactly one is left out of the file.
    b.multiplier = 0.001;
    b.device_type = {basic_device_type_t::system_wide, "sensor"};
    b.counter_class = counter_class_t::absolute;
    b.counter_display = counter_display_t::maximum;
    b.graph_rendering_type = graph_rendering_type_t::line;
    b.series_composition = series_composition_t::overlay;
    // Written with eight hex digits, as 0x0000ff00.
    b.colour = 0xff00;
    b.is_process_counter = is_process_counter_t::no;
    b.core_count = 4;
    b.average_cores = true;
    b.average_selection = true;
    b.percentage = true;
    c.common.counter_name = "board_power";
    c.common.ftrace_regex = "power=([0-9]+)";
    c.common.ftrace_tracepoint_name = "power/board";
    c.common.ftrace_tracepoint_field = "value";
    c.common.mode = counter_mode_t::system_wide;
    c.common.derived = true;
    c.device_instance = "hwmon0";
    c.energy_type = energy_counter_type_t::power;
    c.cluster = 1;
    c.count = 2;
    c.alignment = true;
    c.selected = true;
    c.from_ftrace = true;
    c.hide_by_default = true;
    c.dynamic = true;
    c.is_available_live = true;
    c.high_resolution = true;
    return c;
}

// Sets the title alone, so the remaining attributes in the expected annotation elements are the
// writer's output for default values.
base_counter_t annotation(std::string title)
{
    base_counter_t b;
    b.title = std::move(title);
    return b;
}

// A description with at least one entry of each kind. Each map key repeats the index or bit inside
// its entry, and tests that alter an entry reach it by that key, for example `events[6]`.
spe_target_description_t spe_description()
{
    using address_t = spe_address_packet_description_t;
    using counter_t = spe_counter_packet_description_t;
    using event_t = spe_event_packet_description_t;
    spe_target_description_t d;
    d.name = "core-x";
    // Index 2 is added before index 0, yet the file must list 0 first: the order follows the index
    // and not the insertion. The empty description here also shows that an empty text gives no
    // attribute.
    d.addresses[2] = {2, address_t::type_t::virtual_, "VA", ""};
    d.addresses[0] = {0, address_t::type_t::instruction, "PC", "program counter"};
    d.counters[1] = {1, counter_t::type_t::latency, "Issue", "issue latency", "cycles"};
    // Indexes are written in decimal, so 0x1ff appears in the file as 511.
    d.data_sources[0x1ff] = {0x1ff, "DRAM", ""};
    event_t e;
    e.bit = 6;
    e.condition_bit = 7;
    e.show_by_default = event_t::show_by_default_t::set;
    e.set_mode = event_t::set_mode_t::positive;
    e.condition_inverted = true;
    e.name = "Miss";
    e.ratio_label = "% miss";
    e.clear_label = "hit";
    e.set_label = "miss";
    // Given as load-store and then branch, but written with branch first. Unlike the indexes, the
    // sub-class and its mask are written as two hex digits.
    e.valid_op_types = {{spe_valid_op_type_t::op_clazz_t::load_store, 0x01, 0x01},
                        {spe_valid_op_type_t::op_clazz_t::branch, 0x00, 0x00}};
    d.events[6] = e;
    return d;
}

// Pins the exact file text, including attribute order and the absence of whitespace between
// elements. A change to an attribute's position, default or number format fails here even if the
// reader would still accept the file.
TEST(counters_metadata, writes_every_element_kind_in_compact_form)
{
    test::capture_folder_writer_t db;
    counters_document_t doc;
    // The first four numbers become key, sampling_event_key, sample_period and strobe_period. Code
    // 8 is listed before code 3 but comes second in the file, and a plain event gets no type
    // attribute while a cycles event does.
    metric_sampling_t sampling{5, 6, 1000, 0, {{8, {9, metric_event_type_t::plain}}, {3, {7, metric_event_type_t::cycles}}}};
    write::write_metric_element(doc.root(), cycles_metric(), sampling);
    // The last two arguments are the counter's key and its highest device number, here 2 and 3,
    // written on the `vm` child and not on the counter element.
    write::write_static_counter_element(doc.root(), power_counter(), 2, 3);
    write::write_userspace_annotation_counter_element(doc.root(), annotation("u"), 10, 0);
    write::write_kernel_annotation_counter_element(doc.root(), annotation("k"), 11, 0);
    write::write_atrace_counter_element(doc.root(), "atr", 3, 12, 1);
    // An empty name with length 0 leaves the name attribute out altogether.
    write::write_atrace_counter_element(doc.root(), "", 0, 13, 0);
    const auto description = spe_description();
    // One description mapped to two pairs of VM and device gives one `spe` element: the
    // description once, then a `vm` child for each pair.
    write::write_counters_metadata(doc.document, {{&description, {{0, 0}, {0, 3}}}}, db.root());

    // The SPE element comes last because it is added on saving, after the counters already in the
    // document. The regex line needs the `x` delimiter, since its value holds a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(contents_of(db.root() / "counters.xml"),
              std::string(declaration)
                  + R"(<counters>)"
                    R"(<metric title="Cycles" devtype_basic="cpu" class="delta" display="accumulate" rendering_type="filled")"
                    R"( series_composition="stacked" proc="maybe" counter="cpu_cycles" event="17" mode="per-core" is_available_live="true">)"
                    R"(<vm vm="0" key="5" sampling_event_key="6" sample_period="1000" strobe_period="0">)"
                    R"(<event code="3" key="7" type="cycles"/><event code="8" key="9"/></vm></metric>)"
                    R"(<static_counter title="Power" name="Board power" description="What the board draws" units="W")"
                    R"( devtype_basic="system-wide" devtype_name="sensor" multiplier="0.001" class="absolute" display="maximum")"
                    R"( rendering_type="line" series_composition="overlay" color="0x0000ff00" proc="no" cores="4")"
                    R"( average_cores="true" average_selection="true" percentage="true")"
                    R"( activity1="idle" activity_color1="0x00000000" activity2="busy" activity_color2="0x00000020")"
                    R"x( counter="board_power" regex="power=([0-9]+)" tracepoint="power/board" arg="value" mode="system-wide")x"
                    R"( derived="true" device_instance="hwmon0" energy_type="power" cluster="1" count="2" alignment="true")"
                    R"( selected="true" from_ftrace="true" hide_by_default="true" dynamic="true" is_available_live="true")"
                    R"( high_resolution="true"><vm vm="0" key="2" max_device_no="3"/></static_counter>)"
                    R"(<userspace_annotation_counter title="u" devtype_basic="cpu" class="delta" display="accumulate")"
                    R"( rendering_type="filled" series_composition="stacked" proc="maybe"><vm vm="0" key="10" max_device_no="0"/>)"
                    R"(</userspace_annotation_counter>)"
                    R"(<kernel_annotation_counter title="k" devtype_basic="cpu" class="delta" display="accumulate")"
                    R"( rendering_type="filled" series_composition="stacked" proc="maybe"><vm vm="0" key="11" max_device_no="0"/>)"
                    R"(</kernel_annotation_counter>)"
                    R"(<atrace_counter name="atr"><vm vm="0" key="12" max_device_no="1"/></atrace_counter>)"
                    R"(<atrace_counter><vm vm="0" key="13" max_device_no="0"/></atrace_counter>)"
                    R"(<spe><description id="core-x" name="core-x">)"
                    R"(<address index="0" name="PC" description="program counter" type="instruction"/>)"
                    R"(<address index="2" name="VA" type="virtual"/>)"
                    R"(<counter index="1" name="Issue" description="issue latency" unit="cycles" type="latency"/>)"
                    R"(<data-source index="511" name="DRAM"/>)"
                    R"(<event bit="6" condition-bit="7" show-by-default="set" set-mode="positive" condition-inverted="true")"
                    R"( name="Miss" ratio-label="% miss" clear-label="hit" set-label="miss">)"
                    R"(<valid-op-type class="branch" sub-class="0x00" sub-class-mask="0x00"/>)"
                    R"(<valid-op-type class="load-store" sub-class="0x01" sub-class-mask="0x01"/></event>)"
                    R"(</description><vm vm="0" device_no="0"/><vm vm="0" device_no="3"/></spe>)"
                    R"(</counters>)");
}

// Writes each kind of element once or more and compares what the reader returns with the records
// that went in, so the two sides must agree on every field set by the fixtures.
TEST(counters_metadata, reads_back_what_it_wrote)
{
    test::capture_folder_writer_t db;
    counters_document_t doc;
    // Two codes that share their low 32 bits stay two events, the wide one whole.
    const metric_sampling_t sampling{5, 6, 1000, 20,
                                     {{8, {9, metric_event_type_t::plain}},
                                      {3, {7, metric_event_type_t::return_}},
                                      {0x1'0000'0011ULL, {13, metric_event_type_t::plain}},
                                      {0x11, {14, metric_event_type_t::plain}}}};
    write::write_metric_element(doc.root(), cycles_metric(), sampling);
    // A metric can carry the same full record as a static counter, and one with no events must
    // come back with an empty event map.
    write::write_metric_element(doc.root(), power_counter(), metric_sampling_t{1, 2, 3, 4, {}});
    // A key with its top bit set would turn negative or be refused if either side handled it as a
    // signed 32-bit number. The kernel annotation key below tests the same.
    write::write_static_counter_element(doc.root(), power_counter(), 0x80000002u, 3);
    write::write_userspace_annotation_counter_element(doc.root(), annotation("u"), 10, 0);
    write::write_kernel_annotation_counter_element(doc.root(), annotation("k"), 0xfffffff0u, 0);
    // Five bytes with a null at index 3, passed with their full length. The name ends at the null,
    // so the reader gives back "atr" and the final x is lost.
    const char atrace_name[] = {'a', 't', 'r', '\0', 'x'};
    write::write_atrace_counter_element(doc.root(), atrace_name, sizeof atrace_name, 12, 7);
    const auto description = spe_description();
    // Differs from the first in name and in having no events, so mixing up the two descriptions on
    // reading would make a comparison below fail.
    auto other = spe_description();
    other.name = "core-y";
    other.events.clear();
    write::write_counters_metadata(doc.document, {{&description, {{0, 0}, {0, 3}}}, {&other, {{0, 1}}}}, db.root());

    const std::string text = contents_of(db.root() / "counters.xml");
    // The codes are 0x11 = 17 and 0x1'0000'0011 = 4294967296 + 17 = 4294967313. Cutting the wide
    // one to 32 bits would turn it into a second 17. The text is checked as well as the result, to
    // show that the file itself holds both.
    EXPECT_NE(text.find(R"(<event code="17" key="14"/>)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(<event code="4294967313" key="13"/>)"), std::string::npos) << text;
    const auto result = read::read_counters_metadata(db.root());
    ASSERT_EQ(result.metrics.size(), 2u);
    EXPECT_EQ(result.metrics[0].machines.at(0).events.at(0x1'0000'0011ULL).key, 13u);
    EXPECT_EQ(result.metrics[0].machines.at(0).events.at(0x11).key, 14u);
    EXPECT_EQ(result.metrics[0].counter, cycles_metric());
    // Comparing the whole map also proves that no other VM was added and that the strobe period of
    // 20 survived.
    EXPECT_EQ(result.metrics[0].machines, (std::unordered_map<std::uint64_t, metric_sampling_t>{{0, sampling}}));
    EXPECT_EQ(result.metrics[1].counter, power_counter());
    EXPECT_EQ(result.metrics[1].machines.at(0), (metric_sampling_t{1, 2, 3, 4, {}}));

    // The power counter was written as a metric too, but that copy belongs to `metrics`, so one
    // static counter remains.
    ASSERT_EQ(result.static_counters.size(), 1u);
    const auto& power = result.static_counters.at(0x80000002u).at(0);
    EXPECT_EQ(*power.definition, power_counter());
    EXPECT_EQ(power.max_device_no, 3u);
    // The outer key is the counter's key and the inner one the VM number, which is 0 throughout
    // these files.
    EXPECT_EQ(*result.userspace_annotation_counters.at(10).at(0).definition, annotation("u"));
    EXPECT_EQ(*result.kernel_annotation_counters.at(0xfffffff0u).at(0).definition, annotation("k"));
    EXPECT_EQ(*result.atrace_counters.at(12).at(0).definition, "atr");
    EXPECT_EQ(result.atrace_counters.at(12).at(0).max_device_no, 7u);

    // Both `spe` elements name VM 0, so their devices merge into one inner map: 0 and 3 from the
    // first, 1 from the second.
    ASSERT_EQ(result.spe_descriptions.size(), 1u);
    const auto& cpus = result.spe_descriptions.at(0);
    ASSERT_EQ(cpus.size(), 3u);
    EXPECT_EQ(*cpus.at(0), description);
    EXPECT_EQ(cpus.at(0), cpus.at(3)) << "one description is shared by the CPUs that use it";
    EXPECT_EQ(*cpus.at(1), other);
}

// Looks at the display attributes alone, without the counter, event or mode attributes that the
// element writers add around them.
TEST(counters_metadata, attribute_values_are_written_in_their_formats)
{
    struct case_t {
        const char* what;
        base_counter_t counter;
        const char* expected;
    };
    // Starts from a default counter and applies one change, so the expected texts of the cases
    // differ just where that change shows.
    const auto with = [](auto change) {
        base_counter_t b;
        change(b);
        return b;
    };
    // A multiplier of one is omitted, and a third is written with 17 significant digits, enough
    // for a double to read back unchanged. A colour of zero is still written for an activity,
    // while an empty activity name is left out and its colour keeps the number, as in
    // activity_color1 without activity1.
    const case_t cases[] = {
        {"multiplier of one", with([](base_counter_t& b) { b.multiplier = 1.0; }),
         R"(<c devtype_basic="cpu" class="delta" display="accumulate" rendering_type="filled" series_composition="stacked" proc="maybe"/>)"},
        {"multiplier of a thousandth", with([](base_counter_t& b) { b.multiplier = 0.001; }),
         R"(<c devtype_basic="cpu" multiplier="0.001" class="delta" display="accumulate" rendering_type="filled" series_composition="stacked" proc="maybe"/>)"},
        {"multiplier of a third", with([](base_counter_t& b) { b.multiplier = 1.0 / 3.0; }),
         R"(<c devtype_basic="cpu" multiplier="0.33333333333333331" class="delta" display="accumulate" rendering_type="filled" series_composition="stacked" proc="maybe"/>)"},
        {"first activity without colour", with([](base_counter_t& b) { b.activities = {{"one", 0}, {"two", 0x123}}; }),
         R"(<c devtype_basic="cpu" class="delta" display="accumulate" rendering_type="filled" series_composition="stacked" proc="maybe" activity1="one" activity_color1="0x00000000" activity2="two" activity_color2="0x00000123"/>)"},
        {"activity without name", with([](base_counter_t& b) { b.activities = {{"", 5}}; }),
         R"(<c devtype_basic="cpu" class="delta" display="accumulate" rendering_type="filled" series_composition="stacked" proc="maybe" activity_color1="0x00000005"/>)"},
        {"every word", with([](base_counter_t& b) {
             b.device_type.basic_device_type = basic_device_type_t::video;
             b.counter_class = counter_class_t::constant;
             b.counter_display = counter_display_t::hertz;
             b.graph_rendering_type = graph_rendering_type_t::heatmap;
             b.series_composition = series_composition_t::log10;
             b.is_process_counter = is_process_counter_t::yes;
             // Unlike an activity colour, the counter's own colour is missing from the cases that
             // leave it unset. This value has its top bit set and must still print as plain
             // eight-digit hex.
             b.colour = 0xdeadbeef;
         }),
         R"(<c devtype_basic="video" class="constant" display="hertz" rendering_type="heatmap" series_composition="log10" color="0xdeadbeef" proc="yes"/>)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attributes_of([&](tinyxml2::XMLElement& e) { write::write_counter_display_attributes(e, c.counter); }),
                  c.expected)
            << c.what;
    }
}

// Follows the false mark through the element in memory, the saved file and the reader. Its absence
// means true, so a writer that dropped a false value would turn the counter available.
TEST(counters_metadata, an_unavailable_live_counter_keeps_its_mark)
{
    test::capture_folder_writer_t db;
    counters_document_t doc;
    auto counter = cycles_metric();
    counter.is_available_live = false;
    write::write_static_counter_element(doc.root(), counter, 1, 0);
    EXPECT_STREQ(doc.root().FirstChildElement("static_counter")->Attribute("is_available_live"), "false");
    write::write_counters_metadata(doc.document, {}, db.root());
    EXPECT_FALSE(read::read_counters_metadata(db.root()).static_counters.at(1).at(0).definition->is_available_live);

    // A file that does not mention it still reads as available.
    counters_document_t without;
    // Writes the same unavailable counter and then removes the attribute, so the true read below
    // can come from nothing but the reader's default.
    write::write_static_counter_element(without.root(), counter, 1, 0);
    without.root().FirstChildElement("static_counter")->DeleteAttribute("is_available_live");
    // Saves into the same folder again; the new file must replace the earlier one, whose counter
    // with this same key reads as unavailable.
    write::write_counters_metadata(without.document, {}, db.root());
    EXPECT_TRUE(read::read_counters_metadata(db.root()).static_counters.at(1).at(0).definition->is_available_live);
}

// Enum values are forced outside their named range by casts, since ordinary code cannot spell
// them. The writers must assert and not put an unknown word into the file.
TEST(counters_metadata, values_outside_their_types_are_broken_invariants)
{
    struct case_t {
        const char* message;
        void (*change)(counter_record_t&);
    };
    // Each case breaks one field, and the message names the type whose conversion to text failed.
    const case_t counter_cases[] = {
        {"Invalid basic_device_type_t",
         [](counter_record_t& c) { c.common.basic_properties.device_type.basic_device_type = basic_device_type_t(5); }},
        {"Invalid counter_class_t", [](counter_record_t& c) { c.common.basic_properties.counter_class = counter_class_t(5); }},
        {"Invalid counter_display_t",
         [](counter_record_t& c) { c.common.basic_properties.counter_display = counter_display_t(-1); }},
        {"Invalid graph_rendering_type_t",
         [](counter_record_t& c) { c.common.basic_properties.graph_rendering_type = graph_rendering_type_t(4); }},
        {"Invalid series_composition_t",
         [](counter_record_t& c) { c.common.basic_properties.series_composition = series_composition_t(3); }},
        {"Invalid is_process_counter_t",
         [](counter_record_t& c) { c.common.basic_properties.is_process_counter = is_process_counter_t(3); }},
        {"Invalid counter_mode_t", [](counter_record_t& c) { c.common.mode = counter_mode_t(2); }},
        {"Invalid energy_counter_type_t", [](counter_record_t& c) { c.energy_type = energy_counter_type_t(5); }},
    };
    // A fresh record and document for each case keep one broken value from reaching the next and
    // setting off the wrong message.
    for (const auto& c : counter_cases) {
        auto counter = cycles_metric();
        c.change(counter);
        counters_document_t doc;
        expect_assertion([&] { write::write_static_counter_element(doc.root(), counter, 0, 0); }, c.message, c.message);
    }

    counters_document_t doc;
    // Kept out of the table because the event type belongs to the sampling data, which the static
    // counter writer used there does not take.
    expect_assertion(
        [&] {
            write::write_metric_element(doc.root(), cycles_metric(),
                                        metric_sampling_t{0, 0, 0, 0, {{1, {1, metric_event_type_t(3)}}}});
        },
        "Unexpected metric_event_type_t", "metric event type");

    using event_t = spe_event_packet_description_t;
    struct spe_case_t {
        const char* message;
        void (*change)(spe_target_description_t&);
    };
    // The message is matched in full, including the space at the end of the first one. Bit 64 is
    // refused because an event bit must fit a 64-bit mask, and the filter bit is checked under the
    // same message.
    const spe_case_t spe_cases[] = {
        {"Invalid spe_address_packet_description_t::type_t ",
         [](spe_target_description_t& d) { d.addresses[0].type = spe_address_packet_description_t::type_t(4); }},
        {"Invalid spe_counter_packet_description_t::type_t",
         [](spe_target_description_t& d) { d.counters[1].type = spe_counter_packet_description_t::type_t(2); }},
        {"Invalid spe_event_packet_description_t::bit_t", [](spe_target_description_t& d) { d.events[6].bit = 64; }},
        {"Invalid spe_event_packet_description_t::bit_t", [](spe_target_description_t& d) { d.events[6].filter_bit = 254; }},
        {"Invalid spe_event_packet_description_t::show_by_default_t",
         [](spe_target_description_t& d) { d.events[6].show_by_default = event_t::show_by_default_t(3); }},
        {"Invalid spe_event_packet_description_t::set_mode_t",
         [](spe_target_description_t& d) { d.events[6].set_mode = event_t::set_mode_t(3); }},
        {"Invalid spe_valid_op_type_t::op_clazz_t",
         [](spe_target_description_t& d) { d.events[6].valid_op_types = {{spe_valid_op_type_t::op_clazz_t(3), 0, 0}}; }},
    };
    for (const auto& c : spe_cases) {
        test::capture_folder_writer_t db;
        auto description = spe_description();
        c.change(description);
        counters_document_t spe_doc;
        // The mapping names no devices, yet the description is still checked, because it is
        // written before and apart from its `vm` children.
        expect_assertion([&] { write::write_counters_metadata(spe_doc.document, {{&description, {}}}, db.root()); },
                         c.message, c.message);
    }

    test::capture_folder_writer_t db;
    // The document is valid here and the mapping holds a device, so the null description is the
    // one thing left to refuse.
    counters_document_t null_doc;
    expect_assertion([&] { write::write_counters_metadata(null_doc.document, {{nullptr, {{0, 0}}}}, db.root()); },
                     "description != nullptr", "mapping without description");
    // A bare document is used because the constructor of `counters_document_t` would already have
    // inserted the root that this case must lack.
    tinyxml2::XMLDocument empty;
    expect_assertion([&] { write::write_counters_metadata(empty, {}, db.root()); }, "element != nullptr",
                     "document without root");
}

// Separates a capture without the file, which is a normal state with an empty result, from a file
// that exists but cannot be used, which is an error naming its path.
TEST(counters_metadata, an_absent_file_is_an_empty_result_and_an_unreadable_one_is_refused)
{
    {
        test::capture_folder_writer_t db;
        // Nothing has been written to the folder, so there is no counters.xml to find.
        const auto result = read::read_counters_metadata(db.root());
        EXPECT_TRUE(result.metrics.empty() && result.static_counters.empty() && result.atrace_counters.empty()
                    && result.kernel_annotation_counters.empty() && result.userspace_annotation_counters.empty()
                    && result.spe_descriptions.empty());
    }
    struct case_t {
        const char* what;
        const char* contents; // null: a folder in place of the file
        const char* fault;
    };
    // The first two XML faults stop the parser. The last case is well-formed and even holds a
    // metric, but is refused because its root element is not `counters`.
    const case_t cases[] = {
        {"a folder", nullptr, "is not a regular file"},
        {"not xml", "<counters><metric", "could not be parsed"},
        {"garbage", "\x89\x01\xff\xfe", "could not be parsed"},
        {"another root", "<devices><metric counter='x'/></devices>", "holds no counters element"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        if (c.contents == nullptr) {
            // A directory takes the file's name, so the path exists and a plain existence test
            // would not catch it.
            db.make_directory("counters.xml");
        }
        else {
            db.write("counters.xml", c.contents);
        }
        test::expect_unreadable([&] { read::read_counters_metadata(db.root()); }, db.root() / "counters.xml", c.fault,
                                c.what);
    }
}

// The XML here is well-formed and its words mostly valid, but the parts clash or name a VM other
// than 0. Such content ends in an assertion, not in a codec error.
TEST(counters_metadata, contradictory_content_fails_with_its_message)
{
    struct case_t {
        const char* body;
        const char* message;
    };
    // A complete description, used after the table to build two `spe` elements that are each
    // acceptable alone.
    const char* const spe = "<description id='s' name='s'/>";
    // A `vm` without its attribute means VM 0, so `<vm/><vm vm='0'/>` names one machine twice. The
    // value may be hex, which is why 0x1 is refused as VM 1. Type words are case-sensitive:
    // "Cycles" fails where the writer's "cycles" is read. Counter keys must be unique within their
    // kind, whether the repeat sits in one element or in two, and even if the names differ.
    const case_t cases[] = {
        {"<metric><vm vm='1'/></metric>", "Unexpected VM field in counters.xml"},
        {"<metric><vm/><vm vm='0'/></metric>", "vm_inserted"},
        {"<metric><vm><event code='1' type='Cycles'/></vm></metric>",
         "Unexpected type attribute value in metric defintion"},
        {"<metric><vm><event code='1' key='1'/><event code='1' key='2'/></vm></metric>", "inserted"},
        {"<static_counter><vm vm='2'/></static_counter>", "Unexpected VM field in counters.xml"},
        {"<static_counter><vm key='3'/></static_counter><static_counter><vm key='3'/></static_counter>",
         "Duplicate counter in counters.xml"},
        {"<kernel_annotation_counter><vm key='1'/><vm key='1'/></kernel_annotation_counter>",
         "Duplicate counter in counters.xml"},
        {"<atrace_counter><vm vm='0x1'/></atrace_counter>", "Unexpected VM field in counters.xml"},
        {"<atrace_counter name='a'><vm key='4'/></atrace_counter><atrace_counter name='b'><vm key='4'/></atrace_counter>",
         "Duplicate counter in counters.xml"},
        {"<spe><vm device_no='0'/></spe>", "Missing SPE description element in counters.xml"},
        {"<spe><description id='s' name='s'/><vm vm='3'/></spe>", "Unexpected VM field in counters.xml"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        db.write("counters.xml", std::string("<counters>") + c.body + "</counters>");
        expect_assertion([&] { read::read_counters_metadata(db.root()); }, c.message, c.body);
    }

    test::capture_folder_writer_t db;
    // The clash spans two elements: both claim device 2 of VM 0, which could then have two
    // descriptions. A check within a single element would miss it.
    db.write("counters.xml", std::string("<counters><spe>") + spe + "<vm device_no='2'/></spe><spe>" + spe
                                 + "<vm device_no='2'/></spe></counters>");
    expect_assertion([&] { read::read_counters_metadata(db.root()); }, "Duplicate SPE in counters.xml",
                     "two spe elements naming one device");
}

TEST(counters_metadata, device_numbers_are_read_as_the_writer_gives_them_whatever_the_definitions_cores)
{
    // A capture's data may name CPUs at or above the target's core count (a cpu_frequency cpu_id,
    // one "FTRACE 2" channel per CPU); generation keeps those values and writes the stream's
    // highest device, so the reader takes it as it stands.
    test::capture_folder_writer_t db;
    // The cases put the highest device below the core count (3 of 4), equal to it (4 of 4), above
    // it (20 of 8), and beside no core count at all. The metric at the end tests number formats
    // and missing attributes.
    db.write("counters.xml", "<counters>"
                             "<static_counter cores='4'><vm key='1' max_device_no='3'/></static_counter>"
                             "<static_counter><vm key='2' max_device_no='0'/></static_counter>"
                             "<static_counter cores='4'><vm key='4' max_device_no='4'/></static_counter>"
                             "<static_counter cores='8'><vm key='5' max_device_no='20'/></static_counter>"
                             "<static_counter><vm key='6' max_device_no='1'/></static_counter>"
                             "<userspace_annotation_counter cores='2'><vm key='7' max_device_no='2'/></userspace_annotation_counter>"
                             "<kernel_annotation_counter><vm key='8' max_device_no='5'/></kernel_annotation_counter>"
                             "<atrace_counter><vm key='3' max_device_no='99'/></atrace_counter>"
                             "<metric><vm key='0x10' sampling_event_key='2' sample_period='0x10'><event code='4' type=''/></vm></metric>"
                             "</counters>");
    const auto result = read::read_counters_metadata(db.root());
    EXPECT_EQ(result.static_counters.at(1).at(0).max_device_no, 3u);
    EXPECT_EQ(result.static_counters.at(2).at(0).max_device_no, 0u);
    EXPECT_EQ(result.static_counters.at(4).at(0).max_device_no, 4u);
    EXPECT_EQ(result.static_counters.at(5).at(0).max_device_no, 20u);
    // The definition keeps its own 8 cores; a highest device of 20 does not raise that count.
    EXPECT_EQ(result.static_counters.at(5).at(0).definition->common.basic_properties.core_count, 8u);
    EXPECT_EQ(result.static_counters.at(6).at(0).max_device_no, 1u);
    EXPECT_EQ(result.userspace_annotation_counters.at(7).at(0).max_device_no, 2u);
    EXPECT_EQ(result.kernel_annotation_counters.at(8).at(0).max_device_no, 5u);
    // A missing name reads as an empty string, the counterpart of the writer leaving an empty name
    // out.
    EXPECT_EQ(*result.atrace_counters.at(3).at(0).definition, "");
    EXPECT_EQ(result.atrace_counters.at(3).at(0).max_device_no, 99u);
    ASSERT_EQ(result.metrics.size(), 1u);
    // The hex text 0x10 reads as 16 for both key and sample period. The absent strobe period and
    // the absent event key become 0, and an empty type means a plain event.
    EXPECT_EQ(result.metrics[0].machines.at(0), (metric_sampling_t{16, 2, 16, 0, {{4, {0, metric_event_type_t::plain}}}}));
}

// Here a single definition is wrong in itself, so the error comes from parsing that element and
// carries a code that callers can test.
TEST(counters_metadata, malformed_definitions_fail_with_their_parsers_codec_errors)
{
    struct case_t {
        const char* body;
        codec_error_t code;
    };
    // The metric and the kernel annotation have no `vm` child and still fail, so a definition is
    // parsed even if no machine uses it. The SPE description has an id but lacks the name that the
    // accepted ones carry.
    const case_t cases[] = {
        {"<static_counter class='sometimes'><vm/></static_counter>", codec_error_t::invalid_counter_xml_element},
        {"<metric display='loud'/>", codec_error_t::invalid_counter_xml_element},
        {"<kernel_annotation_counter proc='perhaps'/>", codec_error_t::invalid_counter_xml_element},
        {"<spe><description id='s'/></spe>", codec_error_t::invalid_spe_target_description},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        db.write("counters.xml", std::string("<counters>") + c.body + "</counters>");
        try {
            read::read_counters_metadata(db.root());
            ADD_FAILURE() << "accepted " << c.body;
        }
        catch (const codec_exception_t& e) {
            // Compares complete error codes, so the category has to match as well as the number.
            EXPECT_EQ(e.code(), make_error_code(c.code)) << c.body;
        }
    }
}

}
}
