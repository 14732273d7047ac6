#include "core/xml/counter_parser.hpp"

#include "core/ascii_iequals.hpp"
#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <tinyxml2.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace corvane::xml {
namespace {

template <typename Enum>
struct word_t {
    std::string_view word;
    Enum value;
};

constexpr word_t<counter_class_t> class_words[] = {
    {"delta", counter_class_t::delta},
    {"incident", counter_class_t::incident},
    {"absolute", counter_class_t::absolute},
    {"activity", counter_class_t::activity},
    {"constant", counter_class_t::constant},
};

constexpr word_t<counter_display_t> display_words[] = {
    {"accumulate", counter_display_t::accumulate},
    {"hertz", counter_display_t::hertz},
    {"average", counter_display_t::average},
    {"maximum", counter_display_t::maximum},
    {"minimum", counter_display_t::minimum},
};

constexpr word_t<graph_rendering_type_t> rendering_words[] = {
    {"filled", graph_rendering_type_t::filled},
    {"line", graph_rendering_type_t::line},
    {"bar", graph_rendering_type_t::bar},
    {"heatmap", graph_rendering_type_t::heatmap},
};

constexpr word_t<series_composition_t> composition_words[] = {
    {"stacked", series_composition_t::stacked},
    {"stack", series_composition_t::stacked},
    {"overlay", series_composition_t::overlay},
    {"log10", series_composition_t::log10},
};

constexpr word_t<is_process_counter_t> proc_words[] = {
    {"no", is_process_counter_t::no},
    {"maybe", is_process_counter_t::maybe},
    {"yes", is_process_counter_t::yes},
};

constexpr word_t<basic_device_type_t> device_words[] = {
    {"cpu", basic_device_type_t::cpu},
    {"display", basic_device_type_t::display},
    {"gpu", basic_device_type_t::gpu},
    {"system-wide", basic_device_type_t::system_wide},
    {"video", basic_device_type_t::video},
};

constexpr word_t<energy_counter_type_t> energy_words[] = {
    {"none", energy_counter_type_t::none},
    {"current", energy_counter_type_t::current},
    {"energy", energy_counter_type_t::energy},
    {"power", energy_counter_type_t::power},
    {"voltage", energy_counter_type_t::voltage},
};

template <typename Enum, std::size_t N>
const word_t<Enum>* find_word(std::string_view text, const word_t<Enum> (&words)[N])
{
    for (const auto& w : words) {
        if (ascii_iequals(text, w.word)) {
            return &w;
        }
    }
    return nullptr;
}

/// A word attribute: empty text gives `empty_value`, an unknown word fails with `message`.
template <typename Enum, std::size_t N>
Enum parse_word(std::string_view text, const word_t<Enum> (&words)[N], Enum empty_value, const char* message)
{
    if (text.empty()) {
        return empty_value;
    }
    if (const auto* w = find_word(text, words)) {
        return w->value;
    }
    throw codec_exception_t(codec_error_t::invalid_counter_xml_element, message);
}

std::uint32_t unsigned_attribute(const tinyxml2::XMLElement& element, const char* name, std::uint32_t fallback)
{
    unsigned value = fallback;
    element.QueryUnsignedAttribute(name, &value);
    return value;
}

/// "%lf" semantics: a leading number is enough, anything else keeps the default.
double double_attribute(const tinyxml2::XMLElement& element, const char* name, double fallback)
{
    double value = fallback;
    element.QueryDoubleAttribute(name, &value);
    return value;
}

/// Activity colours take any base with a sign; a text that is not one whole 31-bit magnitude is 0.
/// An unsigned hexadecimal text of up to 32 bits is the colour's bit pattern, as the database's
/// counters.xml writes negative colours ("0x%08x"), so it reads back as the same signed value.
std::int32_t parse_activity_colour(std::string_view text)
{
    int base = 0;
    const auto [digits, negative] = parse_integer_prefix(text, base);
    std::uint64_t magnitude = 0;
    const auto* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude, base);
    if (ec != std::errc() || ptr != end) {
        return 0;
    }
    if (base == 16 && !negative && magnitude <= 0xffffffffu) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    }
    if (magnitude > 2147483647u) {
        return 0;
    }
    const auto value = static_cast<std::int32_t>(magnitude);
    return negative ? -value : value;
}

std::vector<activity_t> parse_activities(const tinyxml2::XMLElement& element)
{
    std::vector<activity_t> activities;
    for (std::size_t i = 1; i <= 100; ++i) {
        char name_attribute[32];
        char colour_attribute[32];
        std::snprintf(name_attribute, sizeof name_attribute, "activity%zu", i);
        std::snprintf(colour_attribute, sizeof colour_attribute, "activity_color%zu", i);
        const auto name = attribute_text(element, name_attribute);
        const auto colour = attribute_text(element, colour_attribute);
        if (name.empty() || colour.empty()) {
            break;
        }
        activities.push_back({std::string(name), parse_activity_colour(colour)});
    }
    return activities;
}

device_type_t parse_device_type(const tinyxml2::XMLElement& element, std::uint32_t core_count, counter_mode_t mode)
{
    const char* basic = element.Attribute("devtype_basic");
    if (basic == nullptr) {
        const bool cpu = core_count != 0 && mode == counter_mode_t::per_core;
        return {cpu ? basic_device_type_t::cpu : basic_device_type_t::system_wide, {}};
    }
    const auto* w = find_word(basic, device_words);
    if (w == nullptr) {
        throw codec_exception_t(codec_error_t::invalid_counter_xml_element, "invalid devtype_basic");
    }
    const auto name = attribute_text(element, "devtype_name");
    // A name that only repeats the basic type adds nothing.
    return {w->value, ascii_iequals(name, w->word) ? std::string() : std::string(name)};
}

