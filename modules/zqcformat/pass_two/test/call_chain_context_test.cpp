/*
 * Checks how a sample's call chain is made ready for address resolution. Zeros are removed, a
 * chain left without an address is rebuilt from the ip or the pc, and a chain with no leading
 * marker gets one. The marker follows the cpumode, or the address itself where the cpumode doesn't
 * tell. That guess depends on the register ABI and numbering, which the last test checks on its
 * own through is_kernel_address.
 */
#include "zqcformat/pass_two/call_chain_context.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using abi_t = ds::perf::perf_sample_regs_abi_t;
using chain_t = std::vector<std::uint64_t>;

constexpr std::uint64_t kernel = ds::perf::perf_context_t::kernel;
constexpr std::uint64_t user = ds::perf::perf_context_t::user;

TEST(call_chain_context, prepares_every_edge_case_of_the_chain)
{
    struct case_t {
        std::string name;
        bool aarch64;
        abi_t abi;
        // 1 gives the kernel marker, 2 user, 3 hypervisor, 4 guest kernel and 5 guest user. With 0
        // and 6 the marker is guessed from the address, and 7 is rejected.
        std::uint32_t cpumode;
        std::uint64_t ip;
        std::uint64_t pc;
        chain_t chain;
        // Set here on rows with an empty chain, so it is tested against the ip and pc that a
        // rebuild would use.
        bool exclude_kernel;
        chain_t expected;
    };
    // With the chain {kernel, user} no address is left once markers are set aside, so it is
    // cleared and cpumode 1 with the ip gives {kernel, ip}. In the row that excludes a kernel ip,
    // the pc 0x7000 takes its place. Where the chain has an address, the ip and pc are left
    // unused, which the odd values 0x1, 0x2 and 0x999 would reveal.
    const std::vector<case_t> cases{
        {"zeros dropped, rebuilt from ip under the user cpumode", false, abi_t::none, 2, 0x400000, 0, {0, 0}, false,
         {user, 0x400000}},
        {"markers only are cleared and rebuilt from ip", false, abi_t::none, 1, 0xffffffff81000000, 0,
         {kernel, user}, false, {kernel, 0xffffffff81000000}},
        {"a kernel ip is left out when kernel frames are excluded", false, abi_t::abi_64, 0, 0xffff000010001000,
         0x7000, {}, true, {user, 0x7000}},
        {"no ip and no pc stays empty", false, abi_t::abi_64, 2, 0, 0, {}, false, {}},
        {"an excluded kernel pc alone stays empty", false, abi_t::abi_64, 0, 0, 0xffff000010001000, {}, true, {}},
        {"the top half of the 32-bit range is kernel without registers", false, abi_t::none, 0, 0, 0,
         {0x80001000}, false, {kernel, 0x80001000}},
        {"bit 31 is kernel for 32-bit registers", false, abi_t::abi_32, 0, 0, 0, {0x80001000}, false,
         {kernel, 0x80001000}},
        {"bit 31 is user for 32-bit tasks in AArch64 numbering", true, abi_t::abi_32, 0, 0, 0, {0x80001000}, false,
         {user, 0x80001000}},
        {"a low address is user", false, abi_t::abi_64, 0, 0, 0, {0x401000, 0x402000}, false,
         {user, 0x401000, 0x402000}},
        {"cpumode 6 guesses like cpumode 0", false, abi_t::abi_64, 6, 0, 0, {0xffff800010000000}, false,
         {kernel, 0xffff800010000000}},
        {"the hypervisor cpumode", false, abi_t::abi_64, 3, 0, 0, {0x1000}, false, {ds::perf::perf_context_t::hv, 0x1000}},
        {"guest kernel and guest user cpumodes", false, abi_t::abi_64, 4, 0, 0, {0x1000}, false,
         {ds::perf::perf_context_t::guest_kernel, 0x1000}},
        {"guest user", false, abi_t::abi_64, 5, 0, 0, {0x1000}, false, {ds::perf::perf_context_t::guest_user, 0x1000}},
        {"a chain with markers inside is kept", false, abi_t::abi_64, 2, 0x1, 0x2,
         {user, 0x401000, kernel, 0xffff800010000000}, false, {user, 0x401000, kernel, 0xffff800010000000}},
        {"zeros between frames go, the order stays", false, abi_t::abi_64, 2, 0, 0, {user, 0, 0x10, 0, 0x20}, false,
         {user, 0x10, 0x20}},
        {"a chain is not rebuilt when it has an address", false, abi_t::abi_64, 2, 0x999, 0, {0x10}, false,
         {user, 0x10}},
    };
    for (const auto& c : cases) {
        // Whole vectors are compared, so an extra marker, a leftover zero or a changed order fails
        // the row.
        EXPECT_EQ(prepare_callchain(c.aarch64, c.abi, c.cpumode, c.ip, c.pc, c.chain, c.exclude_kernel), c.expected)
            << c.name;
    }
}

TEST(call_chain_context, rejects_cpumode_7)
{
    // The failure is recorded just when the call returns normally. The text of the assertion is
    // compared exactly, so rewording it in the code under test means changing it here as well.
    try {
        (void)prepare_callchain(false, abi_t::abi_64, 7, 0x1000, 0, {0x1000}, false);
        ADD_FAILURE() << "cpumode 7 was accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "Unexpected perf_record_misc_cpumode_t");
    }
}

TEST(call_chain_context, tells_kernel_addresses_by_register_set)
{
    struct case_t {
        std::uint64_t address;
        bool aarch64;
        abi_t abi;
        bool kernel;
    };
    // Rows come in pairs around a boundary. Bit 63 marks the kernel for 64-bit registers and bit
    // 31 for 32-bit ones, unless the numbering is AArch64, where bit 63 counts even for a 32-bit
    // task. With no register ABI, 0x80000000 to 0xffffffff is kernel, while 0x7fffffff and
    // 0x100000000 just outside it are not.
    const std::vector<case_t> cases{
        {0x8000000000000000, false, abi_t::abi_64, true},  {0x7fffffffffffffff, false, abi_t::abi_64, false},
        {0x80000000, false, abi_t::abi_64, false},         {0x80000000, false, abi_t::abi_32, true},
        {0x7fffffff, false, abi_t::abi_32, false},         {0x80000000, true, abi_t::abi_32, false},
        {0x8000000000000000, true, abi_t::abi_32, true},   {0x80000000, false, abi_t::none, true},
        {0xffffffff, false, abi_t::none, true},            {0x100000000, false, abi_t::none, false},
        {0x7fffffff, false, abi_t::none, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_kernel_address(c.address, c.aarch64, c.abi), c.kernel)
            << std::hex << c.address << " aarch64 " << c.aarch64 << " abi " << static_cast<int>(c.abi);
    }
}

}
}
