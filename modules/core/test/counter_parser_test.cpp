/*
 * Checks how the attributes of one XML element become a counter, covering defaults, accepted
 * words, number formats, limits and errors. One helper parses a plain description; another parses
 * a counter source, which holds such a description along with attributes of its own. Most rules
 * are laid out as tables of XML and expected values. An unknown word usually throws, with both
 * error code and full message compared, while a number that cannot be read falls back to a set
 * value.
 */
#include "core/codec_error.hpp"
#include "core/xml/counter_parser.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>

namespace corvane::xml {
namespace {

/// Parses one XML element written inline by the test.
class element_t {
public:
    explicit element_t(const std::string& xml)
    {
        // ASSERT macros cannot be used in a constructor, so a parse failure is only recorded here,
        // and get() throws if there is no root element.
        EXPECT_EQ(doc_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    }
    // The reference points into the document owned by this object and is valid only as long as the
    // object lives.
    const tinyxml2::XMLElement& get() const
    {
        const auto* e = doc_.RootElement();
        if (e == nullptr) {
            throw std::runtime_error("test fixture has no element");
        }
        return *e;
    }

private:
    tinyxml2::XMLDocument doc_;
};

counter_description_t parse(const std::string& xml, bool per_cpu_default = false)
{
    // The temporary document lasts until the parse returns and is then destroyed, so the result
    // must hold its own copies of all texts.
    return parse_counter(element_t(xml).get(), per_cpu_default);
}

counter_record_t parse_source(const std::string& xml)
{
    return parse_counter_source(element_t(xml).get());
}

TEST(counter_parser, element_without_attributes_gets_every_default)
{
    const auto c = parse_source("<counter/>");
    const auto& b = c.common.basic_properties;
    EXPECT_EQ(b.title, "");
    EXPECT_EQ(b.name, "");
    EXPECT_EQ(b.description, "");
    EXPECT_EQ(b.units, "");
    EXPECT_TRUE(b.activities.empty());
    EXPECT_EQ(b.multiplier, 1.0);
    EXPECT_EQ(b.device_type.basic_device_type, basic_device_type_t::system_wide);
    EXPECT_EQ(b.device_type.name, "");
    EXPECT_EQ(b.counter_class, counter_class_t::delta);
    // This default comes from the class: delta brings accumulate with it, while other classes may
    // bring another display.
    EXPECT_EQ(b.counter_display, counter_display_t::accumulate);
    EXPECT_EQ(b.graph_rendering_type, graph_rendering_type_t::filled);
    EXPECT_EQ(b.series_composition, series_composition_t::stacked);
    EXPECT_EQ(b.colour, 0u);
    EXPECT_EQ(b.is_process_counter, is_process_counter_t::maybe);
    EXPECT_EQ(b.core_count, 0u);
    EXPECT_FALSE(b.average_cores || b.average_selection || b.percentage);
    EXPECT_EQ(c.common.counter_name, "");
    // An absent event code stays empty, which differs from the 0 that an unreadable one gives. The
    // cluster below follows the same rule.
    EXPECT_FALSE(c.common.event_code.has_value());
    EXPECT_EQ(c.common.mode, counter_mode_t::system_wide);
    EXPECT_FALSE(c.common.derived || c.common.metric);
    EXPECT_EQ(c.device_instance, "");
    EXPECT_EQ(c.key, 0u);
    EXPECT_EQ(c.energy_type, energy_counter_type_t::none);
    EXPECT_FALSE(c.cluster.has_value());
    EXPECT_EQ(c.count, 0u);
    EXPECT_FALSE(c.alignment || c.selected || c.from_ftrace || c.hide_by_default || c.dynamic || c.high_resolution);
    // Unlike the flags checked just above, this one is on unless the element turns it off.
    EXPECT_TRUE(c.is_available_live);
}

TEST(counter_parser, rejects_malformed_attributes_with_their_message)
{
    struct case_t {
        const char* xml;
        const char* message;
    };
    // The first row has two faults, and the multiplier conflict is reported before the class.
    // Words must match whole: a leading blank or an extra letter is refused, and so is an empty
    // devtype_basic. When per_cpu is on, the mode must be spelled exactly per-core, so Per-Core is
    // refused here, although mode alone is read in any case.
    const case_t cases[] = {
        {R"(<e multiplier="2" modifier="3" class="nonsense"/>)", "cannot define multiplier and modifier attributes together"},
        {R"(<e per_cpu="true" mode="Per-Core"/>)", "per_cpu=true but mode!=per-core"},
        {R"(<e per_cpu="yes" mode="system-wide"/>)", "per_cpu=true but mode!=per-core"},
        {R"(<e class=" delta"/>)", "invalid class"},
        {R"(<e class="deltas"/>)", "invalid class"},
        {R"(<e devtype_basic=""/>)", "invalid devtype_basic"},
        {R"(<e devtype_basic="system_wide"/>)", "invalid devtype_basic"},
        {R"(<e display="sum"/>)", "invalid display"},
        {R"(<e rendering_type="pie"/>)", "invalid rendering_type"},
        {R"(<e series_composition="log2"/>)", "invalid series_composition"},
        {R"(<e proc="perhaps"/>)", "invalid proc"},
        // The first failing step wins.
        {R"(<e class="bad" display="bad"/>)", "invalid class"},
        {R"(<e devtype_basic="tv" proc="bad"/>)", "invalid devtype_basic"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.xml);
            ADD_FAILURE() << "accepted " << c.xml;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_counter_xml_element)) << c.xml;
            // The message is the text given by the parser, then a colon and the text of the error
            // code, so a change to either part fails here.
            EXPECT_EQ(std::string(e.what()), std::string(c.message) + ": Invalid counter xml element") << c.xml;
        }
    }
}

