/*
 * Checks how the descriptions in captured.xml, counters.xml and events.xml are merged into one set
 * of capture properties. Each case writes small XML bodies to a capture folder, reads them back
 * through the real readers and then builds the properties, so the readers are exercised as well.
 * The first case covers the whole merge, and the others vary protocol versions, GPU generations,
 * clusters, tracepoint names and faults. Reclustering is checked by building new properties from
 * existing ones.
 */
#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::capture::detail {
namespace {

/// A capture folder with the three descriptions the properties are merged from.
struct capture_t {
    test::capture_folder_writer_t folder;
    corvane::xml::captured_xml_t captured;
    corvane::xml::counters_xml_t counters;
    corvane::xml::events_xml_t events;

    // The counters and events bodies are wrapped in their root elements here, so an empty string
    // means a valid description without entries.
    capture_t(const std::string& captured_body, const std::string& counters_body, const std::string& events_body,
              const std::string& protocol = "925")
    {
        folder.write_captured_xml("perf", protocol, captured_body);
        folder.write("counters.xml", "<counters>" + counters_body + "</counters>");
        folder.write("events.xml", "<events>" + events_body + "</events>");
        // The files must be written before this point, since loading happens in the constructor
        // and later changes to the XML would go unnoticed.
        captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.root()));
        counters = corvane::xml::read_counters_xml(folder.root() / "counters.xml");
        events = corvane::xml::read_events_xml(folder.root() / "events.xml");
    }

    // Moves the CPU clusters and other warnings out of counters, so a second call on the same
    // capture would not see them. Callers that need the result twice keep a copy.
    capture_xml_properties_t properties() { return capture_xml_properties_t(captured, counters, events); }
};

// The events differ in their bit alone, which is enough to tell an inherited event from an added
// one.
std::string spe_event(int bit)
{
    return "<event bit='" + std::to_string(bit) + "' name='e' ratio-label='r' set-label='s' clear-label='c'/>";
}

// Stock descriptions for the merge: a counter set whose events are found by code, a GPU counter
// found by its full name, and an SPE description that extends another.
const std::string capture_events =
    "<counter_set name='QELTv8_Faldron_Kite_cnt' count='6'/>"
    "<category name='Kite' counter_set='QELTv8_Faldron_Kite_cnt' per_cpu='yes'>"
    "  <event counter='QELTv8_Faldron_Kite_ccnt' event='0xff' title='Clock' name='Cycles'/>"
    "  <event event='0x08' title='Instruction' name='Retired' units='instructions'/>"
    "</category>"
    "<category name='GPU' device_instance='gpu0'>"
    "  <event counter='QELT_Vosk-Tessary_GPU_ACTIVE' title='GPU' name='Active' cores='2'/>"
    "</category>"
    "<spe id='spe-base' name='Base'>" + spe_event(1) + "</spe>"
    "<spe id='spe-child' extends='spe-base' name='Child'>" + spe_event(2) + "</spe>";