counter_display_t default_display(counter_class_t counter_class)
{
    switch (counter_class) {
        case counter_class_t::absolute:
            return counter_display_t::maximum;
        case counter_class_t::activity:
            return counter_display_t::average;
        default:
            return counter_display_t::accumulate;
    }
}

}

counter_class_t parse_counter_class(std::string_view text)
{
    return parse_word(text, class_words, counter_class_t::delta, "invalid class");
}

counter_description_t parse_counter(const tinyxml2::XMLElement& element, bool per_cpu_default)
{
    const auto multiplier_text = attribute_text(element, "multiplier");
    const auto modifier_text = attribute_text(element, "modifier");
    if (!multiplier_text.empty() && !modifier_text.empty()) {
        throw codec_exception_t(codec_error_t::invalid_counter_xml_element,
                                "cannot define multiplier and modifier attributes together");
    }

    counter_description_t result;
    auto& basic = result.basic_properties;

    if (element.Attribute("event") != nullptr) {
        std::uint64_t code = 0;
        element.QueryUnsigned64Attribute("event", &code);
        result.event_code = code;
    }

    const bool per_cpu = read_bool_attribute(element, "per_cpu", per_cpu_default);
    basic.core_count = unsigned_attribute(element, "cores", per_cpu ? 1 : 0);

    const auto mode_text = attribute_text(element, "mode");
    if (per_cpu) {
        // The daemon writes exactly this word for per-CPU counters; anything else is a contradiction.
        if (!mode_text.empty() && mode_text != "per-core") {
            throw codec_exception_t(codec_error_t::invalid_counter_xml_element, "per_cpu=true but mode!=per-core");
        }
        result.mode = counter_mode_t::per_core;
    }
    else {
        result.mode = ascii_iequals(mode_text, "per-core") ? counter_mode_t::per_core : counter_mode_t::system_wide;
    }

    basic.counter_class = parse_counter_class(attribute_text(element, "class"));

    if (!multiplier_text.empty()) {
        basic.multiplier = double_attribute(element, "multiplier", 1.0);
    }
    else if (!modifier_text.empty()) {
        basic.multiplier = 1.0 / double_attribute(element, "modifier", 1.0);
    }
    else {
        basic.multiplier = 1.0;
    }

    basic.title = attribute_text(element, "title");
    basic.name = attribute_text(element, "name");
    basic.description = attribute_text(element, "description");
    basic.units = attribute_text(element, "units");
    basic.activities = parse_activities(element);
    basic.device_type = parse_device_type(element, basic.core_count, result.mode);
    basic.counter_display = parse_word(attribute_text(element, "display"), display_words,
                                       default_display(basic.counter_class), "invalid display");
    basic.graph_rendering_type = parse_word(attribute_text(element, "rendering_type"), rendering_words,
                                            graph_rendering_type_t::filled, "invalid rendering_type");
    basic.series_composition = parse_word(attribute_text(element, "series_composition"), composition_words,
                                          series_composition_t::stacked, "invalid series_composition");
    basic.colour = unsigned_attribute(element, "color", 0);
    basic.is_process_counter =
        parse_word(attribute_text(element, "proc"), proc_words, is_process_counter_t::maybe, "invalid proc");
    basic.average_cores = read_bool_attribute(element, "average_cores", false);
    basic.average_selection = read_bool_attribute(element, "average_selection", false);
    basic.percentage = read_bool_attribute(element, "percentage", false);

    if (element.Attribute("counter") != nullptr) {
        result.counter_name = attribute_text(element, "counter");
    }
    else {
        result.counter_name = attribute_text(element, "type");
    }
    result.ftrace_regex = attribute_text(element, "regex");
    result.ftrace_tracepoint_name = attribute_text(element, "tracepoint");
    result.ftrace_tracepoint_field = attribute_text(element, "arg");
    result.derived = read_bool_attribute(element, "derived", false);
    result.metric = read_bool_attribute(element, "metric", false);
    return result;
}

counter_record_t parse_counter_source(const tinyxml2::XMLElement& element)
{
    // The class is checked first so that a bad class is reported before any other attribute.
    const auto counter_class = parse_counter_class(attribute_text(element, "class"));

    counter_record_t record;
    record.common = parse_counter(element, false);
    record.device_instance = attribute_text(element, "device_instance");
    record.key = unsigned_attribute(element, "key", 0);
    record.energy_type = parse_word(attribute_text(element, "energy_type"), energy_words, energy_counter_type_t::none,
                                    "invalid energy_type");
    if (element.Attribute("cluster") != nullptr) {
        record.cluster = unsigned_attribute(element, "cluster", 0);
    }
    record.count = unsigned_attribute(element, "count", 0);
    record.alignment = read_bool_attribute(element, "alignment", false);
    record.selected = read_bool_attribute(element, "selected", false);
    record.from_ftrace = read_bool_attribute(element, "from_ftrace", false);
    // Constant counters never change, so they have nothing to show by default.
    record.hide_by_default =
        read_bool_attribute(element, "hide_by_default", false) || counter_class == counter_class_t::constant;
    record.dynamic = read_bool_attribute(element, "dynamic", false);
    record.is_available_live = read_bool_attribute(element, "is_available_live", true);
    record.high_resolution = read_bool_attribute(element, "high_resolution", false);
    return record;
}

}
