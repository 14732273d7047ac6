/*
 * Checks how a sampled call chain becomes report frames, and when the link register adds a caller
 * that the recorded chain lacks. A fixture builds two small images and a kernel symbol list by
 * hand; each program function carries one frame rule, so an address picks both the rule and the
 * position within the function. Test tables give a chain and registers, the fixture turns both
 * into addresses with their file and runs append_frames, and the resulting keys are turned back
 * into readable names. Keys follow the order in which places are first resolved, so tests on raw
 * keys start from a new fixture.
 */
#include "analysis/profile/frame_registers.hpp"
#include "analysis/profile/frame_unwinder.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::analysis::profile {
namespace {

using images::frame_location_t;
using images::function_header_footer_t;
using location_type_t = frame_location_t::type_t;
using abi_t = perf_sample_regs_abi_t;

/// One function of a hand-built image: one region of the image's family over its bytes, with
/// one frame run from its start (over all of it unless run_size is given).
struct function_t {
    const char* name;
    // Used as the file offset as well, so a sampled offset in the image finds the function
    // directly.
    std::uint64_t address;
    std::uint64_t size;
    // How the caller's address is found at the positions the frame run covers.
    frame_location_t link_register;
    // Holds offsets from the function's start, not addresses: a set-up of 8 in the function at
    // 0x3000 means 0x3008.
    function_header_footer_t summary;
    // A value below size leaves the rest of the function without a rule, as 0x10 of 0x40 does in
    // short_run.
    std::optional<std::uint64_t> run_size = std::nullopt;
};

struct image_t {
    // Must differ between images and stay below the next_free_uid that the fixture sets.
    std::uint64_t uid;
    const char* name;
    images::image_architecture_t architecture;
    images::instruction_family_t family;
    std::vector<function_t> functions;
};

// Takes the type first, because several rules need nothing else; the struct itself starts with the
// offset. For a register offset the caller's address is the register plus the offset, so 29 and
// -16 read as x29 - 16.
constexpr frame_location_t lr_at(location_type_t type, std::uint32_t reg = 0, std::int64_t offset = 0)
{
    return {offset, reg, type};
}

// An empty value stands for a position the function does not have: no frame set-up, no epilogue or
// no return.
function_header_footer_t summary(std::optional<std::uint64_t> setup,
                                 std::optional<std::uint64_t> epilogue,
                                 std::optional<std::uint64_t> ret,
                                 bool frameless = false)
{
    return {setup, epilogue, ret, frameless};
}

// Symbols and regions are tied together by index: symbol n refers to region n, so each pass of the
// loop must add one of each.
std::unique_ptr<images::function_record_map_t> build_map(const image_t& image)
{
    images::function_record_map_parts_t parts;
    parts.uid = images::image_instance_uid_t(image.uid);
    parts.location = {"", image.name, ""};
    parts.header.architecture = image.architecture;
    for (const function_t& f : image.functions) {
        images::mapped_symbol_t symbol;
        symbol.file_offset = f.address;
        symbol.address = f.address;
        symbol.size = f.size;
        symbol.names.name = f.name;
        // Read before this symbol is added, so the uids run from 1.
        symbol.uid = images::symbol_uid_t(parts.symbols.size() + 1);
        // The region is pushed further down, so the present size is the index it will get.
        symbol.first_region = parts.regions.size();
        symbol.region_count = 1;
        symbol.header_footer = f.summary;
        parts.symbols.push_back(symbol);

        images::image_region_t region;
        region.size = f.size;
        region.family = image.family;
        // The run starts at offset 0 and, unless shortened, covers the whole function.
        region.frame_runs.push_back({{}, {}, f.link_register, 0, f.run_size.value_or(f.size)});
        parts.regions.push_back(region);
        // Keeps the highest end seen so far, so the order of the functions does not matter. For
        // program it comes to 0xc040, which puts the sampled 0xf000 outside its functions.
        parts.code_extent = std::max(parts.code_extent, f.address + f.size);
        parts.address_extent = parts.code_extent;
    }
    return std::make_unique<images::function_record_map_t>(std::move(parts));
}

// An AArch64 program and an AArch32 library, each function standing for one rule of the unwinder.
const image_t program{3, "app", images::image_architecture_t::aarch64, images::instruction_family_t::a64,
    {
        {"same_value", 0x1000, 0x40, lr_at(location_type_t::same_value), summary(8, 0x30, 0x38)},
        {"frame_record", 0x2000, 0x40, lr_at(location_type_t::frame_record), summary(8, 0x30, 0x38)},
        {"undefined", 0x3000, 0x40, lr_at(location_type_t::undefined), summary(8, 0x30, 0x38)},
        {"frameless", 0x4000, 0x40, lr_at(location_type_t::undefined), summary(8, std::nullopt, std::nullopt, true)},
        {"below_fp", 0x5000, 0x40, lr_at(location_type_t::register_offset, 29, -16), summary(8, 0x30, 0x38)},
        {"no_setup", 0x6000, 0x40, lr_at(location_type_t::cfa_offset, 0, 8), summary(std::nullopt, 0x30, 0x38)},
        {"above_x19", 0x7000, 0x40, lr_at(location_type_t::register_offset, 19, 8), summary(8, 0x30, 0x38)},
        {"caller_a", 0x8000, 0x100, lr_at(location_type_t::frame_record), summary(8, 0xf0, 0xf8)},
        {"caller_b", 0x9000, 0x100, lr_at(location_type_t::frame_record), summary(8, 0xf0, 0xf8)},
        {"bad_rule", 0xa000, 0x40, lr_at(location_type_t(7)), summary(8, 0x30, 0x38)},
        {"epilogue_open", 0xb000, 0x40, lr_at(location_type_t::frame_record), summary(8, 0x30, std::nullopt)},
        {"short_run", 0xc000, 0x40, lr_at(location_type_t::same_value), summary(std::nullopt, std::nullopt, std::nullopt), 0x10},
    }};
// With the set-up at 4, address 0x104 is a position where lr still counts and 0x10c lies in the
// body; the 32-bit cases sample these two.
const image_t library32{4, "lib32.so", images::image_architecture_t::aarch32, images::instruction_family_t::a32,
    {
        {"a32_undefined", 0x100, 0x40, lr_at(location_type_t::undefined), summary(4, 0x30, 0x3c)},
        {"a32_caller", 0x200, 0x100, lr_at(location_type_t::frame_record), summary(4, 0xf0, 0xfc)},
    }};

// Far above the image offsets used here, so the two cannot be mixed up in a result.
constexpr std::uint64_t kernel_schedule = 0xffffffc000100000;

/// A sampled address: path "" is no mapping, "<kernel>" the kernel.
struct at_t {
    // Must be empty or a key of the fixture's paths_; anything else makes address() throw.
    const char* path;
    // An offset in the file when there is a mapping, otherwise the raw address.
    std::uint64_t value;
};

// A register number with its value given as a place, in the same form as a chain entry, since the
// sampled pc has to be matched with one.
struct sampled_t {
    std::uint64_t number;
    at_t value;
};

// Its last component, "app", is the name the image is filed under.
constexpr const char* app = "/usr/bin/app";
constexpr const char* lib = "/usr/lib/lib32.so";

/// The capture's images, kernel symbols and a task's resolution state.
class unwinder_fixture_t {
public:
    // wrapper_ is built from three other members and collector_ from wrapper_. Members are
    // initialised in the order of their declaration, so these must stay declared in that order.
    unwinder_fixture_t() : wrapper_(code_map_, process_model_, virtual_machines_), collector_("/no/report", 0, wrapper_)
    {
        // Filled through a pointer to non-const and only then stored in const_images_, which
        // allows no more changes.
        auto images = std::make_shared<images::const_image_map_t>();
        for (const image_t* image : {&program, &library32}) {
            std::shared_ptr<const images::function_record_map_t> map = build_map(*image);
            // A plain pointer; the shared pointer stored on the next line keeps the map alive.
            images->images_by_name.emplace(image->name, map.get());
            images->function_record_maps.emplace(map->uid(), map);
        }
        // The first uid above the two in use, 3 and 4.
        images->next_free_uid = images::image_instance_uid_t(5);
        const_images_ = images;
        // The second symbol bounds the first: 0x10 above kernel_schedule is in schedule, while
        // 0x108 above it is 8 bytes into next.
        kernel_symbols_.insert_group(0, {{"", "schedule", kernel_schedule, 'T'}, {"", "next", kernel_schedule + 0x100, 'T'}});
        // Needs const_images_ to be filled, which is why it is made here in the body and held by
        // pointer.
        image_map_ = std::make_unique<images::image_map_t>(const_images_);
        for (const char* path : {app, lib}) {
            // The size is read before the insertion, so the ids are 10 and 11.
            paths_.emplace(path, db::executable_path_t{path, executable_path_id_t(10 + paths_.size()),
                                                       db::executable_path_name_offset(path)});
        }
        paths_.emplace("<kernel>", db::executable_path_t{"<kernel>", executable_path_id_t::kernel, 0});
    }

