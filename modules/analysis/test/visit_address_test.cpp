/*
 * Tests how a sampled address is turned into a key for an image, symbol and inlined part, together
 * with the package lookup and the uid allocator that resolution rests on. A hand-built fixture
 * writes symbol folders to a scratch directory, loads them and files them in an image index; a
 * visit then runs one sample through that index, the jitted code or the kernel symbols. Keys are
 * dense numbers that depend on the order of first use, so the order of visits in a test decides
 * the expected uids. Images and jitted code are added before the first visit, which builds the
 * image map and the collector.
 */
#include "analysis/images/android_package.hpp"
#include "analysis/images/function_record_map_contents.hpp"
#include "analysis/images/visit_address.hpp"

#include "metadata_folder_writer.hpp"

#include "core/assertion_failure.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace corvane::analysis::images {
namespace {

using profile::global_symbol_uid_t;

/// A capture's images built by hand, with the parts resolution needs beside them.
class resolver_t {
public:
    // Members are initialised in the order they are declared, so the code map, process model and
    // machine table exist before wrapper_ is built from them. Keep wrapper_ below those three when
    // moving members.
    resolver_t() : wrapper_(code_map, process_model, virtual_machines) {}

    /// Loads a folder of symbols as uid under image_name (and entry_name for an archive member).
    const function_record_map_t* add(std::uint64_t uid,
                                     const std::string& image_name,
                                     const std::string& entry_name,
                                     const std::vector<test::test_symbol_t>& symbols,
                                     const image_metadata_header_t& header = {})
    {
        // Each uid gets its own folder, so images that share an archive name or a file name do not
        // overwrite each other's metadata.
        const boost::filesystem::path dir = scratch_ / std::to_string(uid);
        test::write_metadata_folder(dir, symbols, header);
        std::shared_ptr<const function_record_map_t> map =
            load_function_record_map(image_instance_uid_t(uid), {dir, image_name, entry_name}, cancelled_);
        // This entry owns the map, while the indexes below hold bare pointers into it. A uid may
        // therefore be added once only: emplace keeps an existing entry, and the new map would die
        // on return with a pointer to it left in an index.
        images->function_record_maps.emplace(image_instance_uid_t(uid), map);
        images->next_free_uid = image_instance_uid_t(uid + 1);
        // The index is chosen by what identifies the image: uid 1 is the kernel, no entry name
        // means lookup by file name, a nonzero member offset means lookup by position in the
        // archive, and the rest are extracted files. A kernel module such as uid 3 lands among the
        // names and needs its mapping added by the test.
        if (uid == 1) {
            images->kernel_image_map = map.get();
        } else if (entry_name.empty()) {
            images->images_by_name.emplace(image_name, map.get());
        } else if (map->member_offset() != 0) {
            images->stored_archive_members[image_name].emplace(map->member_offset(), map.get());
        } else {
            images->extracted_archive_members.push_back(map.get());
        }
        return map.get();
    }

    /// Starts resolving: the image map and collector are made on first use.
    visited_address_t visit(const std::string& path, std::uint64_t address, std::uint64_t vm = 0, std::int64_t time = 0,
                            unique_thread_id_t thread = unique_thread_id_t(100))
    {
        // Made late so that a test can still change the images, such as single_archive or the
        // module mappings, after adding them and before the first visit.
        if (image_map == nullptr) {
            image_map = std::make_unique<image_map_t>(images);
            collector = std::make_unique<jitted_code_collector_t>(scratch_ / "report", 99, wrapper_);
        }
        // An empty path stays a null entry, which stands for a sample with no executable path at
        // all.
        const db::executable_path_t* entry = nullptr;
        if (!path.empty()) {
            // A path must keep its id over repeated visits, or the tests of cached paths would see
            // a new path each time. Ids are 10 plus the index in paths_: visiting liba, libb and
            // liba again gives 10, 11 and 10. Zero means not found yet, which no real id can
            // equal.
            std::uint64_t id = path == "<kernel>" ? 2 : 0;
            for (std::size_t i = 0; id == 0 && i < paths_.size(); ++i) {
                if (paths_[i] == path) {
                    id = 10 + i;
                }
            }
            if (id == 0) {
                paths_.push_back(path);
                id = 10 + paths_.size() - 1;
            }
            // The views and pointers handed out here refer to elements of the two deques, and
            // push_back on a deque leaves references to its elements valid. A vector would move
            // its strings as it grows. The kernel uses the literal instead, since its id of 2 has
            // no matching index in paths_.
            entries_.push_back({path == "<kernel>" ? std::string_view("<kernel>") : std::string_view(paths_[id - 10]),
                                executable_path_id_t(id), db::executable_path_name_offset(path)});
            entry = &entries_.back();
        }
        // The same allocator serves each visit of a resolver, so keys from different visits can be
        // compared.
        return visit_address(kernel_symbols, *image_map, *collector, vm, thread, time, {address, entry}, uids);
    }

