/*
 * Parses small XML texts and compares the resulting captured_xml_t field by field. Most tests go
 * through the read helper and need no files; the last one loads captured.xml from a folder. Bad
 * numbers and unknown words fall back to defaults, whereas a wrong root, a wrong version or a
 * contradictory counter raises codec_exception_t.
 */
#include "captures/captured_xml_reader.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>

namespace corvane::xml {
namespace {

// The document is destroyed on return, so the result must own its text. A parse failure is
// recorded but does not stop the read.
captured_xml_t read(const char* text)
{
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(text), tinyxml2::XML_SUCCESS) << text;
    return read_captured_xml(doc);
}

// The input mixes decimal, hexadecimal and negative numbers, words in different case and repeated
// list elements, so one document covers the conversions as well as the merging.
TEST(captured_xml_reader, reads_every_field)
{
    const auto c = read(R"(<?xml version="1.0"?>
        <captured version="1" error=" daemon said no " created="0x10" live_energy_delta="-5"
                  backtrace_processing="PERF" type="perf" protocol="-100925" corvane_version="0x2a">
          <target name="board" os="Linux" os_version="6.1" sample_rate="1000" cores="8" gpu_cores="0x4"
                  supports_live="yes" local_capture="1" off_cpu_profiling="TRUE"/>
          <gpus><gpu id="7"/><gpu id="3"/><gpu/><gpu id="7"/></gpus>
          <gpus><gpu id="9"/></gpus>
          <counters>
            <spe key="4" id="armv8.2_spe"/>
            <counter key="1" counter="cycles" class="delta"/>
            <counter key="2" counter="instructions"/>
          </counters>
          <counters><counter key="3" counter="branches"/><spe key="5"/></counters>
        </captured>)");
    // Blanks around the error text are kept.
    EXPECT_EQ(c.error, " daemon said no ");
    // A 0x prefix is read as hexadecimal: 0x10 is 16, and 0x2a below is 42.
    EXPECT_EQ(c.created, 16u);
    EXPECT_EQ(c.live_energy_delta, -5);
    EXPECT_EQ(c.backtrace_processing, backtrace_processing_t::perf);
    EXPECT_EQ(c.protocol_type, capture_protocol_type_t::perf);
    EXPECT_EQ(c.protocol_version, -100925);
    EXPECT_EQ(c.corvane_version, 42);
    // The three flags at the end come from the spellings yes, 1 and TRUE, all of which count as
    // true.
    EXPECT_EQ(c.target, (captured_target_t{"board", "Linux", "6.1", 1000, 8, 4, true, true, true}));
    // Both gpus elements feed one set: the repeated 7 collapses, and the gpu without an id
    // contributes 0.
    EXPECT_EQ(c.gpu_ids, (std::set<std::uint32_t>{0, 3, 7, 9}));
    // Counters of both counters elements are kept in document order, and spe elements are not
    // among them. The check is fatal because the entries are indexed next.
    ASSERT_EQ(c.counters.size(), 3u);
    EXPECT_EQ(c.counters[0].common.counter_name, "cycles");
    EXPECT_EQ(c.counters[0].key, 1u);
    EXPECT_EQ(c.counters[1].common.counter_name, "instructions");
    EXPECT_EQ(c.counters[2].common.counter_name, "branches");
    // An spe element without an id is stored under the empty string.
    EXPECT_EQ(c.spe_keys, (std::map<std::string, std::uint32_t>{{"", 5}, {"armv8.2_spe", 4}}));
}

// The texts soon and new are not numbers, and they leave created and protocol_version at 0 just as
// a missing attribute would.
TEST(captured_xml_reader, absent_attributes_keep_their_defaults)
{
    const auto c = read(R"(<captured version="1" created="soon" protocol="new"/>)");
    EXPECT_EQ(c.target, captured_target_t{});
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.created, 0u);
    EXPECT_EQ(c.live_energy_delta, 0);
    EXPECT_EQ(c.backtrace_processing, backtrace_processing_t::other);
    EXPECT_EQ(c.protocol_type, capture_protocol_type_t::none);
    EXPECT_EQ(c.protocol_version, 0);
    EXPECT_EQ(c.corvane_version, 0);
    EXPECT_TRUE(c.gpu_ids.empty());
    EXPECT_TRUE(c.counters.empty());
    EXPECT_TRUE(c.spe_keys.empty());
}

