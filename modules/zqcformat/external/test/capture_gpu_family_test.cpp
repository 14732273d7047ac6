/*
 * Checks the GPU family derived from a capture's properties, using small capture folders written
 * for the purpose and the device tables. The family follows the model's generation, with 0 for a
 * capture that has no known GPU.
 */
#include "zqcformat/external/capture_gpu_family.hpp"

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/assertion_text.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/gpu_model_table.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace corvane::zqcformat::external {
namespace {

/// The counter descriptions of a capture whose captured.xml lists these GPUs.
capture::detail::capture_xml_properties_t properties_with(const std::string& gpus)
{
    test::capture_folder_writer_t folder;
    folder.write_captured_xml("perf", "925", "<target name='board' cores='2'/>" + gpus);
    folder.write("counters.xml", "<counters></counters>");
    folder.write("events.xml", "<events></events>");
    auto captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.root()));
    auto counters_xml = corvane::xml::read_counters_xml(folder.root() / "counters.xml");
    const auto events = corvane::xml::read_events_xml(folder.root() / "events.xml");
    return capture::detail::capture_xml_properties_t(captured, counters_xml, events);
}

std::string gpu_element(std::uint32_t product_id)
{
    // Four digits are the minimum, so 0x74 is written as 0x0074. The longest 32-bit id takes 11
    // characters with its terminator and fits.
    char id[16];
    std::snprintf(id, sizeof id, "0x%04x", product_id);
    return std::string("<gpu id='") + id + "'/>";
}

TEST(capture_gpu_family, is_the_newest_gpu_generation_of_the_capture)
{
    EXPECT_EQ(capture_gpu_family(properties_with("")), 0u) << "no GPU";
    EXPECT_EQ(capture_gpu_family(properties_with("<gpus><gpu id='0x1234'/></gpus>")), 0u) << "an unknown GPU";

    std::set<ds::perfetto::vosk_gpu_family_t> families;
    // Each model goes in alone under its first product id, so a wrong family can be traced to the
    // model named in the failure.
    for (const gpu_model_info_t& model : gpu_models()) {
        const auto family = capture_gpu_family(properties_with("<gpus>" + gpu_element(model.product_ids.front()) + "</gpus>"));
        EXPECT_EQ(family, static_cast<ds::perfetto::vosk_gpu_family_t>(model.generation)) << model.name;
        families.insert(family);
    }
    // The device tables hold the older models of the shared column and both newer generations.
    EXPECT_EQ(families, (std::set<ds::perfetto::vosk_gpu_family_t>{2, 3, 4, 5, 6}));

    // Takes the first and last table entries as the oldest and newest, which holds only while the
    // table is ordered by generation. The expected 6 is the highest family in the set above.
    const auto oldest = gpu_element(gpu_models().front().product_ids.front());
    const auto newest = gpu_element(gpu_models().back().product_ids.front());
    EXPECT_EQ(capture_gpu_family(properties_with("<gpus>" + oldest + newest + "</gpus>")), 6u);
}

TEST(capture_gpu_family, refuses_a_generation_beyond_the_stream_tables)
{
    for (const std::int32_t generation : {-1, 7}) {
        auto properties = properties_with("");
        // The field is overwritten directly, past the XML reading, with values just below 0 and
        // just above the highest family, 6.
        properties.gpu_generation = generation;
        EXPECT_EQ(test::assertion_text([&] { capture_gpu_family(properties); }), "Invalid vosk_gpu_family_t")
            << generation;
    }
}

}
}