    std::shared_ptr<const_image_map_t> images = std::make_shared<const_image_map_t>();
    db::kernel_symbols_metadata_t kernel_symbols;
    jitdump::jitted_code_map_t code_map;
    model::generic_process_model_t process_model;
    db::virtual_machine_metadata_map_t virtual_machines;
    profile::global_symbol_uid_allocator_t uids;
    std::unique_ptr<image_map_t> image_map;
    std::unique_ptr<jitted_code_collector_t> collector;

private:
    corvane::test::scratch_directory_t scratch_;
    cancellation_predicate_t cancelled_;
    jitted_code_map_wrapper_t wrapper_;
    std::deque<std::string> paths_;
    std::deque<db::executable_path_t> entries_;
};

/// The (image, symbol, inlined) triple a key stands for.
std::string triple_of(const resolver_t& r, global_symbol_uid_t key)
{
    // Searches the whole table by value because the allocator maps triples to uids and not back.
    // Keys from the kernel symbol table are kept in another table, so they end as "none", just
    // like the unknown key.
    for (const auto& [k, v] : r.uids.image_symbol_uids()) {
        if (v.uid == key) {
            return std::to_string(static_cast<std::uint64_t>(k.image_uid)) + "," +
                   std::to_string(static_cast<std::uint64_t>(k.symbol_uid)) + "," +
                   std::to_string(static_cast<std::uint64_t>(k.inlined_uid));
        }
    }
    return "none";
}

TEST(android_package, names_the_package_of_application_paths)
{
    resolver_t r;
    const image_map_t map(r.images);
    // The package is the directory name up to its dash, with or without a "~~" directory before
    // it. A file directly in /data/app has none, and below /data/local the tmp directory is
    // required. Doubled slashes and a missing leading slash make no difference, but /system/app is
    // not searched.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/data/app/com.example.app-XyZ12==/base.apk", "com.example.app"},
        {"/data/app/~~Abc==/com.example.app-Def==/lib/abi64/libfoo.so", "com.example.app"},
        {"/data/app/com.example.app/base.apk", "com.example.app"},
        {"/data/app/x.apk", ""},
        {"/data/user/0/com.example.app/code_cache/x.so", "com.example.app"},
        {"/data/user/0/", ""},
        {"/data/data/com.example.app/x.so", "com.example.app"},
        {"//data//data/com.example.app", "com.example.app"},
        {"/data/data", ""},
        {"/data/local/tmp/org.test.pkg/org.test.pkg", "org.test.pkg"},
        {"/data/local/org.test.pkg/other.pkg", ""},
        {"/data/local/tmp/x", ""},
        {"/system/app/com.example.app/base.apk", ""},
        {"data/app/com.example.app/y/base.apk", "com.example.app"},
    };
    for (const auto& [path, package] : cases) {
        EXPECT_EQ(android_package(map, path), package) << path;
    }
    // The name ends at the first dash, so a suffix with a dash of its own is dropped whole. A name
    // without a dot is not taken for a package.
    EXPECT_EQ(find_android_package(map, "com.example.app-Def-1==rest"), "com.example.app");
    EXPECT_EQ(find_android_package(map, "nodots"), "");
}

