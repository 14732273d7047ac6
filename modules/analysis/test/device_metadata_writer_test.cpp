/*
 * Checks the devices metadata from the element tree that write_device_metadata builds to the bytes
 * that save_metadata_document puts on disk. CPUs arrive grouped by machine and are written grouped
 * by cluster. The tests of good input go through devices_file, which builds, saves and reads back
 * in one call; the failure tests call the two functions themselves to look at the tree or the
 * error.
 */
#include "analysis/db/write/device_metadata_writer.hpp"
#include "analysis/db/write/save_metadata_document.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/fstream.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <iterator>
#include <string>

namespace corvane::analysis::db::write {
namespace {

// The root element follows this directly in the saved file, without a line break.
constexpr const char* declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/// devices.xml as database generation writes it, read back as bytes.
std::string devices_file(const std::map<cluster_no_t, std::string>& cluster_names, const device_machines_t& machines)
{
    test::capture_folder_writer_t db;
    tinyxml2::XMLDocument document;
    auto* root = document.NewElement("devices");
    document.InsertEndChild(root);
    write_device_metadata(*root, cluster_names, machines);
    save_metadata_document(document, db.root(), "devices.xml");
    // Binary mode keeps line ends as they are on disk, so the comparison is byte for byte.
    boost::filesystem::ifstream in(db.root() / "devices.xml", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the topology last so that calls can leave it out; device_cpu_entry_t has it second.
device_cpu_entry_t cpu(cluster_no_t cluster, std::uint32_t cpuid, std::string name,
                       std::optional<zqcformat::state::cpu_topology_t> topology = std::nullopt)
{
    return {cluster, topology, std::move(name), cpuid};
}

// Cluster 1 gathers CPUs from both machines, in machine order. A CPU id of 0 and an empty name
// leave out their attributes. Other ids are padded to five hex digits, so 3 becomes 0x00003, while
// 0x1234567 keeps all seven. The cluster number inside the topology is independent of the
// enclosing cluster.
TEST(device_metadata_writer, writes_clusters_with_their_cpus_machine_by_machine)
{
    const std::map<cluster_no_t, std::string> names{{0, "Little"}, {1, "Big"}, {2, ""}};
    const device_machines_t machines{
        {0, {{0, cpu(0, 0x41d05, "Little", zqcformat::state::cpu_topology_t{7, 1, 2, 3})},
             {1, cpu(1, 0, "")},
             {2, cpu(0, 3, "Little")}}},
        {1, {{0, cpu(1, 0x1234567, "Big")}}},
    };
    EXPECT_EQ(devices_file(names, machines),
              std::string(declaration)
                  + R"(<devices><clusters>)"
                    R"(<cluster id="0" name="Little">)"
                    R"(<cpu vm="0" no="0" cpuid="0x41d05" name="Little"><topology id="7" cluster="1" core="2" thread="3"/></cpu>)"
                    R"(<cpu vm="0" no="2" cpuid="0x00003" name="Little"/>)"
                    R"(</cluster>)"
                    R"(<cluster id="1" name="Big"><cpu vm="0" no="1"/><cpu vm="1" no="0" cpuid="0x1234567" name="Big"/></cluster>)"
                    R"(<cluster id="2"/>)"
                    R"(</clusters></devices>)");
}

// CPUs of cluster 0 are accepted without names but not written, so two CPUs give the same text as
// no machines.
TEST(device_metadata_writer, without_cluster_names_writes_an_empty_clusters_element)
{
    EXPECT_EQ(devices_file({}, {{0, {{0, cpu(0, 1, "a")}, {1, cpu(0, 2, "b")}}}}),
              std::string(declaration) + "<devices><clusters/></devices>");
    EXPECT_EQ(devices_file({}, {}), std::string(declaration) + "<devices><clusters/></devices>");
}

TEST(device_metadata_writer, a_cpu_outside_the_named_clusters_is_a_broken_invariant_and_adds_nothing)
{
    struct case_t {
        std::map<cluster_no_t, std::string> names;
        cluster_no_t cluster;
    };
    const case_t cases[] = {
        {{}, 1},
        {{{0, "A"}, {2, "C"}}, 1},
    };
    // Without names only cluster 0 is allowed. In the second case 1 lies between the named 0 and
    // 2, so being in range is not enough.
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        auto* root = document.NewElement("devices");
        document.InsertEndChild(root);
        // The faulty CPU comes after a valid one on a later machine: nothing may be written first.
        const device_machines_t machines{{0, {{0, cpu(0, 1, "a")}}}, {3, {{5, cpu(c.cluster, 1, "b")}}}};
        try {
            write_device_metadata(*root, c.names, machines);
            ADD_FAILURE() << "cluster " << c.cluster << " was accepted";
        }
        catch (const assertion_failure_t& e) {
            // Pins the text of the asserted condition; rewording it in the writer means changing
            // it here.
            EXPECT_STREQ(e.what(), "(cluster_names.empty() && (cluster_no == cluster_no_t(0))) || "
                                   "(cluster_names.count(cluster_no) > 0)");
        }
        // Not even an empty clusters element may remain.
        EXPECT_EQ(root->FirstChild(), nullptr);
    }
}

TEST(device_metadata_writer, a_devices_file_that_cannot_be_opened_fails_with_error_number_four)
{
    test::capture_folder_writer_t db;
    // A folder of that name makes opening the file fail whatever the user's permissions are.
    db.make_directory("devices.xml");
    tinyxml2::XMLDocument document;
    auto* root = document.NewElement("devices");
    document.InsertEndChild(root);
    write_device_metadata(*root, {}, {});
    try {
        save_metadata_document(document, db.root(), "devices.xml");
        FAIL() << "saved over a folder";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::could_not_write_metadata);
        // 4 is tinyxml2's XML_ERROR_FILE_COULD_NOT_BE_OPENED.
        EXPECT_NE(std::string(e.what()).find("devices.xml could not be written due to 4"), std::string::npos) << e.what();
    }
}

}
}
