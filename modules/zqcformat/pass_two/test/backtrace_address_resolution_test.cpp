#include "zqcformat/pass_two/backtrace_address_resolution.hpp"
#include "zqcformat/pass_two/spe_pc_resolution.hpp"

#include "analysis/db/executable_path.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using analysis::db::write::resolved_frame_t;
using referenced_t = std::unordered_set<executable_path_id_t>;

// Markers are entries of the chain itself: they set the mode for the addresses after them and give
// no frame of their own.
constexpr std::uint64_t kernel_marker = ds::perf::perf_context_t::kernel;
constexpr std::uint64_t user_marker = ds::perf::perf_context_t::user;

/// What the resolution reads of a process's mappings.
struct mappings_t {
    // Covers addresses from address up to, but not including, address + length. The page_offset is
    // the file position of the first byte, so 0x400010 in a mapping at 0x400000 with page offset
    // 0x1000 is file offset 0x1010. A null record means the range is mapped but has no executable.
    struct mapping_t {
        std::uint64_t page_offset = 0;
        std::uint64_t address = 0;
        std::uint64_t length = 0;
        const analysis::db::executable_path_t* record = nullptr;
    };

    void insert(std::uint64_t page_offset, std::uint64_t address, std::uint64_t length,
                const analysis::db::executable_path_t* record)
    {
        list.push_back({page_offset, address, length, record});
    }

    // Returns the first match in insertion order, or null. The pointer refers into the list, so a
    // later insert may invalidate it.
    const mapping_t* find(std::uint64_t address) const
    {
        for (const auto& m : list) {
            // The lower bound is tested first so that the unsigned subtraction can't wrap.
            // Comparing the distance with the length also avoids adding address and length, which
            // could overflow near the top of the kernel range.
            if (address >= m.address && address - m.address < m.length) {
                return &m;
            }
        }
        return nullptr;
    }

    std::vector<mapping_t> list;
};

/// What the resolution reads of a thread entry.
struct entry_t {
    // Set for a thread that belongs to a process. It stays null for the process and the kernel
    // entry.
    const entry_t* process_thread = nullptr;
    mappings_t mappings;
};

// The ids 3 and 4 are what the expected frames and referenced sets below show for these two.
const analysis::db::executable_path_t app{"/usr/bin/app", static_cast<executable_path_id_t>(3), 9};
const analysis::db::executable_path_t module{"nvme", static_cast<executable_path_id_t>(4), 0};

struct threads_t {
    // The thread has no mappings of its own, so finding the app through it proves that
    // process_thread was followed. That pointer leads into this same object, so a copy would still
    // refer to the process of the original.
    threads_t()
    {
        process.mappings.insert(0x1000, 0x400000, 0x10000, &app);
        process.mappings.insert(0, 0x7f0000000000, 0x1000, nullptr);
        thread.process_thread = &process;
        kernel.mappings.insert(0, 0xffffffffc0000000, 0x4000, &module);
    }

    entry_t process;
    entry_t thread;
    entry_t kernel;
    referenced_t referenced;
};

TEST(backtrace_address_resolution, markers_choose_kernel_or_user_mappings_and_leave_the_chain)
{
    threads_t t;
    const std::vector<std::uint64_t> chain{kernel_marker, 0xffffffffc0000010, 0xffffffff81000000, user_marker,
                                           0x400010, 0x7f0000000010, 0x500000};
    // What a previous sample left in the buffer goes.
    std::vector<resolved_frame_t> frames{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}};
    resolve_call_chain(chain, t.thread, t.kernel, t.referenced, frames);
    // Seven entries less two markers leave five frames. The module address becomes offset 0x10,
    // while the kernel address outside the module stays whole under id 2. In user mode 0x400010
    // becomes 0x1010. The next address is mapped without a record and 0x500000 lies past the
    // mapping's end at 0x410000, so both keep their value with -1.
    const std::vector<resolved_frame_t> expected{{0x10, 4},  {0xffffffff81000000, 2}, {0x1010, 3},
                                                 {0x7f0000000010, -1}, {0x500000, -1}};
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(t.referenced, (referenced_t{static_cast<executable_path_id_t>(2), static_cast<executable_path_id_t>(3),
                                          static_cast<executable_path_id_t>(4)}));
}