TEST(counter_parser, counter_source_reports_class_and_energy_type_errors)
{
    struct case_t {
        const char* xml;
        const char* message;
    };
    // Blanks are not trimmed from the energy type, although its case is ignored: "Power" is
    // accepted in a later test.
    const case_t cases[] = {
        // The class comes before the multiplier conflict for a counter source.
        {R"(<counter multiplier="2" modifier="3" class="nonsense"/>)", "invalid class"},
        {R"(<counter energy_type="heat"/>)", "invalid energy_type"},
        {R"(<counter energy_type=" power"/>)", "invalid energy_type"},
    };
    for (const auto& c : cases) {
        try {
            parse_source(c.xml);
            ADD_FAILURE() << "accepted " << c.xml;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_counter_xml_element)) << c.xml;
            EXPECT_EQ(std::string(e.what()), std::string(c.message) + ": Invalid counter xml element") << c.xml;
        }
    }
}

TEST(counter_parser, per_cpu_decides_cores_mode_and_device_type)
{
    struct case_t {
        const char* xml;
        bool per_cpu_default;
        std::uint32_t cores;
        counter_mode_t mode;
        basic_device_type_t device;
    };
    // A readable cores attribute wins; otherwise the count is 1 with per_cpu on and 0 without it.
    // The mode is per-core if per_cpu is on or the mode word says so in any case, and an unknown
    // mode word means system-wide. The device is a CPU only when the mode is per-core and the
    // count is above 0, which is why cores="0" gives system_wide even with per_cpu on.
    const case_t cases[] = {
        {R"(<e per_cpu="true"/>)", false, 1, counter_mode_t::per_core, basic_device_type_t::cpu},
        {R"(<e/>)", true, 1, counter_mode_t::per_core, basic_device_type_t::cpu},
        {R"(<e per_cpu="false"/>)", true, 0, counter_mode_t::system_wide, basic_device_type_t::system_wide},
        {R"(<e per_cpu="true" mode="per-core" cores="4"/>)", false, 4, counter_mode_t::per_core, basic_device_type_t::cpu},
        {R"(<e per_cpu="true" cores="0"/>)", false, 0, counter_mode_t::per_core, basic_device_type_t::system_wide},
        {R"(<e mode="PER-CORE"/>)", false, 0, counter_mode_t::per_core, basic_device_type_t::system_wide},
        {R"(<e mode="PER-CORE" cores="2"/>)", false, 2, counter_mode_t::per_core, basic_device_type_t::cpu},
        {R"(<e mode="somewhere" cores="2"/>)", false, 2, counter_mode_t::system_wide, basic_device_type_t::system_wide},
        {R"(<e cores="0x10" mode="per-core"/>)", false, 16, counter_mode_t::per_core, basic_device_type_t::cpu},
        {R"(<e cores="many" per_cpu="on"/>)", false, 1, counter_mode_t::per_core, basic_device_type_t::cpu},
    };
    for (const auto& c : cases) {
        // The caller's default counts only when the element has no per_cpu attribute: the third
        // row says false and overrides a default of true.
        const auto d = parse(c.xml, c.per_cpu_default);
        EXPECT_EQ(d.basic_properties.core_count, c.cores) << c.xml;
        EXPECT_EQ(d.mode, c.mode) << c.xml;
        EXPECT_EQ(d.basic_properties.device_type.basic_device_type, c.device) << c.xml;
    }
}

