/*
 * Checks how read_counters_xml turns a counters.xml file into sets of counters, SPE ids and
 * warnings, and maps of cluster names and CPU clusters. One large document mixes good, blank,
 * repeated and malformed entries, and each result field is compared with the entries that should
 * survive. Contents that cannot be used must raise a codec exception with an exact code and
 * message.
 */
#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::xml {
namespace {

counters_xml_t read(const std::string& contents)
{
    const test::capture_folder_writer_t folder;
    return read_counters_xml(folder.write("counters.xml", contents));
}

TEST(counters_xml, reads_counters_spe_warnings_and_clusters)
{
    const auto record = read(
        "<?xml version='1.0'?><counters>"
        "<counter name=' QELTv8_Faldron_Kite_cnt0 '/><counter name='   '/><counter name='QELTv8_Faldron_Kite_cnt0'/>"
        "<counter/><counter name='Linux_cpu_user'/>"
        "<spe id=' spe-a '/><spe id=''/><spe id='spe-a'/>"
        "<setup_warnings><!-- note --> one|Title\nline 1\nline 2 </setup_warnings>"
        "<setup_warnings>one</setup_warnings>"
        "<other_warnings>one</other_warnings>"
        "<other_warnings>   </other_warnings><other_warnings/>"
        "<cluster id='0x2' name=' Faldron-Kite '/><cluster id='0' name='first'/><cluster id='0' name='second'/>"
        "<cluster id='-1' name='negative'/><cluster name='no id'/><cluster id='3' name=' '/>"
        "<cpu id='0' cluster='0'/><cpu id='1' cluster='2'/><cpu id='1' cluster='0x2'/><cpu id='5'/>"
        "<cpu id='-3' cluster='1'/><cpu id='x' cluster='1'/>"
        "</counters>");
    // Names are trimmed before they are stored, so the padded and plain spellings become one
    // entry; blank and missing names are dropped.
    EXPECT_EQ(record.counters, (std::set<std::string>{"Linux_cpu_user", "QELTv8_Faldron_Kite_cnt0"}));
    EXPECT_EQ(record.spe_ids, (std::set<std::string>{"spe-a"}));
    // A bar separates warnings. One with several lines uses its first line as the title and the
    // rest as the text, while a single line gets the default title. The second element repeats
    // "one", which the set absorbs.
    EXPECT_EQ(record.setup_warnings, (warning_set_t{{"Pellux Setup", "one"}, {"Title", "line 1\nline 2"}}));
    EXPECT_EQ(record.other_warnings, (warning_set_t{{"Pellux Setup", "one"}}));
    // Ids may be hexadecimal, and a later name for the same id replaces the earlier one, so
    // cluster 0 is "second". Entries with a negative or missing id or a blank name are skipped.
    EXPECT_EQ(record.cluster_names, (std::map<std::uint32_t, std::string>{{0, "second"}, {2, "Faldron-Kite"}}));
    // CPU 5 has no cluster and is left out, as are the ids -3 and x. Both entries for CPU 1 mean
    // cluster 2, since 0x2 equals 2.
    EXPECT_EQ(record.cpu_clusters, (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 2}}));
}

TEST(counters_xml, missing_file_or_directory_is_empty_and_bad_files_fail)
{
    const test::capture_folder_writer_t folder;
    for (const auto& path : {folder.root() / "counters.xml", folder.make_directory("counters.xml")}) {
        const auto record = read_counters_xml(path);
        EXPECT_TRUE(record.counters.empty() && record.spe_ids.empty() && record.setup_warnings.empty() &&
                    record.other_warnings.empty() && record.cluster_names.empty() && record.cpu_clusters.empty());
    }
    struct case_t {
        std::string contents;
        std::string message;
    };
    // The first two inputs fail in the XML parser; the third is well-formed and is refused for its
    // root element.
    const case_t cases[] = {
        {"<counters><counter>", "counters.xml could not be parsed. XMLError=14"},
        {"", "counters.xml could not be parsed. XMLError=13"},
        {"<events/>", "the specified path is invalid"},
    };
    for (const auto& c : cases) {
        try {
            read(c.contents);
            // This records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.contents;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), codec_error_t::invalid_counters_xml);
            EXPECT_EQ(std::string(e.what()), c.message + ": Invalid counters.xml contents");
        }
    }
}

}
}
