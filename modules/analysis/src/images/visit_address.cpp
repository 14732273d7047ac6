/*
 * Resolves one sampled address to a function, a piece of jitted code or at least an image, with an
 * offset and a uid from the caller's allocator. visit_address first tries the image of the last
 * path; otherwise visit_any_address splits by path: none means jitted code, a built-in kernel path
 * id goes to look_up_kernel, the rest to look_up_path. These two pick an image and a position in
 * it for look_up_symbol, and look_up_path can also end in jitted code. Choices are kept in
 * image_map_t by path id, so the name matching in look_up_path runs once per path.
 */
#include "analysis/images/visit_address.hpp"

#include "analysis/images/android_package.hpp"

#include "core/assertion_failure.hpp"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

namespace corvane::analysis::images {

namespace {

/// One resolution: what the address is and who resolves it.
struct visit_t {
    // visit_address fills this struct by position, so reordering the fields means reordering its
    // brace list too.
    const db::kernel_symbols_metadata_t& kernel_symbols;
    // Written to even through a const visit_t: lookups fill its path caches, its last-path
    // shortcut and its kernel image.
    image_map_t& image_map;
    jitted_code_collector_t& collector;
    std::uint64_t vm;
    unique_thread_id_t thread;
    std::int64_t sample_time;
    const sampled_address_t& address;
    profile::global_symbol_uid_allocator_t& uids;
};

// The format must consume exactly one 64-bit value. The widest one used here gives 18 characters
// and a terminator, which fits the buffer.
std::string hex(const char* format, std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void print_names(std::ostream& os, const symbol_names_t& names)
{
    os << "{ name=" << names.name << ", unmangled_name=" << names.unmangled_name << " }";
}

// Reached from look_up_symbol when a lookup found a symbol but none of its regions holds the
// offset. It puts the sampled address, the image and the whole symbol into the message, and it
// never returns, so the caller needs no result for this case.
[[noreturn]] void fail_without_region(const visit_t& visit,
                                      const function_record_map_t& map,
                                      const mapped_symbol_t& symbol,
                                      std::uint64_t offset)
{
    const db::executable_path_t* const path = visit.address.executable_path;
    std::ostringstream text;
    // std::hex stays set on a stream, so std::dec has to follow the address, or the sizes, line
    // numbers and pos further down would print in hexadecimal.
    text << "{ executable_path=" << (path != nullptr ? std::string(path->path) : std::string("<nullptr>"))
         << ", relative_offset_or_address=0x" << std::hex << visit.address.relative_offset_or_address << std::dec
         << " } = { metadata_dir=" << map.metadata_dir().string() << ", image_name=" << map.image_name()
         << ", entry_name=" << map.entry_name() << " } : { file_offset=" << hex("0x%08" PRIx64, symbol.file_offset)
         << ", address=" << hex("0x%016" PRIx64, symbol.address) << ", size=" << symbol.size
         << ", stack_frame_size=" << symbol.stack_frame_size << ", names=";
    print_names(text, symbol.names);
    text << ", aliases=[";
    for (std::size_t i = 0; i < symbol.aliases.size(); ++i) {
        text << (i == 0 ? "" : ", ");
        print_names(text, symbol.aliases[i]);
    }
    text << "], source_line_mapping=";
    if (symbol.source_line_mapping.has_value()) {
        text << "{ source_file_uid=";
        if (symbol.source_line_mapping->source_file_uid == 0) {
            text << "<no-source>";
        } else {
            text << symbol.source_line_mapping->source_file_uid;
        }
        text << ", line_no=" << symbol.source_line_mapping->line_no << " }";
    } else {
        text << "{}";
    }
    text << " }, but pos = " << offset << " has no reg";
    throw assertion_failure_t(text.str().c_str(), CORVANE_HERE);
}

// A null path counts as not kernel, so callers may ask before checking the pointer.
bool is_kernel_path(const db::executable_path_t* path) noexcept
{
    return path != nullptr && is_builtin_executable_path_id(path->id);
}

/// The visit of a position that found, a lookup of map, holds, into visited; false, leaving it
/// as it is, when no region of the symbol holds the position.
[[gnu::always_inline]] inline bool visit_symbol(const function_record_map_t& map,
                                                const symbol_lookup_t& found,
                                                profile::global_symbol_uid_allocator_t& uids,
                                                visited_address_t& visited)
{
    // Everything but the summary's place comes from the slot and the function's merged
    // positions: the symbol itself is not read (its runs and summary were read with them).
    const symbol_positions_t& positions = map.positions(*found.slot);
    const symbol_position_t at = positions.at(found.offset);
    if (!at.in_region) {
        return false;
    }
    // The uid comes from the slot, not the positions, so that its table entry loads alongside
    // them.
    const profile::global_symbol_uid_t key = uids.image_symbol_uid(map.uid(), found.slot->uid(), at.inlined_subroutine_uid);
    visited = {true, true, &found.symbol->header_footer, at.frame_run, found.offset, key};
    return true;
}

/// The symbol of map at position x, else a kernel symbol for kernel paths, else the image.
visited_address_t look_up_symbol(const visit_t& visit, const function_record_map_t& map, std::uint64_t x)
{
    symbol_lookup_t found;
    // A kernel map takes x as an address first and as a file offset only if that finds nothing;
    // other maps take it as a file offset alone. The order decides the result when x would match
    // both ways.
    if (map.kernel()) {
        found = map.find_symbol_by_address(x);
    }
    if (found.symbol == nullptr) {
        found = map.find_symbol_by_file_offset(x);
    }
    if (found.symbol != nullptr) {
        visited_address_t visited;
        if (!visit_symbol(map, found, visit.uids, visited)) {
            fail_without_region(visit, map, *found.symbol, found.offset);
        }
        return visited;
    }
    const std::uint64_t a = visit.address.relative_offset_or_address;
    if (is_kernel_path(visit.address.executable_path)) {
        // The kernel symbols are searched with the sampled address a, not with x, which
        // look_up_kernel may have shifted by a module's delta. With a = 0x5000 and a delta of
        // 0x1000, x is 0x4000, but the search and the returned offset still start from 0x5000.
        if (const db::kernel_symbol_entry_t* const symbol = visit.kernel_symbols.find_containing(visit.vm, a); symbol != nullptr) {
            return {true, true, nullptr, nullptr, a - symbol->address, visit.uids.kernel_symbol_uid(visit.vm, *symbol)};
        }
    }
    // The image is known but the function is not: the uid combines the image with unknown_symbol,
    // so such addresses still count towards their image.
    return {false, true, nullptr, nullptr, x,
            visit.uids.image_symbol_uid(map.uid(), symbol_uid_t::unknown_symbol, inlined_subroutine_uid_t::unknown_name)};
}

visited_address_t look_up_jitted_code(const visit_t& visit)
{
    const std::uint64_t a = visit.address.relative_offset_or_address;
    // The address alone does not pick the code: thread, vm and sample time go into the lookup with
    // it.
    const jitdump::jitted_code_record_t* const code =
        visit.collector.wrapper().find_jitted_code(visit.thread, visit.vm, visit.sample_time, a);
    if (code == nullptr) {
        // The last resort of the resolution: neither flag is set, the uid is the plain unknown one
        // and the offset is the sampled address itself.
        return {false, false, nullptr, nullptr, a, profile::global_symbol_uid_t::unknown};
    }
    // record_hit returns the symbol uid, so it has to run before the global uid is formed. All
    // jitted code shares the jitdump image uid, which leaves this value to tell one piece from
    // another.
    const std::uint64_t symbol_uid = visit.collector.record_hit(*code);
    return {true, true, nullptr, nullptr, a - code->code_addr,
            visit.uids.image_symbol_uid(image_instance_uid_t::jitdump, symbol_uid_t(symbol_uid),
                                        inlined_subroutine_uid_t::unknown_name)};
}

visited_address_t look_up_kernel(const visit_t& visit)
{
    const std::uint64_t a = visit.address.relative_offset_or_address;
    const const_image_map_t& images = visit.image_map.const_image_map();
    if (const auto machine = images.kernel_module_mappings.find(visit.vm); machine != images.kernel_module_mappings.end()) {
        const kernel_module_address_map_t& address_to_mapping = machine->second;
        CORVANE_CHECK(!address_to_mapping.empty());
        // upper_bound finds the first module starting above a, so the one before it is the last
        // starting at or below a. With starts 0x1000 and 0x3000, a = 0x2500 finds 0x3000 and steps
        // back to 0x1000. If the result is begin, a lies below every module.
        auto entry = address_to_mapping.upper_bound(a);
        if (entry != address_to_mapping.begin()) {
            --entry;
            CORVANE_CHECK(entry->first <= a);
            const auto im_it = images.function_record_maps.find(entry->second.uid);
            CORVANE_CHECK(im_it != images.function_record_maps.end());
            const function_record_map_t* const frm = im_it->second.get();
            CORVANE_CHECK(frm != nullptr);
            const std::uint64_t x = a - entry->second.delta;
            // An x past the module's extent belongs to no module, and the lookup goes on to the
            // kernel image below.
            if (x < frm->address_extent()) {
                return look_up_symbol(visit, *frm, x);
            }
        }
    }
    image_map_t& image_map = visit.image_map;
    // Settled on first need and then kept: the shared kernel image if there is one, else one added
    // here. Unlike a module, it is searched with the unshifted address.
    if (image_map.kernel_image_map == nullptr) {
        image_map.kernel_image_map =
            images.kernel_image_map != nullptr ? images.kernel_image_map : image_map.add_kernel_image_map();
    }
    return look_up_symbol(visit, *image_map.kernel_image_map, a);
}

/// The member of one stored archive whose bytes hold file offset a, looked up at its offset
/// inside the member; else jitted code.
visited_address_t look_up_stored_member(const visit_t& visit, const stored_archive_members_t& members)
{
    const std::uint64_t a = visit.address.relative_offset_or_address;
    auto member = members.upper_bound(a);
    if (member != members.begin()) {
        --member;
        // With a member of 1000 bytes at 4096 and the next at 8192, a = 5000 gives offset 904 in
        // the first. a = 6000 gives 1904, past its end, and is tried as jitted code.
        if (a - member->first < member->second->image_size()) {
            return look_up_symbol(visit, *member->second, a - member->first);
        }
    }
    return look_up_jitted_code(visit);
}

// The length test leaves room for exactly four characters after the package: "a.bc" matches
// "a.bc.apk" (4 + 4 = 8) but not "a.bc.x.apk", although that starts with it too.
bool names_package(std::string_view archive_name, std::string_view package) noexcept
{
    // An empty package names no archive: it would pick any archive of a four-byte name.
    return !package.empty() && archive_name.size() == package.size() + 4 && archive_name.starts_with(package);
}

const stored_archive_members_t* choose_stored_archive(const const_image_map_t& images,
                                                      std::string_view file_name,
                                                      std::string_view package)
{
    // With a single archive no name is compared. The map must not be empty here; look_up_path
    // checks that before calling.
    if (images.single_archive) {
        return &images.stored_archive_members.begin()->second;
    }
    for (const auto& [name, members] : images.stored_archive_members) {
        if (names_package(name, package) || name == file_name) {
            return &members;
        }
    }
    return nullptr;
}

// An entry name that is a suffix of the whole path wins at once. A match on the file name alone
// counts only if exactly one member has it; with two or more the result is null rather than a
// guess.
const function_record_map_t* choose_extracted_member(const const_image_map_t& images,
                                                     std::string_view path,
                                                     std::string_view file_name,
                                                     std::string_view package)
{
    const function_record_map_t* candidate = nullptr;
    std::size_t candidates = 0;
    for (const function_record_map_t* member : images.extracted_archive_members) {
        if (!images.single_archive && !names_package(member->image_name(), package)) {
            continue;
        }
        const std::string_view entry = member->entry_name();
        // Besides dropping entries too short to hold a directory and the name, this keeps the
        // index in the separator test below from wrapping under zero.
        if (entry.size() <= file_name.size()) {
            continue;
        }
        if (path.ends_with(entry)) {
            return member;
        }
        // The slash makes the match cover a whole name. For "libx.so" (7), "lib/arm64/libx.so"
        // (17) has '/' at 17 - 7 - 1 = 9 and matches; "lib/arm64/mylibx.so" (19) has 'y' at 11 and
        // does not.
        if (entry.ends_with(file_name) && entry[entry.size() - file_name.size() - 1] == '/') {
            candidate = member;
            ++candidates;
        }
    }
    return candidates == 1 ? candidate : nullptr;
}

// Needs a non-null path, which visit_any_address has checked. The sources are tried in a fixed
// order, and the first that answers is stored under the path id, so changing the order changes
// which image a path gets for good.
visited_address_t look_up_path(const visit_t& visit)
{
    const std::uint64_t a = visit.address.relative_offset_or_address;
    const db::executable_path_t& path = *visit.address.executable_path;
    image_map_t& image_map = visit.image_map;
    const const_image_map_t& images = image_map.const_image_map();

    if (path.id == image_map.last_path_id && image_map.last_path_map != nullptr) {
        return look_up_symbol(visit, *image_map.last_path_map, a);
    }
    if (const auto cached = image_map.image_map_by_path.find(path.id); cached != image_map.image_map_by_path.end()) {
        // A null entry is an answer too: the path has no single image, and is either a stored
        // archive, found in archive_members_by_path, or left to jitted code.
        if (cached->second != nullptr) {
            // Only a cache hit sets the shortcut here, so a path gets it on its second visit, not
            // its first.
            image_map.last_path_id = path.id;
            image_map.last_path_map = cached->second;
            return look_up_symbol(visit, *cached->second, a);
        }
        const auto archive = image_map.archive_members_by_path.find(path.id);
        if (archive != image_map.archive_members_by_path.end() && archive->second != nullptr) {
            return look_up_stored_member(visit, *archive->second);
        }
        return look_up_jitted_code(visit);
    }

    const auto use = [&](const function_record_map_t* map) {
        image_map.image_map_by_path.insert_or_assign(path.id, map);
        return look_up_symbol(visit, *map, a);
    };
    const std::string_view file_name = path.file_name();
    if (const auto named = images.images_by_name.find(file_name); named != images.images_by_name.end() && named->second != nullptr) {
        return use(named->second);
    }
    if (path.name_offset == 0) {
        if (const auto module = images.kernel_modules_by_name.find(path.path);
            module != images.kernel_modules_by_name.end() && module->second != nullptr) {
            return use(module->second);
        }
    }
    // Outside /data/ the package stays empty, which names_package rejects, so archives are then
    // chosen by file name or by being the only one.
    const std::string_view package =
        path.path.size() > 5 && path.path.starts_with("/data/") ? android_package(image_map, path.path) : std::string_view();
    if (file_name.size() > 3 && file_name.ends_with(".apk") && !images.stored_archive_members.empty()) {
        if (const stored_archive_members_t* const archive = choose_stored_archive(images, file_name, package)) {
            // Both entries belong together: the null sends later visits to
            // archive_members_by_path, and without the second entry they would end in jitted code.
            image_map.image_map_by_path.insert_or_assign(path.id, nullptr);
            image_map.archive_members_by_path.insert_or_assign(path.id, archive);
            return look_up_stored_member(visit, *archive);
        }
    }
    if (!images.extracted_archive_members.empty()) {
        if (const function_record_map_t* const member = choose_extracted_member(images, path.path, file_name, package)) {
            return use(member);
        }
    }
    const function_record_map_t* const fake = image_map.add_fake_function_record_map(file_name, image_instance_uid_t::unknown);
    // Stored even when null, so later visits to this path skip the name matching and go straight
    // to jitted code.
    image_map.image_map_by_path.insert_or_assign(path.id, fake);
    if (fake != nullptr) {
        return look_up_symbol(visit, *fake, a);
    }
    return look_up_jitted_code(visit);
}

/// Any address, by what its path is.
[[gnu::noinline]] visited_address_t visit_any_address(const visit_t& visit)
{
    const sampled_address_t& address = visit.address;
    if (address.executable_path == nullptr) {
        return look_up_jitted_code(visit);
    }
    if (is_kernel_path(address.executable_path)) {
        return look_up_kernel(visit);
    }
    return look_up_path(visit);
}

}

visited_address_t visit_address(const db::kernel_symbols_metadata_t& kernel_symbols,
                                image_map_t& image_map,
                                jitted_code_collector_t& collector,
                                std::uint64_t vm,
                                unique_thread_id_t thread,
                                std::int64_t sample_time,
                                const sampled_address_t& address,
                                profile::global_symbol_uid_allocator_t& uids)
{
    // A function of the image of the path visited last, the common case, without building
    // the visit (its kernel lookup and failures are look_up_symbol's).
    if (address.executable_path != nullptr && address.executable_path->id == image_map.last_path_id &&
        image_map.last_path_map != nullptr && !image_map.last_path_map->kernel()) {
        // Kernel maps are kept out of this shortcut because they need the search by address first.
        // A miss here is not final: the full visit repeats the lookup and then handles the unknown
        // function or the missing region.
        const function_record_map_t& map = *image_map.last_path_map;
        const symbol_lookup_t found = map.find_symbol_by_file_offset(address.relative_offset_or_address);
        visited_address_t visited;
        if (found.symbol != nullptr && visit_symbol(map, found, uids, visited)) {
            return visited;
        }
    }
    return visit_any_address({kernel_symbols, image_map, collector, vm, thread, sample_time, address, uids});
}

}