TEST(visit_address, finds_the_function_line_inline_and_frame_of_an_image_by_file_name)
{
    resolver_t r;
    // Addresses and file offsets differ on purpose: malloc lies at address 0x1000 but at file
    // offsets 0x1400 to 0x141f, and free follows at 0x1420 to 0x142f. A lookup by address instead
    // of file offset would miss both.
    r.add(3, "libc.so", "", {{0x1000, 0x20, "malloc", {}, 0x1400, 0x10}, {0x1020, 0x10, "free", {}, 0x1420}});

    const visited_address_t in_malloc = r.visit("/usr/lib/libc.so", 0x1404);
    EXPECT_TRUE(in_malloc.resolved);
    EXPECT_TRUE(in_malloc.known);
    // The offset counts from the start of the function: 0x1404 - 0x1400 = 4. That is before the
    // inlined part, so the triple ends in 0.
    EXPECT_EQ(in_malloc.offset, 4u);
    ASSERT_NE(in_malloc.frame_location, nullptr);
    EXPECT_EQ(in_malloc.frame_location->cfa.offset, 16);
    EXPECT_NE(in_malloc.frame_setup, nullptr);
    EXPECT_EQ(triple_of(r, in_malloc.key), "3,1,0");

    // Into the inlined part: the function's uid exists already, the inlined one is new.
    const visited_address_t inlined = r.visit("/usr/lib/libc.so", 0x1412);
    // The offset is still measured from malloc and not from the inlined part: 0x1412 - 0x1400 =
    // 0x12.
    EXPECT_EQ(inlined.offset, 0x12u);
    EXPECT_EQ(triple_of(r, inlined.key), "3,1,7");
    EXPECT_EQ(r.uids.image_symbol_uids().at(profile::make_image_symbol_key(image_instance_uid_t(3), symbol_uid_t(1),
                                                                            inlined_subroutine_uid_t(7)))
                  .inlined_into_uid,
              in_malloc.key);

    // Between the functions' file offsets and past them: the image-level key, offset in the image.
    const visited_address_t past = r.visit("/usr/lib/libc.so", 0x1430);
    // The first offset after free is 0x1420 + 0x10 = 0x1430. The image is found, hence known, but
    // no function covers the offset, hence not resolved.
    EXPECT_FALSE(past.resolved);
    EXPECT_TRUE(past.known);
    EXPECT_EQ(past.offset, 0x1430u);
    EXPECT_EQ(past.frame_location, nullptr);
    EXPECT_EQ(triple_of(r, past.key), "3,0,0");

    // Another path with the same file name uses the same map; a cached path resolves alike.
    EXPECT_EQ(r.visit("/other/libc.so", 0x1404).key, in_malloc.key);
    EXPECT_EQ(r.visit("/usr/lib/libc.so", 0x1404).key, in_malloc.key);
    // Three uids were given: malloc is 1, its inlined part 2 and the image-level key 3. The
    // repeated visits must not use up more.
    EXPECT_EQ(r.uids.next_uid(), 4u);
}

TEST(visit_address, alternating_paths_resolve_in_their_own_images)
{
    // Both images hold a function at the same file offsets: a visit must not take the image
    // of the path visited before it, whatever came between.
    resolver_t r;
    r.add(3, "liba.so", "", {{0x1000, 0x20, "a", {}, 0x1400}});
    r.add(4, "libb.so", "", {{0x5000, 0x40, "b", {}, 0x1400}});
    struct step_t {
        std::string path;
        std::uint64_t address;
        std::string triple;
        std::uint64_t offset;
    };
    const std::vector<step_t> steps{
        {"/x/liba.so", 0x1404, "3,1,0", 4},     {"/x/libb.so", 0x1404, "4,1,0", 4},
        {"/x/liba.so", 0x1410, "3,1,0", 0x10},  {"/x/liba.so", 0x1430, "3,0,0", 0x1430},
        {"/x/libb.so", 0x1430, "4,1,0", 0x30},  {"/x/nometa.so", 0x1404, "5,0,0", 0x1404},
        {"/x/liba.so", 0x1404, "3,1,0", 4},     {"", 0x1404, "none", 0x1404},
        {"/x/libb.so", 0x1404, "4,1,0", 4},     {"/y/liba.so", 0x1430, "3,0,0", 0x1430},
        {"/y/liba.so", 0x1400, "3,1,0", 0},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step_t& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.path);
        const visited_address_t visited = r.visit(s.path, s.address);
        EXPECT_EQ(triple_of(r, visited.key), s.triple);
        EXPECT_EQ(visited.offset, s.offset);
    }
    // Only four different triples occur in the steps, 3,1,0 and 4,1,0 and 3,0,0 and 5,0,0, so the
    // next uid is 5.
    EXPECT_EQ(r.uids.next_uid(), 5u);
}

TEST(visit_address, images_without_metadata_share_one_stand_in_per_file_name)
{
    resolver_t r;
    r.add(3, "libc.so", "", {{0x1000, 0x20, "malloc"}});
    const visited_address_t a = r.visit("/a/libfoo.so", 0x10);
    const visited_address_t b = r.visit("/b/libfoo.so", 0x20);
    const visited_address_t c = r.visit("/b/libbar.so", 0x20);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(triple_of(r, a.key), "4,0,0");
    EXPECT_EQ(triple_of(r, c.key), "5,0,0");
    EXPECT_FALSE(a.resolved);
    EXPECT_TRUE(a.known);
    EXPECT_EQ(b.offset, 0x20u);
    EXPECT_EQ(r.image_map->get_function_record_map(image_instance_uid_t(4))->image_name(), "libfoo.so");

    // A path ending in "/" has no file name: nothing to stand in, so no jitted code either is unknown.
    const visited_address_t unnamed = r.visit("/dir/", 0x30);
    EXPECT_FALSE(unnamed.known);
    EXPECT_EQ(unnamed.key, global_symbol_uid_t::unknown);
    EXPECT_EQ(unnamed.offset, 0x30u);
    EXPECT_FALSE(r.visit("", 0x40).known);
}

