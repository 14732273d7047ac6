/*
 * Checks the one-line text that describes a counter, with nested groups in braces. The tests fill
 * a counter by hand or parse one from XML, print it to a string stream and compare all or part of
 * the text. The full comparisons fix the order and spelling of the fields, so a change to the
 * printed form has to be made here as well. The remaining tests cover enumeration values without a
 * name and a stream that arrives with its own number format.
 */
#include "core/xml/counter_description_printer.hpp"
#include "core/xml/counter_parser.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <sstream>
#include <string>

namespace corvane::xml {
namespace {

std::string describe(const stock_counter_t& counter)
{
    std::ostringstream os;
    print_counter_description(os, counter);
    return os.str();
}

TEST(counter_description_printer, prints_a_default_counter)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<event/>"), tinyxml2::XML_SUCCESS);
    const stock_counter_t counter{parse_counter(*doc.RootElement(), false), ""};
    // Empty strings leave nothing after the equals sign, an event code that is not set prints as
    // {}, and flags print as 0 or 1.
    EXPECT_EQ(describe(counter),
              "{ common={ basic_properties={ title=, name=, description=, units=, activities=[], multiplier=1, "
              "device_type={ basic_device_type=system_wide, name= }, counter_class=delta, "
              "counter_display=accumulate, graph_rendering_type=filled, series_composition=stacked, colour=0x0, "
              "is_process_counter=maybe, core_count=0, average_cores=0, average_selection=0, percentage=0 }, "
              "counter_name=, ftrace_regex=, ftrace_tracepoint_name=, ftrace_tracepoint_field=, event_code={}, "
              "mode=system_wide, derived=0, metric=0 }, device_instance= }");
}

TEST(counter_description_printer, prints_every_field_of_a_full_counter)
{
    stock_counter_t counter;
    auto& b = counter.common.basic_properties;
    b.title = "Clock";
    b.name = "Cycles";
    b.description = "CPU cycles";
    b.units = "cycles";
    // Activity colours are signed but print as 32-bit hexadecimal, so -1 becomes 0xffffffff.
    b.activities = {{"run", 0xABCDEF}, {"idle", -1}};
    b.multiplier = 0.001;
    b.device_type = {basic_device_type_t::gpu, "Vosk"};
    b.counter_class = counter_class_t::absolute;
    b.counter_display = counter_display_t::hertz;
    b.graph_rendering_type = graph_rendering_type_t::heatmap;
    b.series_composition = series_composition_t::log10;
    b.colour = 0xFF00AA;
    b.is_process_counter = is_process_counter_t::yes;
    b.core_count = 12;
    // The average_selection flag that follows is left at its default, so a printer that mixed up
    // neighbouring flags would put the 0 in the wrong place.
    b.average_cores = true;
    b.percentage = true;
    counter.common.counter_name = "QELT_CYCLES";
    // The value is x=(\d+) once the compiler has read the escape, and the printer writes it
    // without escaping it again.
    counter.common.ftrace_regex = "x=(\\d+)";
    counter.common.ftrace_tracepoint_name = "power/cpu_frequency";
    counter.common.ftrace_tracepoint_field = "state";
    counter.common.event_code = 17;
    counter.common.mode = counter_mode_t::per_core;
    counter.common.metric = true;
    counter.device_instance = "gpu0";
    EXPECT_EQ(describe(counter),
              "{ common={ basic_properties={ title=Clock, name=Cycles, description=CPU cycles, units=cycles, "
              "activities=[{run, 0xabcdef}, {idle, 0xffffffff}], multiplier=0.001, "
              "device_type={ basic_device_type=gpu, name=Vosk }, counter_class=absolute, counter_display=hertz, "
              "graph_rendering_type=heatmap, series_composition=log10, colour=0xff00aa, is_process_counter=yes, "
              "core_count=12, average_cores=1, average_selection=0, percentage=1 }, counter_name=QELT_CYCLES, "
              "ftrace_regex=x=(\\d+), ftrace_tracepoint_name=power/cpu_frequency, ftrace_tracepoint_field=state, "
              "event_code={17}, mode=per_core, derived=0, metric=1 }, device_instance=gpu0 }");
}

TEST(counter_description_printer, values_outside_the_enumerations_name_their_type)
{
    stock_counter_t counter;
    auto& b = counter.common.basic_properties;
    // Casts make values that match no enumerator. The printer must then give the type name with
    // the number, so that the odd value can still be read.
    b.device_type.basic_device_type = static_cast<basic_device_type_t>(9);
    b.counter_class = static_cast<counter_class_t>(5);
    // A negative value must keep its sign and not turn into a large unsigned number.
    b.counter_display = static_cast<counter_display_t>(-1);
    b.graph_rendering_type = static_cast<graph_rendering_type_t>(4);
    b.series_composition = static_cast<series_composition_t>(3);
    b.is_process_counter = static_cast<is_process_counter_t>(3);
    // Six significant digits cannot hold 1000000 in plain form, so the default format changes to
    // 1e+06.
    b.multiplier = 1e6;
    counter.common.mode = static_cast<counter_mode_t>(2);
    const auto text = describe(counter);
    for (const char* expected : {"basic_device_type=basic_device_type_t(9)", "counter_class=counter_class_t(5)",
                                 "counter_display=counter_display_t(-1)",
                                 "graph_rendering_type=graph_rendering_type_t(4)",
                                 "series_composition=series_composition_t(3)",
                                 "is_process_counter=is_process_counter_t(3)", "mode=counter_mode_t(2)",
                                 "multiplier=1e+06"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
}

TEST(counter_description_printer, ignores_and_keeps_the_callers_stream_format)
{
    stock_counter_t counter;
    counter.common.basic_properties.core_count = 10;
    counter.common.basic_properties.multiplier = 0.123456789;
    std::ostringstream os;
    // With these settings left in force, a core count of 10 would print as A and the multiplier as
    // 0.12. The expected 0.123457 has the six digits of a default stream.
    os << std::hex << std::uppercase;
    os.precision(2);
    print_counter_description(os, counter);
    EXPECT_NE(os.str().find("core_count=10,"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("multiplier=0.123457,"), std::string::npos) << os.str();
    // This clears the text but not the format flags, so 255 printing as FF proves that hex and
    // uppercase outlived the call.
    os.str("");
    os << 255;
    EXPECT_EQ(os.str(), "FF");
}

}
}
