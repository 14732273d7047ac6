/*
 * Writes small jitdump files byte by byte, loads them into a store and checks both what was kept
 * and what was logged. A broken file costs only the part from the damage onwards: earlier loads
 * stay findable, later files are still read, and a warning names the file.
 */
#include "analysis/images/load_jitted_code.hpp"

#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/fstream.hpp>

#include <cstdint>
#include <string>

namespace corvane::analysis::images {
namespace {

// Emits the lowest byte first, so 0x1000 with width 2 becomes 00 10. The width may be 8 at most,
// since a ninth byte would shift a 64-bit value by 64, which is undefined.
void put(std::string& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

/// A little-endian jitdump with one load of 8 bytes at addr named name, then the tail.
std::string jitdump_with_load(std::uint64_t addr, const std::string& name, const std::string& tail)
{
    std::string out;
    put(out, 0x4A695444, 4);
    put(out, 1, 4);
    // The file header written here is 40 bytes long: six 4-byte fields and two 8-byte ones. Adding
    // a field means changing this value too.
    put(out, 40, 4);
    put(out, 183, 4);
    put(out, 0, 4);
    put(out, 5, 4);
    put(out, 0, 8);
    put(out, 0, 8);
    put(out, 0, 4);
    // Total size of the record, counting itself: 16 bytes up to the value 10, 40 bytes of fixed
    // fields, the name with its terminator and 8 code bytes. For "second" that is 16 + 40 + 6 + 1
    // + 8 = 71.
    put(out, 16 + 40 + name.size() + 1 + 8, 4);
    put(out, 10, 8);
    put(out, 5, 4);
    put(out, 5, 4);
    put(out, addr, 8);
    put(out, addr, 8);
    put(out, 8, 8);
    put(out, 0, 8);
    out += name;
    out.push_back('\0');
    out += std::string(8, '\xCC');
    return out + tail;
}

TEST(load_jitted_code, a_broken_file_is_warned_about_and_the_next_file_is_still_read)
{
    test::scratch_directory_t scratch;
    const auto cut = scratch.path() / "a-cut.dump";
    const auto whole = scratch.path() / "b-whole.dump";
    // The tail is too short to be another record, so parsing fails only after the complete load
    // before it has been read.
    boost::filesystem::ofstream(cut, std::ios::binary) << jitdump_with_load(0x1000, "before_cut", "\x01\x00\x00");
    boost::filesystem::ofstream(whole, std::ios::binary) << jitdump_with_load(0x2000, "second", "");

    test::recording_log_sink_t log(logging::log_level_t::warning);
    jitted_code_store_t store;
    load_jitted_code(store, {cut.string(), whole.string()},
                     [](jitdump::jitdump_parser_t& parser, std::span<const std::byte> bytes) { parser.parse(bytes); });

    ASSERT_EQ(store.files.size(), 2u);
    // 5 and 10 repeat values written into the load record, and 0x1004 lies inside its 8 bytes from
    // 0x1000, so the lookup works by range and not just by start address.
    const auto* first = store.code_map.find(5, 10, 0x1004);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "before_cut");
    ASSERT_NE(store.code_map.find(5, 10, 0x2000), nullptr);
    // Comparing the whole list also shows that the intact file caused no warning.
    EXPECT_EQ(log.messages(logging::log_level_t::warning),
              std::vector<std::string>{"Skipping the rest of jitdump file \"" + cut.string() +
                                       "\": Error, invalid jitdump record, required data is not present."});
}


TEST(load_jitted_code, a_broken_file_is_warned_about_at_the_default_threshold)
{
    test::scratch_directory_t scratch;
    const auto broken = scratch.path() / "broken.dump";
    boost::filesystem::ofstream(broken, std::ios::binary) << "not a jitdump";

    // The program's threshold without --verbose admits errors only.
    test::recording_log_sink_t log(logging::log_level_t::error);
    jitted_code_store_t store;
    load_jitted_code(store, {broken.string()});

    ASSERT_EQ(store.files.size(), 1u);
    const std::vector<std::string> warnings = log.messages(logging::log_level_t::warning);
    ASSERT_EQ(warnings.size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check. The reason after the colon is left open.
    EXPECT_EQ(warnings[0].rfind("Skipping the rest of jitdump file \"" + broken.string() + "\": ", 0), 0u) << warnings[0];
}
}
}