TEST(capture_xml_properties, merges_the_capture_descriptions)
{
    // Key 1 occurs twice, and the second record has a regex that cannot be compiled. The merge
    // succeeds only if that record is dropped before its regex is looked at.
    capture_t capture(
        "<target name='board' cores='8' gpu_cores='4' off_cpu_profiling='yes'/>"
        "<gpus><gpu id='0x7093'/></gpus>"
        "<counters>"
        "  <counter key='1' counter='QELTv8_Faldron_Kite_cnt0' event='0x08' per_cpu='yes'/>"
        "  <counter key='2' counter='QELTv8_Faldron_Wren_cnt0' event='0x11' per_cpu='yes'/>"
        "  <counter key='3' counter='QELT_Vosk-Tessary_GPU_ACTIVE'/>"
        "  <counter key='4' counter='Linux_sched_switch' tracepoint='sched/sched_switch' regex='prev_pid=([0-9]+)'/>"
        "  <counter key='5' counter='QELT_Vosk-M52_FRAG_ACTIVE' title='GPU' name='Fragment'/>"
        "  <counter key='1' counter='Duplicate' regex='(('/>"
        "  <spe key='7' id='spe-child'/>"
        "</counters>",
        "<counter name='QELT_Vosk-M52_GPU_ACTIVE'/>"
        "<cluster id='0' name='QELTv8_Faldron_Wren'/><cluster id='1' name='Faldron-Kite'/><cluster id='2' name='Other-core'/>"
        "<cpu id='0' cluster='0'/><cpu id='4' cluster='1'/>"
        "<setup_warnings>setup</setup_warnings><other_warnings>Lost samples\nBuffer full</other_warnings>",
        capture_events, "-100925");
    // Two data files are written and no third, so the count below has to stop at 2.
    capture.folder.write("0000000000", "frames");
    capture.folder.write("0000000001", "more frames");
    const auto p = capture.properties();

    // The data files beside the descriptions: counted up to the first index that is missing.
    data_mapping_set_t data(capture.folder.root());
    std::uint32_t files = 0;
    while (data.exists(files)) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
    // File 1 holds the 11 characters of "more frames", so 6 bytes from offset 5 reach exactly to
    // its end.
    EXPECT_EQ(data.get_span(1, 5, 6).size(), 6u);

    EXPECT_EQ(p.protocol_type, capture_protocol_type_t::perf);
    EXPECT_EQ(p.protocol_version, -100925);
    // Sign and leading 100000 are gone: -100925 takes effect as 925, while protocol_version keeps
    // the number as written.
    EXPECT_EQ(p.effective_protocol_version, 925u);
    EXPECT_EQ(p.core_count, 8u);
    EXPECT_EQ(p.target_name, "board");
    EXPECT_TRUE(p.off_cpu_profiling);
    // "QELTv8_Faldron_Wren" is turned into the form with a hyphen; the other two names come
    // through as they were written.
    EXPECT_EQ(p.cluster_names, (std::map<std::uint32_t, std::string>{{0, "Faldron-Wren"}, {1, "Faldron-Kite"}, {2, "Other-core"}}));
    // These names are filled when a capture is reclustered, which has not happened here.
    EXPECT_TRUE(p.described_cluster_names.empty());
    EXPECT_EQ(p.cpu_clusters, (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {4, 1}}));
    EXPECT_TRUE(capture.counters.cpu_clusters.empty()) << "moved out";
    // The line feed in the warning separates its title from its text.
    EXPECT_EQ(p.other_warnings, (corvane::xml::warning_set_t{{"Lost samples", "Buffer full"}}));
    EXPECT_TRUE(capture.counters.other_warnings.empty()) << "moved out";
    EXPECT_EQ(capture.counters.setup_warnings.size(), 1u) << "left where it was";
    // The part before the slash is in the full key but not in the event key, so a tracepoint can
    // be found under either form.
    EXPECT_EQ(p.tracepoint_keys, (std::map<std::string, std::uint32_t>{{"sched/sched_switch", 4}}));
    EXPECT_EQ(p.tracepoint_event_keys, (std::map<std::string, std::uint32_t>{{"sched_switch", 4}}));
    // The id 0x7093 alone gives generation 2, as the next test shows.
    EXPECT_EQ(p.gpu_generation, 5) << "the M52 counters outrank the oldest GPU id";

    // Counters in the order of captured.xml, the second record of key 1 dropped unread.
    std::vector<std::uint32_t> keys;
    for (const auto& [key, entry] : p.counters) {
        keys.push_back(key);
    }
    // The SPE entry with key 7 is not a counter and must not turn up here.
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

    const auto& kite = p.counters.find(1)->record;
    EXPECT_EQ(kite.common.counter_name, "QELTv8_Faldron_Kite_cnt0");
    // The slot number is dropped from "QELTv8_Faldron_Kite_cnt0", and the remaining set name with
    // code 0x08 finds the stock event "Instruction".
    EXPECT_EQ(kite.common.basic_properties.title, "Instruction");
    EXPECT_EQ(kite.common.basic_properties.units, "instructions");
    EXPECT_EQ(kite.common.basic_properties.device_type, (device_type_t{basic_device_type_t::cpu, ""}));
    // The count comes from the cores of the target element.
    EXPECT_EQ(kite.common.basic_properties.core_count, 8u);
    EXPECT_EQ(kite.common.mode, counter_mode_t::per_core);
    // The counter's CPU type is Faldron-Kite, which is the name of cluster 1.
    EXPECT_EQ(kite.cluster, 1u);
    EXPECT_EQ(p.counters.find(1)->regex, nullptr);

    const auto& wren = p.counters.find(2)->record;
    EXPECT_EQ(wren.common.basic_properties.title, "QELTv8_Faldron_Wren_cnt0") << "no stock entry";
    // The stock has no event 0x11 for this set, so the code appears in the substitute name as
    // decimal 17.
    EXPECT_EQ(wren.common.basic_properties.name, "Unnamed event with code 17");
    EXPECT_EQ(wren.cluster, 0u);

    const auto& gpu = p.counters.find(3)->record;
    EXPECT_EQ(gpu.common.basic_properties.name, "Active");
    // Neither the counter nor its event names the instance; it comes from the surrounding
    // category.
    EXPECT_EQ(gpu.device_instance, "gpu0");
    EXPECT_EQ(gpu.common.basic_properties.device_type, (device_type_t{basic_device_type_t::gpu, "Vosk-M52"}))
        << "an architecture counter goes to the capture's model of its family";
    // The event says 2 cores, but for a model outside the Kelvic family the target's gpu_cores of
    // 4 replaces that.
    EXPECT_EQ(gpu.common.basic_properties.core_count, 4u);
    EXPECT_EQ(gpu.common.mode, counter_mode_t::per_core);
    // Clusters group CPUs, so a GPU counter gets none although clusters are described.
    EXPECT_FALSE(gpu.cluster.has_value());

    const auto& tracepoint = *p.counters.find(4);
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(tracepoint.regex, nullptr);
    EXPECT_TRUE(boost::regex_search(std::string("prev_pid=42"), *tracepoint.regex));
    // With neither a GPU brand nor per_cpu in its entry, the counter counts as system-wide.
    EXPECT_EQ(tracepoint.record.common.basic_properties.device_type.basic_device_type, basic_device_type_t::system_wide);
    EXPECT_EQ(tracepoint.record.common.mode, counter_mode_t::system_wide);

    ASSERT_EQ(p.spe_descriptions.size(), 1u);
    // The map is keyed by the key in captured.xml, not by the SPE id.
    const auto& spe = p.spe_descriptions.at(7);
    EXPECT_EQ(spe.name, "Child");
    // Bit 2 is the child's own event and bit 1 comes from the base it extends.
    EXPECT_EQ(spe.events.size(), 2u);
    EXPECT_EQ(spe, capture.events.spe_descriptions.at("spe-child"));
}