    // The file pointer refers into paths_, so an address must not outlive the fixture.
    images::sampled_address_t address(const at_t& at) const
    {
        return {at.value, *at.path == '\0' ? nullptr : &paths_.at(at.path)};
    }

    /// The frames of one sample alone.
    std::vector<report_frame_t> collect(const std::vector<at_t>& chain, const register_values_t& values)
    {
        std::vector<report_frame_t> frames;
        append(chain, values, frames);
        return frames;
    }

    // Adds to frames without clearing it. uids belongs to the fixture, so calls on one fixture
    // share the keys given out so far.
    void append(const std::vector<at_t>& chain, const register_values_t& values, std::vector<report_frame_t>& frames)
    {
        append_frames({kernel_symbols_, *image_map_, collector_, uids}, 0, unique_thread_id_t(7), 1000, addresses(chain),
                      values, frames);
    }

    // Keeps the order of the chain, which runs from the innermost function outwards to its
    // callers.
    std::vector<images::sampled_address_t> addresses(const std::vector<at_t>& chain) const
    {
        std::vector<images::sampled_address_t> out;
        for (const at_t& at : chain) {
            out.push_back(address(at));
        }
        return out;
    }

    // Resolves each value like a chain address, so a register carries its file too. Order and
    // duplicates are kept; one case relies on the first of two equal numbers winning.
    register_values_t registers(abi_t abi, bool host_is_64_bit, const std::vector<sampled_t>& sampled) const
    {
        register_values_t values{abi, {}, host_is_64_bit};
        for (const sampled_t& r : sampled) {
            const images::sampled_address_t a = address(r.value);
            values.registers.push_back({r.number, a.relative_offset_or_address, a.executable_path});
        }
        return values;
    }