// Words match in any letter case but are not trimmed: PERF is perf, while a trailing blank makes
// the word unknown. Unknown words are not errors; they give other for the processing and none for
// the type.
TEST(captured_xml_reader, enumerated_words)
{
    struct case_t {
        const char* xml;
        backtrace_processing_t processing;
        capture_protocol_type_t type;
    };
    const case_t cases[] = {
        {R"(<captured version="1" backtrace_processing="None" type="PERF"/>)", backtrace_processing_t::none,
         capture_protocol_type_t::perf},
        {R"(<captured version="1" backtrace_processing="perf " type="perf "/>)", backtrace_processing_t::other,
         capture_protocol_type_t::none},
        {R"(<captured version="1" backtrace_processing="" type=""/>)", backtrace_processing_t::other,
         capture_protocol_type_t::none},
        {R"(<captured version="1" backtrace_processing="unwind" type="ftrace"/>)", backtrace_processing_t::other,
         capture_protocol_type_t::none},
    };
    for (const auto& c : cases) {
        const auto r = read(c.xml);
        EXPECT_EQ(r.backtrace_processing, c.processing) << c.xml;
        EXPECT_EQ(r.protocol_type, c.type) << c.xml;
    }
}

// The second target replaces the first as a whole. Its missing os, cores and supports_live come
// out as defaults and not as Linux, 4 and true.
TEST(captured_xml_reader, the_last_target_wins_whole)
{
    const auto c = read(R"(<captured version="1">
        <target name="first" os="Linux" cores="4" supports_live="true"/>
        <target name="second" sample_rate="10"/></captured>)");
    EXPECT_EQ(c.target, (captured_target_t{"second", "", "", 10, 0, 0, false, false, false}));
}

// Key 2 overwrites key 1 for the same id, and the later counters element adds to the map instead
// of replacing it.
TEST(captured_xml_reader, the_last_spe_key_of_an_id_wins)
{
    const auto c = read(R"(<captured version="1"><counters><spe id="a" key="1"/><spe id="a" key="2"/></counters>
        <counters><spe id="b" key="3"/></counters></captured>)");
    EXPECT_EQ(c.spe_keys, (std::map<std::string, std::uint32_t>{{"a", 2}, {"b", 3}}));
}

// A missing version and a version that is no number give the same message as an unsupported one.
// The version 2 case has a valid type and protocol, so only its version can cause the rejection.
TEST(captured_xml_reader, rejects_other_roots_and_versions)
{
    struct case_t {
        const char* xml;
        const char* message;
    };
    const case_t cases[] = {
        {R"(<session version="1"/>)", "the specified path is invalid: Invalid captured.xml contents"},
        {R"(<captured/>)", "the version is invalid: Invalid captured.xml contents"},
        {R"(<captured version="2" type="perf" protocol="900"/>)", "the version is invalid: Invalid captured.xml contents"},
        {R"(<captured version="one"/>)", "the version is invalid: Invalid captured.xml contents"},
        {R"(<captured version="1"><counters><counter modifier="1" multiplier="2"/></counters></captured>)",
         "cannot define multiplier and modifier attributes together: Invalid counter xml element"},
    };
    for (const auto& c : cases) {
        try {
            read(c.xml);
            // Reached only if nothing was thrown; without it, accepted input would pass unnoticed.
            ADD_FAILURE() << "accepted " << c.xml;
        }
        catch (const codec_exception_t& e) {
            // The std::string makes this a comparison of text; two char pointers would be compared
            // by address.
            EXPECT_EQ(e.what(), std::string(c.message)) << c.xml;
        }
    }
}

TEST(captured_xml_reader, load_reads_the_file_of_the_capture_root)
{
    test::capture_folder_writer_t folder;
    folder.write_captured_xml("perf", "900", R"(<target name="t"/>)");
    const auto c = load_captured_xml(analysis::capture_directory_t(folder.root()));
    EXPECT_EQ(c.protocol_version, 900);
    EXPECT_EQ(c.target.name, "t");

    // This folder has no captured.xml. Loading reports that as a codec error with tinyxml2's
    // number, which is taken from the library's enumerator.
    test::capture_folder_writer_t empty;
    try {
        load_captured_xml(analysis::capture_directory_t(empty.root()));
        ADD_FAILURE() << "loaded a missing file";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.what(), "captured.xml could not be parsed. XMLError=" + std::to_string(tinyxml2::XML_ERROR_FILE_NOT_FOUND)
                                + ": Invalid captured.xml contents");
    }
}

}
}