TEST(visit_address, finds_archive_members_stored_in_place_or_extracted)
{
    struct case_t {
        const char* path;
        std::uint64_t file_offset;
        bool single; // only com.example.app.apk holds members
        std::string triple;
        std::uint64_t offset;
    };
    const std::vector<case_t> cases{
        // Stored: the member at the greatest archive offset not above the file offset, if it covers it.
        {"/data/app/com.example.app-XyZ12==/base.apk", 0x1104, false, "3,1,0", 4},
        {"/data/app/com.example.app-XyZ12==/base.apk", 0x5104, false, "4,1,0", 4},
        {"/data/app/com.example.app-XyZ12==/base.apk", 0x1900, false, "none", 0x1900},
        {"/data/app/org.other-Q==/base.apk", 0x1104, false, "5,1,0", 4},
        {"/data/app/com.unknown-Q==/base.apk", 0x1104, false, "8,0,0", 0x1104},
        {"/data/app/com.unknown-Q==/base.apk", 0x1104, true, "3,1,0", 4},
        {"/sdcard/org.other.apk", 0x1104, false, "5,1,0", 4},
        // Extracted: a path ending in the entry name is taken; else one entry ending in /file name.
        {"/data/app/~~Abc==/com.example.app-Def==/lib/abi64/libfoo.so", 0x104, false, "6,1,0", 4},
        {"/data/app/~~Abc==/org.other-Def==/lib/abi64/libfoo.so", 0x104, false, "8,0,0", 0x104},
        {"/data/app/~~Abc==/com.example.app-Def==/lib/x86/libbar.so", 0x104, false, "8,0,0", 0x104},
        {"/data/app/com.example.app-Def==/lib/armeabi/libbar.so", 0x104, false, "7,1,0", 4},
        {"/data/app/com.unknown-Q==/lib/abi64/libfoo.so", 0x104, true, "6,1,0", 4},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.single ? " single" : ""));
        resolver_t r;
        image_metadata_header_t header;
        header.image_size = 0x800;
        header.member_offset = 0x1000;
        r.add(3, "com.example.app.apk", "lib/abi64/liba.so", {{0x100, 0x10, "a"}}, header);
        header.member_offset = 0x5000;
        r.add(4, "com.example.app.apk", "lib/abi64/libb.so", {{0x100, 0x10, "b"}}, header);
        if (!c.single) {
            header.member_offset = 0x1000;
            r.add(5, "org.other.apk", "lib/abi64/libc.so", {{0x100, 0x10, "c"}}, header);
        }
        // A zero offset makes add() file the next images as extracted members instead of stored
        // ones.
        header.member_offset = 0;
        r.add(6, "com.example.app.apk", "lib/abi64/libfoo.so", {{0x100, 0x10, "foo"}}, header);
        r.add(7, "com.example.app.apk", "lib/armeabi/libbar.so", {{0x100, 0x10, "bar"}}, header);
        r.images->single_archive = c.single;
        r.images->next_free_uid = image_instance_uid_t(8);
        // libbar.so has a second extracted candidate, for another ABI.
        if (!c.single) {
            r.add(9, "com.example.app.apk", "lib/x86_64/libbar.so", {{0x100, 0x10, "bar64"}}, header);
            r.images->next_free_uid = image_instance_uid_t(8);
        }
        const visited_address_t visited = r.visit(c.path, c.file_offset);
        EXPECT_EQ(triple_of(r, visited.key), c.triple);
        EXPECT_EQ(visited.offset, c.offset);
        // A second sample of the path goes through the cache to the same answer.
        EXPECT_EQ(r.visit(c.path, c.file_offset).key, visited.key);
    }
}