    /// A frame as "image:function+offset", "image+offset" (no function), "[k]symbol+offset" or
    /// "?address" (unknown).
    std::string name(const report_frame_t& frame) const
    {
        // Room for "+0x", 16 hex digits and the terminating zero, 20 characters in all.
        char offset[24];
        std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(frame.offset));
        // The allocator leads from a place to its uid; the way back takes a search through its
        // entries.
        for (const auto& [key, entry] : uids.image_symbol_uids()) {
            if (entry.uid == frame.key) {
                const images::function_record_map_t* const map = (*const_images_)[key.image_uid];
                // Null when the key stands for the image without a function, in which case the
                // offset is one in the file.
                const images::mapped_symbol_t* const symbol = map->find_symbol_by_uid(key.symbol_uid);
                return map->image_name() + (symbol != nullptr ? ":" + symbol->names.name : std::string()) + offset;
            }
        }
        for (const auto& [key, uid] : uids.kernel_symbol_uids()) {
            if (uid == frame.key) {
                // Looked up by exact address: the key holds where the symbol starts, and the
                // distance into it is in the frame's offset.
                return "[k]" + std::string(kernel_symbols_.find_exact(key.vm, key.address)->name()) + offset;
            }
        }
        if (frame.key == global_symbol_uid_t::unknown) {
            // Skips the plus sign. An unknown frame's offset is the raw value, so 0x777 shows as
            // ?0x777.
            return std::string("?") + (offset + 1);
        }
        // A text that no expectation contains, so a wrong key fails the comparison.
        return "no such key";
    }

    std::vector<std::string> names(const std::vector<report_frame_t>& frames) const
    {
        std::vector<std::string> result;
        for (const report_frame_t& frame : frames) {
            result.push_back(name(frame));
        }
        return result;
    }

    global_symbol_uid_allocator_t uids;

private:
    // Nothing is added to this and the next two, so the addresses here resolve through images and
    // kernel symbols alone.
    jitdump::jitted_code_map_t code_map_;
    model::generic_process_model_t process_model_;
    db::virtual_machine_metadata_map_t virtual_machines_;
    images::jitted_code_map_wrapper_t wrapper_;
    images::jitted_code_collector_t collector_;
    // Also read by name(), which looks the images up again by uid.
    std::shared_ptr<const images::const_image_map_t> const_images_;
    db::kernel_symbols_metadata_t kernel_symbols_;
    std::unique_ptr<images::image_map_t> image_map_;
    // A std::map leaves its elements in place as it grows, which keeps the pointers from address()
    // valid.
    std::map<std::string, db::executable_path_t> paths_;
};