TEST(backtrace_address_resolution, every_marker_kind_sets_its_mode)
{
    namespace c = ds::perf;
    for (const std::uint64_t marker : {c::perf_context_t::kernel, c::perf_context_t::hv, c::perf_context_t::guest,
                                       c::perf_context_t::guest_kernel}) {
        EXPECT_TRUE(is_kernel_context(marker)) << static_cast<std::int64_t>(marker);
    }
    // Values other than the four above, here including raw negative numbers, count as not kernel.
    for (const std::uint64_t marker : {c::perf_context_t::user, c::perf_context_t::guest_user,
                                       static_cast<std::uint64_t>(-4095), static_cast<std::uint64_t>(-512)}) {
        EXPECT_FALSE(is_kernel_context(marker)) << static_cast<std::int64_t>(marker);
    }
}

TEST(backtrace_address_resolution, registers_resolve_in_user_mode_only)
{
    threads_t t;
    ds::perf::perf_register_values_t registers;
    registers.abi = ds::perf::perf_sample_regs_abi_t::abi_64;
    registers.aarch64_numbering = true;
    registers.registers = {{30, 0x400020}, {32, 0xffffffffc0000010}};
    analysis::db::write::resolved_register_set_t resolved;
    // Old entries that have to go: three are put in and two must remain.
    resolved.registers = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    resolve_registers(registers, t.thread, t.referenced, resolved);
    EXPECT_EQ(resolved.abi, 2u);
    EXPECT_TRUE(resolved.aarch64_numbering);
    ASSERT_EQ(resolved.registers.size(), 2u);
    EXPECT_EQ(resolved.registers[0], (analysis::db::write::resolved_register_t{30, 0x1020, 3}));
    // The value lies in the kernel module's range, yet it stays unresolved, as resolve_registers
    // is given no kernel entry.
    EXPECT_EQ(resolved.registers[1], (analysis::db::write::resolved_register_t{32, 0xffffffffc0000010, -1}));
}

TEST(backtrace_address_resolution, spe_pcs_split_their_flags_and_fall_back_to_the_kernel_for_kernel_addresses)
{
    struct case_t {
        const char* name;
        std::uint64_t pc;
        bool idle;
        std::uint8_t flags;
        resolved_frame_t resolved;
        referenced_t referenced;
    };
    const auto id = [](int v) { return static_cast<executable_path_id_t>(v); };
    // The top byte of a pc holds the flags: 0xB000000000400010 splits into 0xB0 and 0x400010. For
    // the kernel addresses here the byte is then filled with ones, so 0x00ff800000001000 becomes
    // 0xffff800000001000.
    const case_t cases[] = {
        {"user pc in the process with flags", 0xB000000000400010, false, 0xB0, {0x1010, 3}, {id(3)}},
        {"user pc without mapping", 0x0000000000500000, false, 0x00, {0x500000, -1}, {}},
        {"kernel pc in a module", 0x80ffffffc0000010, false, 0x80, {0x10, 4}, {id(4)}},
        {"kernel pc in no mapping", 0x00ff800000001000, false, 0x00, {0xffff800000001000, 2}, {id(2)}},
        {"idle thread kernel pc", 0x00ff800000002000, true, 0x00, {0xffff800000002000, 2}, {id(2)}},
        {"idle thread pc in a module", 0x00ffffffc0000020, true, 0x00, {0x20, 4}, {id(4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        threads_t t;
        EXPECT_EQ(spe_pc_flags(c.pc), c.flags);
        // The idle case passes the kernel entry as the thread too, which has no process behind it.
        const entry_t& thread = c.idle ? t.kernel : t.thread;
        EXPECT_EQ(resolve_spe_address(spe_pc_address(c.pc), thread, t.kernel, t.referenced), c.resolved);
        EXPECT_EQ(t.referenced, c.referenced);
    }
}

}
}