TEST(capture_xml_properties, protocol_versions_and_gpu_generations)
{
    struct case_t {
        std::string protocol;
        std::string captured_body;
        std::uint32_t effective;
        std::int32_t generation;
    };
    // The id 0x9012 is looked up as 0x9002 and supplies the 6, since 0x7093 alone gives 2. The id
    // 0x1234 does not settle the generation, so the H620 counter gives 3. In the last case
    // "QELT_Vosk-M710" adds nothing, because no underscore follows its model, and the 5 comes from
    // "Vaskoria-M31_X".
    const std::vector<case_t> cases = {
        {"925", "", 925, 0},
        {"-925", "<gpus><gpu id='0x7093'/></gpus>", 925, 2},
        {"-100925", "<gpus><gpu id='0x7093'/><gpu id='0x9012'/></gpus>", 925, 6},
        {"811", "<gpus><gpu id='0x1234'/></gpus><counters><counter key='1' counter='QELT_Vosk-H620_JS0'/></counters>",
         811, 3},
        {"811", "<counters><counter key='1' counter='Vaskoria-M31_X'/><counter key='2' counter='QELT_Vosk-M710'/></counters>",
         811, 5},
    };
    for (const auto& c : cases) {
        capture_t capture(c.captured_body, "", "", c.protocol);
        const auto p = capture.properties();
        EXPECT_EQ(p.effective_protocol_version, c.effective) << c.protocol;
        EXPECT_EQ(p.gpu_generation, c.generation) << c.captured_body;
    }
}

// Reduces the properties to counter key and cluster, with an empty optional for a counter that has
// none.
std::map<std::uint32_t, std::optional<std::uint32_t>> clusters_of(const capture_xml_properties_t& p)
{
    std::map<std::uint32_t, std::optional<std::uint32_t>> clusters;
    for (const auto& [key, entry] : p.counters) {
        clusters[key] = entry.record.cluster;
    }
    return clusters;
}

// Key 1 claims cluster 9, which no case below describes. Since 9 is never expected, the cluster
// must come from the CPU type and not from this attribute.
const std::string three_cpu_counters =
    "<counters>"
    "<counter key='1' counter='QELTv8_Faldron_Kite_cnt0' per_cpu='yes' cluster='9'/>"
    "<counter key='2' counter='QELTv8_Faldron_Wren_cnt0' per_cpu='yes'/>"
    "<counter key='3' counter='QELTv8_Skyrrel_Basalt_cnt0' per_cpu='yes'/>"
    "</counters>";

