/*
 * Runs node on a small script, parses the dump it leaves behind and looks up each record with code
 * through the index. This checks the parser against bytes that the test writer did not make. It
 * needs node on the path and a shell, and the file's bytes have to outlive the map, whose records
 * point into them.
 */
#include "jitdump/jitdump_parser.hpp"

#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvane::jitdump {
namespace {

// A dump written by a real runtime; the test fails rather than skips when node is absent.
TEST(node_jitdump, a_real_dump_parses_whole_and_every_record_is_found_at_its_address)
{
    test::scratch_directory_t scratch;
    boost::filesystem::ofstream(scratch.path() / "hot.js")
        << "function twice(x) { return x * 2; }\nlet s = 0;\nfor (let i = 0; i < 200000; i++) s += twice(i);\n";
    // Node writes its dump into the current directory, hence the cd. The script's 200,000 calls
    // give the runtime a reason to compile code.
    const std::string command = "cd '" + scratch.path().string() + "' && node --perf-prof hot.js";
    ASSERT_EQ(std::system(command.c_str()), 0) << "node --perf-prof did not run (is nodejs installed?)";

    std::vector<boost::filesystem::path> dumps;
    for (const auto& entry : boost::filesystem::directory_iterator(scratch.path())) {
        if (entry.path().extension() == ".dump") {
            dumps.push_back(entry.path());
        }
    }
    // One node process leaves one dump; more would make it unclear which to read.
    ASSERT_EQ(dumps.size(), 1u);
    std::ifstream in(dumps[0].string(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    jitted_code_map_t map;
    jitdump_parser_t parser(map);
    parser.parse(std::as_bytes(std::span<const char>(bytes)));
    ASSERT_TRUE(parser.header().has_value());
    EXPECT_NE(parser.header()->elf_mach, 0u);
    ASSERT_EQ(map.processes.size(), 1u);
    map.build_lookup_index();
    std::size_t records = 0;
    for (const auto& [pid, times] : map.processes) {
        for (const auto& [time, addresses] : times) {
            for (const auto& [addr, record] : addresses) {
                ++records;
                EXPECT_FALSE(record.name.empty());
                EXPECT_EQ(record.code.size(), record.code_size);
                // Code of size 0 covers no address, so a lookup would rightly miss it.
                if (record.code_size > 0) {
                    // Asks at the record's own timestamp and first byte, the earliest point at
                    // which it can be found.
                    const jitted_code_record_t* found = map.find(pid, time, addr);
                    ASSERT_NE(found, nullptr) << record.name;
                    EXPECT_LE(found->code_addr, addr);
                }
            }
        }
    }
    EXPECT_GT(records, 10u);
}

}
}