using strings_t = std::vector<std::string>;

// An unresolved frame is dropped when the frame before it has the same key, and the first offset
// stays: offsets 0x10, 0x20 and 0x30 with key 0 leave just 0x10. Only the last frame is looked at,
// so keys 5, 0, 5 keep all three. Resolved frames are added even as exact repeats, since a
// function may really call itself.
TEST(push_frame, collapses_repeated_unresolved_frames_into_the_first)
{
    struct push_t {
        // Whether a function was found. False with a key other than 0 means that only the image is
        // known.
        bool resolved;
        std::uint64_t key;
        std::uint64_t offset;
    };
    struct case_t {
        const char* name;
        std::vector<push_t> pushes;
        std::vector<report_frame_t> frames;
    };
    const std::vector<case_t> cases{
        {"three unknown frames", {{false, 0, 0x10}, {false, 0, 0x20}, {false, 0, 0x30}}, {{global_symbol_uid_t(0), 0x10}}},
        {"one image, no function", {{false, 5, 0x10}, {false, 5, 0x20}}, {{global_symbol_uid_t(5), 0x10}}},
        {"resolved repeats kept", {{true, 5, 0x10}, {true, 5, 0x10}}, {{global_symbol_uid_t(5), 0x10}, {global_symbol_uid_t(5), 0x10}}},
        {"unresolved after resolved of its key", {{true, 5, 0x10}, {false, 5, 0x20}}, {{global_symbol_uid_t(5), 0x10}}},
        {"unknown between images", {{false, 5, 1}, {false, 0, 2}, {false, 5, 3}},
         {{global_symbol_uid_t(5), 1}, {global_symbol_uid_t(0), 2}, {global_symbol_uid_t(5), 3}}},
        {"first unresolved frame", {{false, 0, 7}}, {{global_symbol_uid_t(0), 7}}},
    };
    for (const case_t& c : cases) {
        std::vector<report_frame_t> frames;
        for (const push_t& p : c.pushes) {
            push_frame(p.resolved, global_symbol_uid_t(p.key), p.offset, frames);
        }
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(frame_registers, picks_the_pair_of_the_sample_abi)
{
    // Each register set holds a distinct pair so that the chosen one shows in the result.
    const sampled_t x30{30, {app, 0x8010}}, x32{32, {app, 0x1004}};
    // Number 14 is the link register and 15 the pc of the 32-bit set, as 30 and 32 are in the
    // other.
    const sampled_t r14{14, {lib, 0x210}}, r15{15, {lib, 0x104}};
    struct case_t {
        const char* name;
        abi_t abi;
        bool host_64;
        std::vector<sampled_t> sampled;
        std::optional<std::uint64_t> pc; // the chosen pc value, none without a pair
    };
    // A 32-bit sample on a 64-bit kernel takes 30 and 32 if both are there and otherwise 14 and
    // 15; a lone 32 is not enough. A zero without a mapping counts as no value and voids the pair,
    // whereas zero inside a mapping is a real file offset. A 64-bit sample on a kernel not marked
    // 64-bit gives no pair.
    const std::vector<case_t> cases{
        {"64-bit", abi_t::abi_64, true, {r14, r15, x30, x32}, 0x1004},
        {"64-bit on a kernel not marked 64-bit", abi_t::abi_64, false, {x30, x32}, std::nullopt},
        {"32-bit on a 64-bit kernel prefers 30/32", abi_t::abi_32, true, {r14, r15, x30, x32}, 0x1004},
        {"32-bit on a 64-bit kernel without 30/32", abi_t::abi_32, true, {r14, r15}, 0x104},
        {"32-bit on a 64-bit kernel with only 32", abi_t::abi_32, true, {r14, r15, x32}, 0x104},
        {"32-bit on a 32-bit kernel ignores 30/32", abi_t::abi_32, false, {x30, x32, r14, r15}, 0x104},
        {"none on a 64-bit kernel", abi_t::none, true, {r14, r15, x30, x32}, 0x1004},
        {"none on a 64-bit kernel without 30/32", abi_t::none, true, {r14, r15}, std::nullopt},
        {"none on a 32-bit kernel", abi_t::none, false, {x30, x32, r14, r15}, 0x104},
        {"no known abi", abi_t(3), true, {r14, r15, x30, x32}, std::nullopt},
        {"zero pc without mapping", abi_t::abi_64, true, {x30, {32, {"", 0}}}, std::nullopt},
        {"zero lr without mapping", abi_t::abi_64, true, {{30, {"", 0}}, x32}, std::nullopt},
        {"zero pc inside a mapping", abi_t::abi_64, true, {x30, {32, {app, 0}}}, 0},
        {"pc without mapping", abi_t::abi_64, true, {x30, {32, {"", 0x1004}}}, 0x1004},
        {"first of two equal numbers", abi_t::abi_64, true, {x30, x32, {32, {app, 0x2004}}}, 0x1004},
        {"no registers", abi_t::abi_64, true, {}, std::nullopt},
    };
    // One fixture serves all cases, as building registers and choosing a pair changes nothing in
    // it.
    const unwinder_fixture_t fixture;
    for (const case_t& c : cases) {
        const std::optional<frame_registers_t> pair = frame_registers(fixture.registers(c.abi, c.host_64, c.sampled));
        // Ends the test when just one side has a pair, because the checks below read both values.
        ASSERT_EQ(pair.has_value(), c.pc.has_value()) << c.name;
        if (pair.has_value()) {
            // 0x1004 comes from register 32 and 0x104 from 15, so the value alone tells which set
            // was chosen.
            EXPECT_EQ(pair->pc.relative_offset_or_address, *c.pc) << c.name;
            // The lr comes from the same set as the pc.
            EXPECT_EQ(pair->lr.relative_offset_or_address, *c.pc == 0x104 ? 0x210u : 0x8010u) << c.name;
        }
    }
}

// The unwinder acts at the frame whose address and file equal the sampled pc. There it may put a
// caller, taken from the link register or from a register the rule names, between that frame and
// the next. For a frame record lr counts only from the epilogue to the return: offsets 0x34 and
// 0x38 insert it, 0x4 and 0x3c do not. Without a known return the epilogue stays open, so 0x3c in
// epilogue_open inserts it too.
TEST(append_frames, inserts_the_caller_by_the_frame_rules_of_the_sampled_position)
{
    const at_t a{app, 0x9020}; // the chain's caller, in caller_b
    const at_t b{app, 0x9080};
    const at_t lr{app, 0x8010}; // the link register, in caller_a
    // Adds lr as register 30 and pc as 32 behind the extra registers a rule may name, such as 29
    // for below_fp.
    const auto regs64 = [](std::uint64_t pc, at_t lr_value, std::vector<sampled_t> more = {}) {
        more.push_back({30, lr_value});
        more.push_back({32, {app, pc}});
        return more;
    };
    // The full result when lr is accepted at offset 4: caller_a goes in ahead of the chain's own
    // callers.
    const strings_t inserted_after_4{"app:undefined+0x4", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"};
    // Without a pair of registers, without a frame that matches pc, or with pc in the last frame,
    // the chain comes out as recorded, apart from collapsed unresolved frames. A second frame that
    // matches pc gets no caller either, as the registers are used once.
    struct case_t {
        const char* name;
        abi_t abi;
        bool host_64;
        std::vector<sampled_t> sampled;
        std::vector<at_t> chain;
        strings_t frames;
    };
    // Undefined inserts lr up to and including the set-up at 8 and again from the epilogue at
    // 0x30, but not at 0xc. A register offset names the caller itself: x29 = 0x8030 with -16 gives
    // 0x8020, which is caller_a+0x20. It applies in the prologue, and gives nothing when the
    // register is missing or the sum leaves the 64-bit range, as 8 - 16 does. Frame records and
    // the cfa offset leave lr out when it lies in the next frame's function; undefined inserts it
    // even then.
    const std::vector<case_t> cases{
        {"same value: lr follows pc", abi_t::abi_64, true, regs64(0x1004, lr), {{app, 0x1004}, a, b},
         {"app:same_value+0x4", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"same value: an unknown lr is pushed with its raw value", abi_t::abi_64, true, regs64(0x1004, {"", 0x777}),
         {{app, 0x1004}, a, b}, {"app:same_value+0x4", "?0x777", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: in the epilogue", abi_t::abi_64, true, regs64(0x2034, lr), {{app, 0x2034}, a, b},
         {"app:frame_record+0x34", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: at the return", abi_t::abi_64, true, regs64(0x2038, lr), {{app, 0x2038}, a, b},
         {"app:frame_record+0x38", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: lr is the next frame's function", abi_t::abi_64, true, regs64(0x2034, {app, 0x9010}),
         {{app, 0x2034}, a, b}, {"app:frame_record+0x34", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: after the return", abi_t::abi_64, true, regs64(0x203c, lr), {{app, 0x203c}, a, b},
         {"app:frame_record+0x3c", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: in the prologue", abi_t::abi_64, true, regs64(0x2004, lr), {{app, 0x2004}, a, b},
         {"app:frame_record+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: epilogue without a return", abi_t::abi_64, true, regs64(0xb03c, lr), {{app, 0xb03c}, a, b},
         {"app:epilogue_open+0x3c", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frame record: unknown lr", abi_t::abi_64, true, regs64(0x2034, {"", 0x777}), {{app, 0x2034}, a, b},
         {"app:frame_record+0x34", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"undefined: before the frame set-up", abi_t::abi_64, true, regs64(0x3004, lr), {{app, 0x3004}, a, b}, inserted_after_4},
        {"undefined: at the frame set-up", abi_t::abi_64, true, regs64(0x3008, lr), {{app, 0x3008}, a, b},
         {"app:undefined+0x8", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"undefined: in the body", abi_t::abi_64, true, regs64(0x300c, lr), {{app, 0x300c}, a, b},
         {"app:undefined+0xc", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"undefined: in the epilogue", abi_t::abi_64, true, regs64(0x3030, lr), {{app, 0x3030}, a, b},
         {"app:undefined+0x30", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"undefined: recursion is still inserted", abi_t::abi_64, true, regs64(0x3004, {app, 0x9010}),
         {{app, 0x3004}, a, b}, {"app:undefined+0x4", "app:caller_b+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"undefined: an unknown lr is never joined", abi_t::abi_64, true, regs64(0x3004, {"", 0x777}),
         {{app, 0x3004}, a, b}, {"app:undefined+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"frameless function", abi_t::abi_64, true, regs64(0x4020, lr), {{app, 0x4020}, a, b},
         {"app:frameless+0x20", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"cfa offset without frame set-up: other function", abi_t::abi_64, true, regs64(0x6020, lr), {{app, 0x6020}, a, b},
         {"app:no_setup+0x20", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"cfa offset without frame set-up: next frame's function", abi_t::abi_64, true, regs64(0x6020, {app, 0x9010}),
         {{app, 0x6020}, a, b}, {"app:no_setup+0x20", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"position outside every frame run", abi_t::abi_64, true, regs64(0xc020, lr), {{app, 0xc020}, a, b},
         {"app:short_run+0x20", "app:caller_a+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"register offset below the frame pointer", abi_t::abi_64, true, regs64(0x5004, lr, {{29, {app, 0x8030}}}),
         {{app, 0x5004}, a, b}, {"app:below_fp+0x4", "app:caller_a+0x20", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"register offset not in the prologue", abi_t::abi_64, true, regs64(0x5010, lr, {{29, {app, 0x8030}}}),
         {{app, 0x5010}, a, b}, {"app:below_fp+0x10", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"register offset without the register", abi_t::abi_64, true, regs64(0x5004, lr), {{app, 0x5004}, a, b},
         {"app:below_fp+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"register offset below zero", abi_t::abi_64, true, regs64(0x5004, lr, {{29, {app, 8}}}), {{app, 0x5004}, a, b},
         {"app:below_fp+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"register offset above the register", abi_t::abi_64, true, regs64(0x7004, lr, {{19, {app, 0x8000}}}),
         {{app, 0x7004}, a, b}, {"app:above_x19+0x4", "app:caller_a+0x8", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"register offset past the top", abi_t::abi_64, true, regs64(0x7004, lr, {{19, {"", ~std::uint64_t{0} - 3}}}),
         {{app, 0x7004}, a, b}, {"app:above_x19+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"kernel symbol: lr of another function", abi_t::abi_64, true,
         {{30, lr}, {32, {"<kernel>", kernel_schedule + 0x10}}}, {{"<kernel>", kernel_schedule + 0x10}, a},
         {"[k]schedule+0x10", "app:caller_a+0x10", "app:caller_b+0x20"}},
        {"kernel symbol: lr of the next frame's function", abi_t::abi_64, true,
         {{30, {"<kernel>", kernel_schedule + 0x108}}, {32, {"<kernel>", kernel_schedule + 0x10}}},
         {{"<kernel>", kernel_schedule + 0x10}, {"<kernel>", kernel_schedule + 0x120}},
         {"[k]schedule+0x10", "[k]next+0x20"}},
        {"image without a function there", abi_t::abi_64, true, regs64(0xf000, lr), {{app, 0xf000}, a},
         {"app+0xf000", "app:caller_a+0x10", "app:caller_b+0x20"}},
        {"unknown pc", abi_t::abi_64, true, {{30, lr}, {32, {"", 0x12345}}}, {{"", 0x12345}, a},
         {"?0x12345", "app:caller_a+0x10", "app:caller_b+0x20"}},
        {"pc in the middle of the chain", abi_t::abi_64, true, regs64(0x3004, lr), {b, {app, 0x3004}, a},
         {"app:caller_b+0x80", "app:undefined+0x4", "app:caller_a+0x10", "app:caller_b+0x20"}},
        {"registers used once", abi_t::abi_64, true, regs64(0x3004, lr), {{app, 0x3004}, a, {app, 0x3004}, b},
         {"app:undefined+0x4", "app:caller_a+0x10", "app:caller_b+0x20", "app:undefined+0x4", "app:caller_b+0x80"}},
        {"pc is the last frame", abi_t::abi_64, true, regs64(0x3004, lr), {a, {app, 0x3004}},
         {"app:caller_b+0x20", "app:undefined+0x4"}},
        {"pc at the same offset of another mapping", abi_t::abi_64, true, {{30, lr}, {32, {lib, 0x3004}}},
         {{app, 0x3004}, a}, {"app:undefined+0x4", "app:caller_b+0x20"}},
        {"pc register zero without mapping", abi_t::abi_64, true, {{30, lr}, {32, {"", 0}}}, {{"", 0}, a},
         {"?0x0", "app:caller_b+0x20"}},
        {"32-bit library, 32-bit registers", abi_t::abi_32, false, {{14, {lib, 0x210}}, {15, {lib, 0x104}}},
         {{lib, 0x104}, {lib, 0x280}}, {"lib32.so:a32_undefined+0x4", "lib32.so:a32_caller+0x10", "lib32.so:a32_caller+0x80"}},
        {"32-bit library, body", abi_t::abi_32, false, {{14, {lib, 0x210}}, {15, {lib, 0x10c}}},
         {{lib, 0x10c}, {lib, 0x280}}, {"lib32.so:a32_undefined+0xc", "lib32.so:a32_caller+0x80"}},
        {"32-bit ABI on a 64-bit kernel takes 30 and 32", abi_t::abi_32, true,
         {{14, {lib, 0x210}}, {15, {lib, 0x104}}, {30, lr}, {32, {app, 0x3004}}}, {{app, 0x3004}, a}, {
             "app:undefined+0x4", "app:caller_a+0x10", "app:caller_b+0x20"}},
        {"32-bit ABI on a 64-bit kernel without 30 and 32", abi_t::abi_32, true, {{14, {lib, 0x210}}, {15, {lib, 0x104}}},
         {{lib, 0x104}, {lib, 0x280}}, {"lib32.so:a32_undefined+0x4", "lib32.so:a32_caller+0x10", "lib32.so:a32_caller+0x80"}},
        {"64-bit ABI on a kernel not marked 64-bit: chain as recorded", abi_t::abi_64, false, regs64(0x3004, lr),
         {{app, 0x3004}, a, b}, {"app:undefined+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"unknown ABI: chain as recorded", abi_t(9), true, regs64(0x3004, lr), {{app, 0x3004}, a, b},
         {"app:undefined+0x4", "app:caller_b+0x20", "app:caller_b+0x80"}},
        {"one frame with an unknown ABI", abi_t(9), false, regs64(0x3004, lr), {{app, 0x3004}}, {"app:undefined+0x4"}},
        {"unknown and image-level runs collapse", abi_t::abi_64, true, {},
         {{"", 0x10}, {"", 0x20}, {"", 0x30}, {app, 0xf000}, {app, 0xf100}, a, a},
         {"?0x10", "app+0xf000", "app:caller_b+0x20", "app:caller_b+0x20"}},
        {"empty chain", abi_t(9), true, regs64(0x3004, lr), {}, {}},
    };
    for (const case_t& c : cases) {
        // A new fixture for each case, so that no keys or resolution state carry over.
        unwinder_fixture_t fixture;
        const std::vector<report_frame_t> frames = fixture.collect(c.chain, fixture.registers(c.abi, c.host_64, c.sampled));
        // Compares names rather than keys, so the order in which uids were given out does not
        // matter here.
        EXPECT_EQ(fixture.names(frames), c.frames) << c.name;
    }
}

// Key numbers record the order of resolution, so they also show lookups that leave no frame
// behind.
TEST(append_frames, resolves_pc_lr_and_next_frame_before_pushing_any)
{
    // pc lies in the body, so lr is not inserted; yet its uid was given out second.
    unwinder_fixture_t fixture;
    const std::vector<report_frame_t> frames =
        fixture.collect({{app, 0x300c}, {app, 0x9020}, {app, 0x8040}},
                        fixture.registers(abi_t::abi_64, true, {{30, {app, 0x8010}}, {32, {app, 0x300c}}}));
    // The pc's function has key 1, caller_a got 2 through lr, and caller_b got 3 as the next
    // frame. The third frame, 0x8040, is in caller_a again and so carries key 2 with offset 0x40.
    const std::vector<report_frame_t> expected{
        {global_symbol_uid_t(1), 0xc}, {global_symbol_uid_t(3), 0x20}, {global_symbol_uid_t(2), 0x40}};
    EXPECT_EQ(frames, expected);
    // The register-named frame is resolved after the three.
    unwinder_fixture_t second;
    const std::vector<report_frame_t> joined = second.collect(
        {{app, 0x5004}, {app, 0x9020}},
        second.registers(abi_t::abi_64, true, {{30, {app, 0x2000}}, {32, {app, 0x5004}}, {29, {app, 0x8030}}}));
    // The pc's function has key 1, lr's function 2 and caller_b 3. The address x29 - 16 = 0x8020
    // lies in caller_a, which gets key 4 although its frame stands second.
    const std::vector<report_frame_t> expected_joined{
        {global_symbol_uid_t(1), 0x4}, {global_symbol_uid_t(4), 0x20}, {global_symbol_uid_t(3), 0x20}};
    EXPECT_EQ(joined, expected_joined);
    // Key 2 belongs to lr's function, which has no frame in the result.
    EXPECT_EQ(second.name({global_symbol_uid_t(2), 0}), "app:frame_record+0x0");
}

TEST(append_frames, adds_the_sample_after_the_frames_held_and_collapses_within_it_alone)
{
    struct case_t {
        const char* name;
        std::vector<at_t> chain;
        std::vector<sampled_t> sampled;
    };
    const std::vector<case_t> cases{
        {"unknown frames first", {{"", 0x10}, {"", 0x20}, {app, 0x9020}}, {}},
        {"unwound at the pc", {{app, 0x300c}, {app, 0x9020}, {app, 0x8040}}, {{30, {app, 0x8010}}, {32, {app, 0x300c}}}},
        {"no frames", {}, {}},
    };
    for (const case_t& c : cases) {
        // Two new fixtures fed the same sample give out the same keys, so the raw frames can be
        // compared.
        unwinder_fixture_t alone;
        const std::vector<report_frame_t> sample = alone.collect(c.chain, alone.registers(abi_t::abi_64, true, c.sampled));
        // The frames before end in an unknown one, which the sample's own unknown frames must not join.
        unwinder_fixture_t appended;
        // The last one has the unknown key. If the sample joined it, the sample's first frame, at
        // 0x10, would vanish; within the sample, 0x20 still collapses into 0x10.
        std::vector<report_frame_t> frames{{global_symbol_uid_t(5), 0x8}, {global_symbol_uid_t::unknown, 0x99}};
        std::vector<report_frame_t> expected = frames;
        // What was held stays untouched, and the sample follows as it would stand alone.
        expected.insert(expected.end(), sample.begin(), sample.end());
        appended.append(c.chain, appended.registers(abi_t::abi_64, true, c.sampled), frames);
        EXPECT_EQ(frames, expected) << c.name;
    }
}

TEST(append_frames, a_link_register_rule_of_no_known_kind_is_a_broken_invariant)
{
    unwinder_fixture_t fixture;
    // 0xa004 is offset 4 of bad_rule, whose rule type is the value 7.
    const register_values_t values = fixture.registers(abi_t::abi_64, true, {{30, {app, 0x8010}}, {32, {app, 0xa004}}});
    // The rule is read here because the frame at pc has another frame after it, so a caller could
    // go between them.
    test::expect_assertion([&] { fixture.collect({{app, 0xa004}, {app, 0x9020}}, values); },
                           "unexpected frame_location_t::type_t");
    // Without unwinding at that position, the rule is never read.
    EXPECT_EQ(fixture.names(fixture.collect({{app, 0x9020}, {app, 0xa004}}, values)),
              (strings_t{"app:caller_b+0x20", "app:bad_rule+0x4"}));
}

}
}