TEST(counter_parser, device_type_name_drops_a_repeat_of_the_basic_type)
{
    struct case_t {
        const char* xml;
        basic_device_type_t basic;
        const char* name;
    };
    // A name equal to the basic type in any case adds nothing and is dropped, but " video" with
    // its blank is not equal and is kept. Without devtype_basic the name is ignored, and the type
    // follows from the mode and cores, here a CPU.
    const case_t cases[] = {
        {R"(<e devtype_basic="GPU" devtype_name="gpu"/>)", basic_device_type_t::gpu, ""},
        {R"(<e devtype_basic="gpu" devtype_name="Vosk-Hadal"/>)", basic_device_type_t::gpu, "Vosk-Hadal"},
        {R"(<e devtype_basic="system-wide" devtype_name="System-Wide"/>)", basic_device_type_t::system_wide, ""},
        {R"(<e devtype_basic="Video" devtype_name=" video"/>)", basic_device_type_t::video, " video"},
        {R"(<e devtype_name="orphan" cores="1" mode="per-core"/>)", basic_device_type_t::cpu, ""},
    };
    for (const auto& c : cases) {
        const auto d = parse(c.xml);
        EXPECT_EQ(d.basic_properties.device_type.basic_device_type, c.basic) << c.xml;
        EXPECT_EQ(d.basic_properties.device_type.name, c.name) << c.xml;
    }
}

TEST(counter_parser, display_defaults_follow_the_class)
{
    struct case_t {
        const char* xml;
        counter_class_t counter_class;
        counter_display_t display;
    };
    // Only absolute and activity bring a display of their own, maximum and average; the other
    // classes listed use accumulate. An explicit display overrides the default of the class.
    const case_t cases[] = {
        {R"(<e class="absolute"/>)", counter_class_t::absolute, counter_display_t::maximum},
        {R"(<e class="ACTIVITY"/>)", counter_class_t::activity, counter_display_t::average},
        {R"(<e class="delta"/>)", counter_class_t::delta, counter_display_t::accumulate},
        {R"(<e class="Incident"/>)", counter_class_t::incident, counter_display_t::accumulate},
        {R"(<e class="constant"/>)", counter_class_t::constant, counter_display_t::accumulate},
        {R"(<e class="absolute" display="Hertz"/>)", counter_class_t::absolute, counter_display_t::hertz},
        {R"(<e class="activity" display="minimum"/>)", counter_class_t::activity, counter_display_t::minimum},
    };
    for (const auto& c : cases) {
        const auto d = parse(c.xml);
        EXPECT_EQ(d.basic_properties.counter_class, c.counter_class) << c.xml;
        EXPECT_EQ(d.basic_properties.counter_display, c.display) << c.xml;
    }
}

TEST(counter_parser, multiplier_and_modifier)
{
    struct case_t {
        const char* xml;
        double multiplier;
    };
    // A modifier is a divisor, so 4 gives 0.25. An empty multiplier counts as absent, which is why
    // it does not conflict with the modifier beside it. Leading digits are enough, so "3kg" is 3,
    // while text that starts with no number gives 1.
    const case_t cases[] = {
        {R"(<e multiplier="0.5"/>)", 0.5},
        {R"(<e modifier="4"/>)", 0.25},
        {R"(<e multiplier="x2"/>)", 1.0},
        {R"(<e multiplier="" modifier="2"/>)", 0.5},
        {R"(<e multiplier="3kg"/>)", 3.0},
        {R"(<e modifier="none"/>)", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parse(c.xml).basic_properties.multiplier, c.multiplier) << c.xml;
    }
}

