#include "core/xml/counter_description_printer.hpp"

#include <ios>
#include <string_view>

namespace corvane::xml {
namespace {

/// Writes the text form of an enumeration value, or "<type>(<number>)" for a value outside it.
template <typename Enum, std::size_t N>
void print_enum(std::ostream& os, Enum value, std::string_view type_name, const std::string_view (&names)[N])
{
    const auto index = static_cast<std::int32_t>(value);
    if (index >= 0 && static_cast<std::size_t>(index) < N) {
        os << names[index];
    }
    else {
        os << type_name << '(' << index << ')';
    }
}

constexpr std::string_view basic_device_type_names[] = {"cpu", "display", "gpu", "system_wide", "video"};
constexpr std::string_view counter_class_names[] = {"delta", "incident", "absolute", "activity", "constant"};
constexpr std::string_view counter_display_names[] = {"accumulate", "hertz", "average", "maximum", "minimum"};
constexpr std::string_view graph_rendering_type_names[] = {"filled", "line", "bar", "heatmap"};
constexpr std::string_view series_composition_names[] = {"stacked", "overlay", "log10"};
constexpr std::string_view is_process_counter_names[] = {"no", "maybe", "yes"};
constexpr std::string_view counter_mode_names[] = {"per_core", "system_wide"};

void print_colour(std::ostream& os, std::uint32_t colour)
{
    const auto flags = os.flags();
    os << "0x" << std::hex << std::nouppercase << colour;
    os.flags(flags);
}

void print_flag(std::ostream& os, bool flag)
{
    os << (flag ? '1' : '0');
}

void print_basic_properties(std::ostream& os, const base_counter_t& b)
{
    os << "{ title=" << b.title << ", name=" << b.name << ", description=" << b.description
       << ", units=" << b.units << ", activities=[";
    bool first = true;
    for (const auto& activity : b.activities) {
        if (!first) {
            os << ", ";
        }
        first = false;
        os << '{' << activity.name << ", ";
        print_colour(os, static_cast<std::uint32_t>(activity.colour));
        os << '}';
    }
    os << "], multiplier=" << b.multiplier << ", device_type={ basic_device_type=";
    print_enum(os, b.device_type.basic_device_type, "basic_device_type_t", basic_device_type_names);
    os << ", name=" << b.device_type.name << " }, counter_class=";
    print_enum(os, b.counter_class, "counter_class_t", counter_class_names);
    os << ", counter_display=";
    print_enum(os, b.counter_display, "counter_display_t", counter_display_names);
    os << ", graph_rendering_type=";
    print_enum(os, b.graph_rendering_type, "graph_rendering_type_t", graph_rendering_type_names);
    os << ", series_composition=";
    print_enum(os, b.series_composition, "series_composition_t", series_composition_names);
    os << ", colour=";
    print_colour(os, b.colour);
    os << ", is_process_counter=";
    print_enum(os, b.is_process_counter, "is_process_counter_t", is_process_counter_names);
    os << ", core_count=" << b.core_count << ", average_cores=";
    print_flag(os, b.average_cores);
    os << ", average_selection=";
    print_flag(os, b.average_selection);
    os << ", percentage=";
    print_flag(os, b.percentage);
    os << " }";
}

}

void print_counter_description(std::ostream& os, const stock_counter_t& counter)
{
    // The text form is fixed whatever formatting the caller left on the stream.
    struct format_guard_t {
        std::ostream& os;
        std::ios_base::fmtflags flags = os.flags();
        std::streamsize precision = os.precision();
        ~format_guard_t()
        {
            os.flags(flags);
            os.precision(precision);
        }
    } guard{os};
    os.flags(std::ios_base::dec | std::ios_base::skipws);
    os.precision(6);

    const auto& c = counter.common;
    os << "{ common={ basic_properties=";
    print_basic_properties(os, c.basic_properties);
    os << ", counter_name=" << c.counter_name << ", ftrace_regex=" << c.ftrace_regex
       << ", ftrace_tracepoint_name=" << c.ftrace_tracepoint_name
       << ", ftrace_tracepoint_field=" << c.ftrace_tracepoint_field << ", event_code={";
    if (c.event_code) {
        os << *c.event_code;
    }
    os << "}, mode=";
    print_enum(os, c.mode, "counter_mode_t", counter_mode_names);
    os << ", derived=";
    print_flag(os, c.derived);
    os << ", metric=";
    print_flag(os, c.metric);
    os << " }, device_instance=" << counter.device_instance << " }";
}

}