TEST(capture_xml_properties, counters_get_the_cluster_of_their_cpu_type)
{
    using clusters_t = std::map<std::uint32_t, std::optional<std::uint32_t>>;
    struct case_t {
        std::string clusters;
        clusters_t expected;
    };
    // No cluster, or a single one, leaves the counters unattributed. With two, each counter goes
    // to the cluster named after its CPU type, and Basalt, which has no such cluster, stays empty.
    // If two clusters have the same type, the lower id 1 wins even though 3 is listed first.
    const std::vector<case_t> cases = {
        {"", {{1, {}}, {2, {}}, {3, {}}}},
        {"<cluster id='0' name='Faldron-Kite'/>", {{1, {}}, {2, {}}, {3, {}}}},
        {"<cluster id='0' name='Faldron-Wren'/><cluster id='1' name='Faldron-Kite'/>", {{1, 1}, {2, 0}, {3, {}}}},
        {"<cluster id='3' name='QELTv8_Faldron_Kite'/><cluster id='1' name='Faldron-Kite'/>", {{1, 1}, {2, {}}, {3, {}}}},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because taking the properties changes the capture.
        capture_t capture(three_cpu_counters, c.clusters, "");
        EXPECT_EQ(clusters_of(capture.properties()), c.expected) << c.clusters;
    }
}

TEST(capture_xml_properties, reclustering_carries_the_capture_names_over)
{
    capture_t single(three_cpu_counters, "<cluster id='0' name='Faldron-Kite'/><cpu id='0' cluster='0'/>", "");
    // Kept in a variable because the new properties are compared with what this one held.
    const auto source = single.properties();
    const capture_xml_properties_t one(source, {{5, "Faldron-Wren"}}, {{0, 5}, {1, 5}});
    // Counts the CPUs of the new assignment, 0 and 1, although the capture described just CPU 0.
    EXPECT_EQ(one.core_count, 2u);
    // CPU 0 was in the old cluster named Faldron-Kite and is now in cluster 5, so 5 carries that
    // name beside its new one. CPU 1 had no old cluster and contributes nothing.
    EXPECT_EQ(one.described_cluster_names, (std::map<std::uint32_t, std::string>{{5, "Faldron-Kite"}}));
    EXPECT_EQ(one.cluster_names, (std::map<std::uint32_t, std::string>{{5, "Faldron-Wren"}}));
    EXPECT_EQ(clusters_of(one), (std::map<std::uint32_t, std::optional<std::uint32_t>>{{1, {}}, {2, {}}, {3, {}}}))
        << "one cluster before and after: nothing to attribute";

    capture_t several(three_cpu_counters,
                      "<cluster id='0' name='Faldron-Wren'/><cluster id='1' name='Faldron-Kite'/>"
                      "<cpu id='0' cluster='0'/><cpu id='1' cluster='0'/><cpu id='2' cluster='1'/><cpu id='3' cluster='1'/>",
                      "");
    const auto before = several.properties();
    // New cluster 0 holds old clusters 0 and 1; new cluster 1 holds old 1 and an unknown CPU.
    const capture_xml_properties_t after(before, {{0, "Faldron-Wren"}, {1, "Skyrrel-Basalt"}},
                                         {{0, 0}, {2, 0}, {3, 1}, {9, 1}});
    EXPECT_EQ(after.core_count, 4u);
    // CPU 3 brings the old name Faldron-Kite to new cluster 1, and the unknown CPU 9 does not
    // disturb that. New cluster 0 mixes CPUs 0 and 2 from both old clusters and gets no entry.
    EXPECT_EQ(after.described_cluster_names, (std::map<std::uint32_t, std::string>{{1, "Faldron-Kite"}}));
    // Cluster 1 now holds two counters: Kite, which matches its carried-over name, and Basalt,
    // which matches its new one. Before the change Basalt had no cluster at all.
    EXPECT_EQ(clusters_of(after), (std::map<std::uint32_t, std::optional<std::uint32_t>>{{1, 1}, {2, 0}, {3, 1}}));
    // What does not depend on clusters has to pass through unchanged.
    EXPECT_EQ(after.other_warnings, before.other_warnings);
    EXPECT_EQ(after.target_name, before.target_name);

    // No cluster information before and one cluster after: nothing to attribute.
    capture_t none(three_cpu_counters, "", "");
    const capture_xml_properties_t still_none(none.properties(), {{0, "Faldron-Kite"}}, {{0, 0}});
    EXPECT_TRUE(still_none.described_cluster_names.empty());
    EXPECT_EQ(clusters_of(still_none), (std::map<std::uint32_t, std::optional<std::uint32_t>>{{1, {}}, {2, {}}, {3, {}}}));
}