TEST(visit_address, kernel_addresses_resolve_in_modules_the_kernel_image_or_the_symbol_table)
{
    resolver_t r;
    image_metadata_header_t kernel_header;
    kernel_header.kernel = true;
    // Kernel samples carry addresses, not file offsets, so this function is found through
    // 0xffff0000'00001000 and its file offset plays no part.
    r.add(1, "vmlinux", "", {{0xffff0000'00001000, 0x100, "schedule", {}, 0x1000}}, kernel_header);
    // A relocatable module: its addresses start at 0, its file offsets do not.
    r.add(3, "m.ko", "", {{0x0, 0x40, "m_open", {}, 0x400}, {0x40, 0x40, "m_read", {}, 0x440}}, kernel_header);
    // Places the module in kernel memory. A sample at 0xffff8000'00000044 is 0x44 past the start
    // of the mapping, which is 4 into m_read at 0x40, the second symbol. Searching by file offset
    // would find nothing there, as those begin at 0x400.
    r.images->kernel_module_mappings[0][0xffff8000'00000000] = {image_instance_uid_t(3), 0xffff8000'00000000};
    r.kernel_symbols.insert_group(0, {{"", "ksym_only", 0xffff9000'00000000, 't'}});

    EXPECT_EQ(triple_of(r, r.visit("<kernel>", 0xffff8000'00000044).key), "3,2,0");
    EXPECT_EQ(r.visit("<kernel>", 0xffff8000'00000044).offset, 4u);
    EXPECT_EQ(triple_of(r, r.visit("<kernel>", 0xffff0000'00001010).key), "1,1,0");
    // Past the module's address range: the kernel image, then the kernel symbol table.
    const visited_address_t table = r.visit("<kernel>", 0xffff9000'00000010);
    EXPECT_TRUE(table.resolved);
    EXPECT_EQ(table.offset, 0x10u);
    // A hit in the symbol table is keyed by machine and symbol address, so its uid is in the
    // kernel table and has no image triple.
    EXPECT_EQ(r.uids.kernel_symbol_uids().at(profile::make_kernel_symbol_key(0, 0xffff9000'00000000)), table.key);
    EXPECT_EQ(table.frame_setup, nullptr);
    // 16384 bytes past a kernel symbol is no longer inside it.
    const visited_address_t far = r.visit("<kernel>", 0xffff9000'00004000);
    EXPECT_FALSE(far.resolved);
    EXPECT_EQ(triple_of(r, far.key), "1,0,0");
    EXPECT_TRUE(r.visit("<kernel>", 0xffff9000'00003fff).resolved);
}

TEST(visit_address, a_capture_without_kernel_metadata_gets_one_kernel_map)
{
    resolver_t r;
    // With no kernel image added, the visit makes one under the fixed kernel uid 1. Both addresses
    // then share its image-level key, and a second visit must not make a second map.
    const visited_address_t first = r.visit("<kernel>", 0xffff0000'00001000);
    EXPECT_FALSE(first.resolved);
    EXPECT_TRUE(first.known);
    EXPECT_EQ(triple_of(r, first.key), "1,0,0");
    ASSERT_NE(r.image_map->kernel_image_map, nullptr);
    EXPECT_EQ(r.image_map->get_function_record_map(image_instance_uid_t::kernel)->image_name(), "kernel");
    EXPECT_EQ(r.visit("<kernel>", 0xffff0000'00002000).key, first.key);
    EXPECT_EQ(r.image_map->owned_maps().size(), 1u);
}

TEST(visit_address, a_function_without_a_region_at_the_offset_is_a_broken_invariant)
{
    resolver_t r;
    // Image processing never writes such a function; the map is made by hand.
    function_record_map_parts_t parts;
    parts.uid = image_instance_uid_t(3);
    parts.location = {"/db/image-metadata/libx.so", "libx.so", ""};
    function_record_map_contents_t contents(std::move(parts));
    image_symbol_t symbol;
    symbol.address = 0x1000;
    symbol.file_offset = 0x1000;
    symbol.size = 0x20;
    symbol.names = {"broken", "broken"};
    // The empty second argument is the broken part: the symbol claims 0x20 bytes but has no region
    // to cover them.
    contents.add_symbol(symbol, {});
    auto map = std::make_shared<const function_record_map_t>(contents.finish());
    r.images->images_by_name.emplace("libx.so", map.get());
    // The name index holds a bare pointer, so the map is also stored here, as add() does.
    r.images->function_record_maps.emplace(image_instance_uid_t(3), map);
    // Caught by hand because the whole message is compared, not just the type. The position in it
    // is 0x1004 - 0x1000 = 4, and size=32 is the 0x20 set above.
    try {
        r.visit("/lib/libx.so", 0x1004);
        FAIL() << "no failure";
    } catch (const assertion_failure_t& e) {
        const std::string text = e.what();
        EXPECT_EQ(text, "{ executable_path=/lib/libx.so, relative_offset_or_address=0x1004 } = { metadata_dir="
                        "/db/image-metadata/libx.so, image_name=libx.so, entry_name= } : { file_offset=0x00001000, address=0x0000000000001000, "
                                   "size=32, stack_frame_size=0, names={ name=broken, unmangled_name=broken }, aliases=[], "
                                   "source_line_mapping={} }, but pos = 4 has no reg");
    }
}

/// Jitted code of process 42 (thread 100) on machine 0, whose clock base lies 500 ns after its
/// capture start: jitdump time = sample time - 500.
void add_jitted_code(resolver_t& r)
{
    // Thread 100 is the default thread of visit(), so samples fall in process 42 unless a test
    // says otherwise. The process with pid 0 is there for the case where a thread has a process
    // but no jitted code can be looked up for it.
    r.process_model.add_process(unique_process_id_t(1), 0, 42, "node");
    r.process_model.add_thread(unique_process_id_t(1), unique_thread_id_t(100), 42, false, false, false, "node", 0,
                               model::generic_process_model_t::alive_at_end);
    r.process_model.add_process(unique_process_id_t(2), 0, 0, "idle");
    r.process_model.add_thread(unique_process_id_t(2), unique_thread_id_t(200), 0, false, true, false, "idle", 0,
                               model::generic_process_model_t::alive_at_end);
    r.virtual_machines[0] = {0, 1000, 500, 0, 0, false, 0};
    jitdump::jitted_code_record_t first;
    first.name = "js:first";
    // In sample time this load happens at 1000 + 500 = 1500, and the reload below at 3500. A
    // sample at 2500 therefore still hits the first code, and one at 4000 hits the second.
    first.timestamp = 1000;
    first.code_addr = 0x7000;
    first.code_size = 0x100;
    first.code_index = 1;
    first.pid = 42;
    first.elf_mach = 62;
    // The entries are out of order on purpose, by address and, at 0x7000, by discriminator too, so
    // that the sorting of the collected records can be checked.
    first.debug_info = jitdump::jitted_debug_info_t{0x7000, {{0x7010, 3, 0, "a.js"}, {0x7000, 2, 1, "a.js"}, {0x7000, 2, 0, "a.js"}}};
    r.code_map.insert_load(42, first);
    // The reload keeps the address and the pid, so time alone separates the two. The smaller size
    // and the missing debug info show which record a result came from.
    jitdump::jitted_code_record_t again = first;
    again.name = "js:again";
    again.timestamp = 3000;
    again.code_size = 0x80;
    again.code_index = 2;
    again.debug_info.reset();
    r.code_map.insert_load(42, again);
    // Comes after the last load, so that the index covers both records.
    r.code_map.build_lookup_index();
}

TEST(visit_address, jitted_code_gets_one_record_per_piece_of_code_hit)
{
    resolver_t r;
    add_jitted_code(r);
    // Sample time 2000 is jitdump time 1500, after the first load at 1000 and before the reload at
    // 3000. Jitted code is keyed under image uid 2, with one symbol uid for each record hit.
    const visited_address_t hit = r.visit("", 0x7010, 0, 2000);
    EXPECT_TRUE(hit.resolved);
    EXPECT_TRUE(hit.known);
    EXPECT_EQ(hit.offset, 0x10u);
    EXPECT_EQ(triple_of(r, hit.key), "2,1,0");
    EXPECT_EQ(r.visit("", 0x7020, 0, 2500).key, hit.key);
    // Loaded again at the same address later: another record, another symbol.
    const visited_address_t later = r.visit("", 0x7004, 0, 4000);
    EXPECT_EQ(triple_of(r, later.key), "2,2,0");
    // An image path without an image falls back to jitted code only when no stand-in can be made.
    EXPECT_EQ(triple_of(r, r.visit("/tmp/", 0x7004, 0, 4000).key), "2,2,0");

    const std::vector<jitted_symbol_record_t> records = take_sorted_jitted_records(*r.collector);
    // Four visits hit two pieces of code, so there are two records and not four.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].symbol_uid, 1u);
    EXPECT_EQ(records[0].name, "js:first");
    EXPECT_EQ(records[0].synthetic_address, 0u);
    EXPECT_EQ(records[0].load_timestamp, 1000u);
    EXPECT_EQ(records[0].elf_mach, 62u);
    ASSERT_TRUE(records[0].debug_info.has_value());
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
    for (const auto& e : records[0].debug_info->entries) {
        entries.emplace_back(e.address, e.discriminator);
    }
    EXPECT_EQ(entries, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0x7000, 0}, {0x7000, 1}, {0x7010, 0}}));
    EXPECT_EQ(records[1].symbol_uid, 2u);
    // Records are laid end to end in a made-up address range: the first takes 0 to 0xff, its code
    // size being 0x100, and the second starts right after it.
    EXPECT_EQ(records[1].synthetic_address, 0x100u);
    EXPECT_FALSE(records[1].debug_info.has_value());
    // Taking the records empties the collector, so a second call has nothing to return.
    EXPECT_TRUE(take_sorted_jitted_records(*r.collector).empty());
}

TEST(visit_address, samples_outside_jitted_code_are_unknown_frames)
{
    struct case_t {
        const char* name;
        unique_thread_id_t thread;
        std::uint64_t vm;
        std::int64_t time;
        std::uint64_t address;
    };
    // Each case changes one thing about a sample that would otherwise hit. Time 1400 is jitdump
    // time 900, before the load at 1000, and 0x7100 is the first address past the 0x100 bytes at
    // 0x7000. Thread 300 and machine 1 were not added.
    const std::vector<case_t> cases{
        {"before the first load", unique_thread_id_t(100), 0, 1400, 0x7010},
        {"outside the code", unique_thread_id_t(100), 0, 2000, 0x7100},
        {"thread without a process", unique_thread_id_t(300), 0, 2000, 0x7010},
        {"process with pid 0", unique_thread_id_t(200), 0, 2000, 0x7010},
        {"machine without a time frame", unique_thread_id_t(100), 1, 2000, 0x7010},
        // Before the machine's clock base: no jitted code, and no failure.
        {"before the clock base", unique_thread_id_t(100), 0, 100, 0x7010},
        {"before the capture start", unique_thread_id_t(100), 0, -1, 0x7010},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        resolver_t r;
        add_jitted_code(r);
        const visited_address_t visited = r.visit("", c.address, c.vm, c.time, c.thread);
        EXPECT_FALSE(visited.known);
        EXPECT_FALSE(visited.resolved);
        // With no function or image to count from, the offset is the sampled address itself. A
        // miss must not leave a record behind either.
        EXPECT_EQ(visited.offset, c.address);
        EXPECT_EQ(visited.key, global_symbol_uid_t::unknown);
        EXPECT_TRUE(take_sorted_jitted_records(*r.collector).empty());
    }
}

TEST(global_symbol_uid_allocator, gives_dense_uids_in_order_of_first_use_with_the_function_first)
{
    profile::global_symbol_uid_allocator_t uids;
    const auto image = image_instance_uid_t(3);
    // Asking for an inlined part first still gives the function its uid before it: the function
    // takes 1 and the inlined part 2. That way the inlined entry can name the function it belongs
    // to.
    EXPECT_EQ(uids.image_symbol_uid(image, symbol_uid_t(5), inlined_subroutine_uid_t(9)), global_symbol_uid_t{2});
    EXPECT_EQ(uids.image_symbol_uid(image, symbol_uid_t(5), inlined_subroutine_uid_t::unknown_name), global_symbol_uid_t{1});
    EXPECT_EQ(uids.image_symbol_uid(image, symbol_uid_t(5), inlined_subroutine_uid_t(8)), global_symbol_uid_t{3});
    EXPECT_EQ(uids.kernel_symbol_uid(1, {"schedule", 0, 8, 0xffff1000, 't'}), global_symbol_uid_t{4});
    // Kernel symbols are told apart by machine and address and not by name, so the alias shares
    // uid 4, while the same address on machine 2 gets its own.
    EXPECT_EQ(uids.kernel_symbol_uid(1, {"alias", 0, 5, 0xffff1000, 't'}), global_symbol_uid_t{4});
    EXPECT_EQ(uids.kernel_symbol_uid(2, {"schedule", 0, 8, 0xffff1000, 't'}), global_symbol_uid_t{5});
    EXPECT_EQ(uids.image_symbol_uid(image, symbol_uid_t(5), inlined_subroutine_uid_t(9)), global_symbol_uid_t{2});
    EXPECT_EQ(uids.next_uid(), 6u);

    // Functions keep their uids however large their image's uid or their own.
    const auto unknown = inlined_subroutine_uid_t::unknown_name;
    // Uids this large could not index a plain table, so they must be handled without allocating up
    // to them. The second pass checks that each one is found again instead of being given a new
    // uid.
    const auto far_image = image_instance_uid_t(std::uint64_t{1} << 40);
    const auto far_symbol = symbol_uid_t(std::uint64_t{1} << 40);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(uids.image_symbol_uid(far_image, symbol_uid_t(1), unknown), global_symbol_uid_t{6});
        EXPECT_EQ(uids.image_symbol_uid(image, far_symbol, unknown), global_symbol_uid_t{7});
        EXPECT_EQ(uids.image_symbol_uid(image, symbol_uid_t(6), unknown), global_symbol_uid_t{8});
        EXPECT_EQ(uids.image_symbol_uid(image, symbol_uid_t(5), unknown), global_symbol_uid_t{1});
        EXPECT_EQ(uids.image_symbol_uid(image_instance_uid_t(4), symbol_uid_t(5), unknown), global_symbol_uid_t{9});
    }
    EXPECT_EQ(uids.next_uid(), 10u);
    // Nine uids were given, but two belong to kernel symbols, which leaves seven in the image
    // table.
    EXPECT_EQ(uids.image_symbol_uids().size(), 7u);

    const auto& inlined = uids.image_symbol_uids().at(profile::make_image_symbol_key(image, symbol_uid_t(5), inlined_subroutine_uid_t(8)));
    EXPECT_EQ(inlined.inlined_into_uid, global_symbol_uid_t{1});
    EXPECT_EQ(uids.image_symbol_uids()
                  .at(profile::make_image_symbol_key(image, symbol_uid_t(5), inlined_subroutine_uid_t::unknown_name))
                  .inlined_into_uid,
              global_symbol_uid_t::unknown);
}

TEST(global_symbol_uid_allocator, keeps_uids_while_images_alternate_and_their_tables_grow)
{
    // Each image's table of function uids grows as larger symbol uids come; the uids given
    // before must be found again whichever image was asked about last.
    profile::global_symbol_uid_allocator_t uids;
    const auto unknown = inlined_subroutine_uid_t::unknown_name;
    const auto a = image_instance_uid_t(3);
    const auto b = image_instance_uid_t(70);
    struct step_t {
        image_instance_uid_t image;
        std::uint64_t symbol;
        std::uint64_t uid;
    };
    // Uids are numbered by first appearance, and the jumps to 5000 and 90000 force growth between
    // repeats. Image 2 comes last although its uid is the smallest, so images need not arrive in
    // order.
    const std::vector<step_t> steps = {
        {a, 1, 1},     {a, 1, 1},     {a, 5000, 2}, {a, 1, 1},  {b, 1, 3},
        {a, 5000, 2},  {b, 90000, 4}, {a, 2, 5},    {b, 1, 3},  {a, 1, 1},
        {b, 90000, 4}, {image_instance_uid_t(2), 1, 6}, {a, 5000, 2}, {b, 2, 7}, {a, 2, 5},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step_t& s = steps[i];
        EXPECT_EQ(uids.image_symbol_uid(s.image, symbol_uid_t(s.symbol), unknown), global_symbol_uid_t{s.uid}) << "step " << i;
    }
    // An inlined subroutine of the last image is not taken for its function.
    EXPECT_EQ(uids.image_symbol_uid(a, symbol_uid_t(2), inlined_subroutine_uid_t(1)), global_symbol_uid_t{8});
    EXPECT_EQ(uids.image_symbol_uid(a, symbol_uid_t(2), unknown), global_symbol_uid_t{5});
    EXPECT_EQ(uids.next_uid(), 9u);
    EXPECT_EQ(uids.image_symbol_uids().size(), 8u);
}

TEST(global_symbol_uid_allocator, hashes_tuples_by_folding_from_the_last_element)
{
    // combine(s, h) = s ^ (h + 0x9E3779B9 + (s << 6) + (s >> 2)), worked out by hand.
    const std::uint64_t c = 0x9E3779B9;
    const auto combine = [c](std::uint64_t s, std::uint64_t h) { return s ^ (h + c + (s << 6) + (s >> 2)); };
    // Two zero elements fold as combine(0, 0) = c and then combine(0, c) = c + c. The sum needs
    // more than 32 bits, so the hash has to be computed in 64.
    EXPECT_EQ(profile::make_kernel_symbol_key(0, 0).hash, 2 * c);
    // The last element is folded first, onto a hash of 0. The shifts of 0x40 give 0x1000 and 0x10,
    // and those of 1 in the next step give 0x40 and 0.
    const std::uint64_t inner = 0x40 ^ (c + (0x40 << 6) + (0x40 >> 2));
    EXPECT_EQ(profile::make_kernel_symbol_key(1, 0x40).hash, 1 ^ (inner + c + (1 << 6) + 0));
    EXPECT_EQ(profile::make_image_symbol_key(image_instance_uid_t(3), symbol_uid_t(4), inlined_subroutine_uid_t(5)).hash,
              combine(3, combine(4, combine(5, 0))));
}

}
}