TEST(counter_parser, activities_stop_at_the_first_gap)
{
    // Activity 2 is absent, so reading ends there and activity 3 is never reached, even though it
    // is complete.
    const auto d = parse(R"(<e activity1="run" activity_color1="0x00ff00" activity3="sleep" activity_color3="5"/>)");
    ASSERT_EQ(d.basic_properties.activities.size(), 1u);
    EXPECT_EQ(d.basic_properties.activities[0], (activity_t{"run", 0xff00}));

    // An empty colour is a gap too, so the second activity is dropped. A colour that is present
    // but unreadable keeps its activity, as the next test shows.
    const auto e = parse(R"(<e activity1="a" activity_color1="1" activity2="b" activity_color2=""/>)");
    EXPECT_EQ(e.basic_properties.activities.size(), 1u);
}

TEST(counter_parser, activity_colour_takes_any_base_and_falls_back_to_zero)
{
    struct case_t {
        const char* text;
        std::int32_t colour;
    };
    // The prefix picks the base: 017 is octal 15, and 09 is no octal number and gives 0. The whole
    // text must be a number, so "12abc" is 0, unlike a multiplier. Decimal values from -2147483647
    // to 2147483647 are kept, and -2147483648 already falls back to 0. Unsigned hexadecimal may
    // use all 32 bits and is read as two's complement: 0xff00ff00 is 4278255360, less 4294967296
    // gives -16711936. The same bits in decimal, 4294967295, give 0.
    const case_t cases[] = {
        {"0x1F", 31},         {"-12", -12},   {"+7", 7},       {"017", 15},         {"0b101", 5},
        {"0x", 0},            {"2147483647", 2147483647},      {"2147483648", 0},   {"-2147483648", 0},
        {"-0x7fffffff", -2147483647},         {"12abc", 0},    {" 12", 0},          {"09", 0},
        // A negative colour as the database writes it reads back as the same value.
        {"0xff00ff00", -16711936},            {"0xffffffff", -1}, {"0x80000000", -2147483647 - 1},
        {"0x100000000", 0},                   {"-0xffffffff", 0}, {"4294967295", 0},
    };
    for (const auto& c : cases) {
        const auto d = parse(std::string(R"(<e activity1="x" activity_color1=")") + c.text + R"("/>)");
        // The activity must survive a colour that cannot be read, or the index below would have
        // nothing to refer to.
        ASSERT_EQ(d.basic_properties.activities.size(), 1u) << c.text;
        EXPECT_EQ(d.basic_properties.activities[0].colour, c.colour) << c.text;
    }
}

TEST(counter_parser, activities_are_limited_to_one_hundred)
{
    std::string xml = "<e";
    // Attribute numbers start at 1 and run one past the limit, with no gap that could end the list
    // early.
    for (int i = 1; i <= 101; ++i) {
        xml += " activity" + std::to_string(i) + "=\"a" + std::to_string(i) + "\" activity_color" + std::to_string(i)
               + "=\"" + std::to_string(i) + "\"";
    }
    xml += "/>";
    const auto d = parse(xml);
    ASSERT_EQ(d.basic_properties.activities.size(), 100u);
    // Index 99 holds activity 100. The one numbered 101 is dropped without an error.
    EXPECT_EQ(d.basic_properties.activities[99], (activity_t{"a100", 100}));
}

TEST(counter_parser, words_texts_and_flags)
{
    // The flags are switched on here by different words: 1, On, true and yes. Blanks around the
    // name are kept, and counter takes precedence over type when both are given.
    const auto d = parse(R"(<e title="T" name=" N " description="D" units="ms" rendering_type="HEATMAP"
        series_composition="stack" color="0xff8800" proc="YES" average_cores="1" average_selection="On"
        percentage="true" regex="r.*" tracepoint="sched/sched_switch" arg="prev_pid" derived="yes" metric="1"
        type="ignored" counter="QELT_Faldron_CNT"/>)");
    const auto& b = d.basic_properties;
    EXPECT_EQ(b.title, "T");
    EXPECT_EQ(b.name, " N ");
    EXPECT_EQ(b.description, "D");
    EXPECT_EQ(b.units, "ms");
    EXPECT_EQ(b.graph_rendering_type, graph_rendering_type_t::heatmap);
    // The word in the XML is "stack", although the enumerator it selects is called stacked.
    EXPECT_EQ(b.series_composition, series_composition_t::stacked);
    EXPECT_EQ(b.colour, 0xff8800u);
    EXPECT_EQ(b.is_process_counter, is_process_counter_t::yes);
    EXPECT_TRUE(b.average_cores && b.average_selection && b.percentage);
    EXPECT_EQ(d.counter_name, "QELT_Faldron_CNT");
    EXPECT_EQ(d.ftrace_regex, "r.*");
    EXPECT_EQ(d.ftrace_tracepoint_name, "sched/sched_switch");
    EXPECT_EQ(d.ftrace_tracepoint_field, "prev_pid");
    EXPECT_TRUE(d.derived && d.metric);

    EXPECT_EQ(parse(R"(<e type="from_type"/>)").counter_name, "from_type");
    // An empty counter attribute still counts as given, so the type is not used in its place.
    EXPECT_EQ(parse(R"(<e counter="" type="from_type"/>)").counter_name, "");
    EXPECT_EQ(parse(R"(<e proc=""/>)").basic_properties.is_process_counter, is_process_counter_t::maybe);
    EXPECT_EQ(parse(R"(<e series_composition="Log10"/>)").basic_properties.series_composition,
              series_composition_t::log10);
}

TEST(counter_parser, event_code_is_present_whenever_the_attribute_is)
{
    // Presence alone decides whether there is a code: unreadable or empty text gives 0, not an
    // empty optional. The full unsigned 64-bit range must come through unchanged.
    EXPECT_EQ(parse(R"(<e event="0x11"/>)").event_code, std::optional<std::uint64_t>(0x11));
    EXPECT_EQ(parse(R"(<e event="18446744073709551615"/>)").event_code, std::optional<std::uint64_t>(UINT64_MAX));
    EXPECT_EQ(parse(R"(<e event="cycles"/>)").event_code, std::optional<std::uint64_t>(0));
    EXPECT_EQ(parse(R"(<e event=""/>)").event_code, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(parse(R"(<e/>)").event_code.has_value());
}

TEST(counter_parser, counter_source_attributes)
{
    const auto c = parse_source(R"(<counter key="0x20" device_instance="gpu0" energy_type="Power" cluster="2"
        count="6" alignment="1" selected="yes" from_ftrace="true" hide_by_default="on" dynamic="1"
        is_available_live="false" high_resolution="true"/>)");
    EXPECT_EQ(c.key, 0x20u);
    EXPECT_EQ(c.device_instance, "gpu0");
    EXPECT_EQ(c.energy_type, energy_counter_type_t::power);
    EXPECT_EQ(c.cluster, std::optional<std::uint32_t>(2));
    EXPECT_EQ(c.count, 6u);
    EXPECT_TRUE(c.alignment && c.selected && c.from_ftrace && c.hide_by_default && c.dynamic && c.high_resolution);
    EXPECT_FALSE(c.is_available_live);

    // As with the event code, a cluster that is present but unreadable becomes 0 instead of
    // staying empty.
    EXPECT_EQ(parse_source(R"(<counter cluster="big"/>)").cluster, std::optional<std::uint32_t>(0));
    // A constant counter is hidden by default even when its attribute says false; other classes
    // follow the attribute.
    EXPECT_TRUE(parse_source(R"(<counter class="Constant" hide_by_default="false"/>)").hide_by_default);
    EXPECT_FALSE(parse_source(R"(<counter class="absolute"/>)").hide_by_default);
    // A counter source never takes a per_cpu default from its caller.
    EXPECT_EQ(parse_source(R"(<counter/>)").common.mode, counter_mode_t::system_wide);
}

TEST(counter_parser, class_words)
{
    // Empty text means delta, the same as an absent attribute. Case is ignored, but a trailing
    // blank makes the word unknown and throws.
    EXPECT_EQ(parse_counter_class(""), counter_class_t::delta);
    EXPECT_EQ(parse_counter_class("ABSOLUTE"), counter_class_t::absolute);
    EXPECT_EQ(parse_counter_class("constant"), counter_class_t::constant);
    EXPECT_THROW(parse_counter_class("absolute "), codec_exception_t);
}

}
}