// The event key is everything after the first slash, so "sys/ev/extra" gives "ev/extra" and not
// "extra". Two counters share the tracepoint here, and the later key 2 replaces key 1 in both
// maps.
TEST(capture_xml_properties, tracepoints_split_at_their_first_slash)
{
    capture_t capture("<counters><counter key='1' counter='a' tracepoint='sys/ev/extra'/>"
                      "<counter key='2' counter='b' tracepoint='sys/ev/extra'/></counters>",
                      "", "");
    const auto p = capture.properties();
    EXPECT_EQ(p.tracepoint_keys, (std::map<std::string, std::uint32_t>{{"sys/ev/extra", 2}}));
    EXPECT_EQ(p.tracepoint_event_keys, (std::map<std::string, std::uint32_t>{{"ev/extra", 2}}));
}

// Each case holds one fault and expects either a codec error with its code and message or a failed
// assertion.
TEST(capture_xml_properties, every_fault_ends_the_merge)
{
    struct case_t {
        std::string captured_body;
        std::string events_body;
        std::optional<codec_error_t> code;  // empty: an assertion failure
        std::string message;
    };
    // The first three lack a slash, the part before it or the part after it, and share one
    // message. The regex case leaves the message empty, because its text comes from the regex
    // library. Using an SPE key twice is the one case that ends in an assertion.
    const std::vector<case_t> cases = {
        {"<counters><counter key='1' tracepoint='sched_switch'/></counters>", "", codec_error_t::invalid_counter_xml_element,
         "Invalid ftrace 'tracepoint' field expects full name for event"},
        {"<counters><counter key='1' tracepoint='/sched_switch'/></counters>", "", codec_error_t::invalid_counter_xml_element,
         "Invalid ftrace 'tracepoint' field expects full name for event"},
        {"<counters><counter key='1' tracepoint='sched/'/></counters>", "", codec_error_t::invalid_counter_xml_element,
         "Invalid ftrace 'tracepoint' field expects full name for event"},
        {"<counters><counter key='1' regex='(('/></counters>", "", codec_error_t::invalid_ftrace_counter_regex, ""},
        {"<counters><spe key='1' id='absent'/></counters>", "", codec_error_t::invalid_captured_xml,
         "References SPE description that is missing from events.xml"},
        {"<counters><spe key='1' id='a'/><spe key='1' id='b'/></counters>",
         "<spe id='a' name='A'/><spe id='b' name='B'/>", std::nullopt, "inserted"},
        {"", "<category><event counter='c'/><event counter='c'/></category>", codec_error_t::invalid_events_xml,
         "Counter with counter='c' appears more than once"},
    };
    for (const auto& c : cases) {
        // Built outside the try block, so the readers have to accept the body and the fault must
        // come from the merge itself.
        capture_t capture(c.captured_body, "", c.events_body);
        try {
            capture.properties();
            ADD_FAILURE() << "no error for " << c.captured_body;
        }
        catch (const codec_exception_t& e) {
            // Stops before the optional is dereferenced below, in case a codec error arrives where
            // an assertion was expected.
            ASSERT_TRUE(c.code) << e.what();
            EXPECT_EQ(e.code(), *c.code) << c.captured_body;
            if (!c.message.empty()) {
                // The exception's text is the context, a colon with a space, and then the message
                // of the code.
                EXPECT_EQ(std::string(e.what()), c.message + ": " + e.code().message()) << c.captured_body;
            }
            else {
                // The 2 stands for that separator, so a longer text proves that some context
                // precedes it.
                EXPECT_GT(std::string(e.what()).size(), e.code().message().size() + 2) << "carries the regex error";
            }
        }
        catch (const assertion_failure_t& e) {
            // The mirror of the check above: an assertion is right only for a case without a code,
            // and its text has nothing added to it.
            EXPECT_FALSE(c.code) << e.what();
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}
}
