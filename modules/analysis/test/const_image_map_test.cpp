/*
 * Checks how image metadata folders on disk become a const image map: which folders are found and
 * in what order, which uids they get, and where kernel modules are placed from kallsyms rows. Most
 * tests write folders into a scratch capture, fill a kernel symbol table by machine, load the map,
 * then compare its indexes with plain literals. Sort order drives much of what is expected, since
 * uids are handed out in it and the first image wins a conflict. A log sink is declared before the
 * load wherever a test expects a message about an image being left out or not placed.
 */
#include "analysis/images/build_const_image_map.hpp"
#include "analysis/images/load_const_image_map.hpp"

#include "metadata_folder_writer.hpp"

#include "core/assertion_failure.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

namespace fs = boost::filesystem;
using test::test_symbol_t;
using test::write_metadata_folder;

/// A capture folder whose db/image-metadata holds the given folders.
class capture_t {
public:
    fs::path metadata_root() const { return scratch_ / "db" / "image-metadata"; }

    // The relative path may have several components: the first becomes the image name and the rest
    // the entry name, so "app.apk/lib/a.so" describes a member of app.apk.
    void add(const std::string& relative, const std::vector<test_symbol_t>& symbols, const image_metadata_header_t& header = {})
    {
        write_metadata_folder(metadata_root() / relative, symbols, header);
    }

    // Builds a new map on each call, with a predicate that is never cancelled, so a null result
    // cannot be blamed on cancellation. Some images read their records only at the first lookup,
    // so keep the capture in scope for as long as the map is used.
    std::shared_ptr<const const_image_map_t> load(const db::kernel_symbols_metadata_t& kernel_symbols = {}) const
    {
        const db_generation_result_t result{capture_directory_t(scratch_.path())};
        const db::kernel_symbol_name_index_t index = kernel_symbols.build_name_index();
        cancellation_predicate_t cancelled;
        return load_const_image_map(result, index, cancelled);
    }

    const corvane::test::scratch_directory_t& scratch() const { return scratch_; }

private:
    corvane::test::scratch_directory_t scratch_;
};

// An empty module stands for the kernel itself. The default letter 't' marks a code symbol, which
// can take part in matching.
db::kernel_symbol_t ksym(std::string module, std::string name, std::uint64_t address, char type = 't')
{
    return {std::move(module), std::move(name), address, type};
}

/// Per machine: start -> (uid, delta).
using mappings_t = std::map<std::uint64_t, std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>;

// Flattens the mappings to plain integers so that a test can compare all machines at once. The
// delta is the kallsyms address minus the symbol's address in the image: 0xa010 for a symbol at
// 0x10 gives 0xa000.
mappings_t mappings_of(const const_image_map_t& map)
{
    mappings_t result;
    for (const auto& [vm, starts] : map.kernel_module_mappings) {
        for (const auto& [start, mapping] : starts) {
            // The outer key is created only here, so a machine with no mappings does not show up
            // in the result.
            result[vm][start] = {static_cast<std::uint64_t>(mapping.uid), mapping.delta};
        }
    }
    return result;
}

TEST(const_image_map, finds_metadata_folders_in_path_component_order)
{
    capture_t capture;
    // "nested/inner" lies within a folder that holds metadata itself. Only "nested" is expected,
    // as the search does not descend further once it has found metadata.
    for (const char* folder : {"app.apk/lib-x/y.so", "a.so-1", "app.apk/lib/x.so", "a.so", "nested", "nested/inner"}) {
        capture.add(folder, {});
    }
    // From here on come entries that must yield nothing: directories without metadata, a stray
    // file, and symlinks to a real metadata folder both at the top level and deeper down.
    fs::create_directories(capture.metadata_root() / "empty" / "deeper");
    capture.scratch().write("db/image-metadata/stray.txt", "not a folder");
    fs::create_directory_symlink(capture.metadata_root() / "a.so", capture.metadata_root() / "link");
    fs::create_directory_symlink(capture.metadata_root() / "a.so", capture.metadata_root() / "app.apk" / "lib" / "linked");

    std::vector<image_metadata_location_t> locations;
    // Directory iteration has no specified order, so the locations must be sorted before they are
    // compared. Each search starts with the top-level name as image name and an empty entry path,
    // which grows on the way down.
    for (const fs::directory_entry& entry : fs::directory_iterator(capture.metadata_root())) {
        find_image_metadata_dirs(locations, entry.path(), entry.path().filename().string(), {});
    }
    // Compared by component, "lib" sorts before "lib-x", so app.apk/lib/x.so precedes
    // app.apk/lib-x/y.so. Plain text order would swap them.
    sort_image_metadata_locations(locations);

    std::vector<std::string> found;
    for (const image_metadata_location_t& location : locations) {
        found.push_back(fs::relative(location.metadata_dir, capture.metadata_root()).string() + " " + location.image_name +
                        " [" + location.entry_name + "]");
    }
    // Ordered by whole path text, a.so-1 would come before a.so ('-' is below '/').
    EXPECT_EQ(found, (std::vector<std::string>{"a.so a.so []", "a.so-1 a.so-1 []", "app.apk/lib/x.so app.apk [lib/x.so]",
                                               "app.apk/lib-x/y.so app.apk [lib-x/y.so]", "nested nested []"}));
}

TEST(const_image_map, gives_uids_in_sorted_order_and_the_kernel_uid_one)
{
    capture_t capture;
    capture.add("vmlinux", {{0x1000, 0x40, "start_kernel"}, {0x2000, 0x40, "schedule"}});
    capture.add("a.ko", {{0x0, 0x20, "a_init"}});
    capture.add("libc.so", {{0x100, 0x10, "malloc"}});
    capture.add("x.ko", {{0x0, 0x20, "x_probe"}});
    capture.add("z.so", {{0x100, 0x10, "z"}});

    db::kernel_symbols_metadata_t kernel_symbols;
    // Both kernel rows give the same delta: 0xffff000000001000 - 0x1000 and 0xffff000000002000 -
    // 0x2000 are 0xffff000000000000. The mapping starts at the lower of the two addresses.
    kernel_symbols.insert_group(0, {ksym("", "start_kernel", 0xffff0000'00001000), ksym("", "schedule", 0xffff0000'00002000),
                                    ksym("x", "not_in_x", 0xffff1000)});
    const auto map = capture.load(kernel_symbols);
    ASSERT_NE(map, nullptr);

    // Sorted: a.ko 3, libc.so 4, vmlinux 1, x.ko 5 (dropped: none of its names match), z.so 6.
    std::map<std::uint64_t, std::string> uids;
    for (const auto& [uid, frm] : map->function_record_maps) {
        uids[static_cast<std::uint64_t>(uid)] = frm->image_name();
    }
    EXPECT_EQ(uids, (std::map<std::uint64_t, std::string>{{1, "vmlinux"}, {3, "a.ko"}, {4, "libc.so"}, {6, "z.so"}}));
    // The uid of the dropped x.ko is not reused: 5 stays a gap, and the next free uid follows
    // z.so's 6.
    EXPECT_EQ(map->next_free_uid, image_instance_uid_t(7));
    ASSERT_NE(map->kernel_image_map, nullptr);
    EXPECT_EQ(map->kernel_image_map->image_name(), "vmlinux");
    EXPECT_EQ((*map)[image_instance_uid_t::kernel], map->kernel_image_map);
    // Looking up the uid of a dropped image gives null rather than failing.
    EXPECT_EQ((*map)[image_instance_uid_t(5)], nullptr);
    EXPECT_EQ(mappings_of(*map), (mappings_t{{0, {{0xffff0000'00001000, {1, 0xffff0000'00000000}}}}}));

    // a.ko has no kallsyms: loaded without a mapping, found by file and by module name.
    ASSERT_EQ(map->images_by_name.count("a.ko"), 1u);
    // The module name is the file name without ".ko", and both indexes lead to the same record
    // map.
    EXPECT_EQ(map->kernel_modules_by_name.at("a"), map->images_by_name.at("a.ko"));
    EXPECT_EQ(map->images_by_name.count("x.ko"), 0u);
    EXPECT_EQ(map->kernel_modules_by_name.size(), 1u);
    EXPECT_FALSE(map->single_archive);

    // Kallsyms matching read the kernel's records; the other images wait for their first lookup.
    EXPECT_TRUE(map->kernel_image_map->records_loaded());
    const function_record_map_t& libc = *map->images_by_name.at("libc.so");
    EXPECT_FALSE(libc.records_loaded());
    EXPECT_FALSE(map->images_by_name.at("a.ko")->records_loaded());
    // The offset 0x108 falls inside malloc, which covers 0x10 bytes from 0x100. This lookup loads
    // the records of libc.so alone.
    EXPECT_EQ(libc.find_symbol_by_file_offset(0x108).symbol->names.name, "malloc");
    EXPECT_TRUE(libc.records_loaded());
    EXPECT_FALSE(map->images_by_name.at("z.so")->records_loaded());
}

TEST(const_image_map, a_kernel_without_matching_kallsyms_is_left_out_but_one_without_kallsyms_is_kept)
{
    const std::vector<test_symbol_t> symbols{{0x1000, 0x40, "start_kernel"}};
    {
        capture_t capture;
        capture.add("vmlinux", symbols);
        db::kernel_symbols_metadata_t kernel_symbols;
        // The kernel has a row here, but its name is not in the image, so no delta can be derived
        // and the image is dropped.
        kernel_symbols.insert_group(0, {ksym("", "other", 0xffff1000)});
        corvane::test::recording_log_sink_t log;
        const auto map = capture.load(kernel_symbols);
        EXPECT_EQ(map->kernel_image_map, nullptr);
        EXPECT_TRUE(map->function_record_maps.empty());
        EXPECT_TRUE(log.contains(logging::log_level_t::debug, "Could not create kernel module mapping for vmlinux"));
    }
    {
        capture_t capture;
        capture.add("vmlinux", symbols);
        db::kernel_symbols_metadata_t kernel_symbols;
        // The only row belongs to another module. The kernel thus has nothing to contradict it and
        // is kept, though without a mapping.
        kernel_symbols.insert_group(0, {ksym("ext4", "ext4_fill_super", 0xffff1000)});
        const auto map = capture.load(kernel_symbols);
        ASSERT_NE(map->kernel_image_map, nullptr);
        EXPECT_TRUE(map->kernel_module_mappings.empty());
        // The kernel's uid is fixed, so loading it alone uses up none of the free ones.
        EXPECT_EQ(map->next_free_uid, image_instance_uid_t::first_free_uid);
    }
}

TEST(const_image_map, places_a_module_per_machine_with_unambiguous_names_only)
{
    capture_t capture;
    // s is defined twice (a static function of two files): it never places the module.
    capture.add("m.ko", {{0x10, 0x10, "m_open", {"m_open_alias"}}, {0x20, 0x10, "s"}, {0x30, 0x10, "s"}, {0x40, 0x10, "m_read"}});
    // In machine 0, the alias gives 0xa010 - 0x10 and m_read gives 0xa040 - 0x40, both 0xa000.
    // Were the ambiguous s used, its address 0x1 would spoil both the delta and the start.
    db::kernel_symbols_metadata_t kernel_symbols;
    // Machine 0: consistent, the start is the lowest matched address.
    kernel_symbols.insert_group(0, {ksym("m", "m_open_alias", 0xa010), ksym("m", "m_read", 0xa040, 'T'),
                                    ksym("m", "s", 0x1, 'w'), ksym("m", "m_open", 0xa010, 'W')});
    // Machine 1: another delta; absolute symbols are ignored even when they disagree.
    kernel_symbols.insert_group(1, {ksym("m", "m_read", 0xb040), ksym("m", "m_open", 0x5, 'A'), ksym("m", "m_read", 0x7, 'a')});
    // Machines 2 and 3: m_read disagrees with m_open, so neither gets a mapping.
    kernel_symbols.insert_group(2, {ksym("m", "m_open", 0xc010), ksym("m", "m_read", 0xd040)});
    // The two rows of machine 2 in reverse order. m_read gives 0xd040 - 0x40 = 0xd000 (53248) and
    // m_open gives 0xc010 - 0x10 = 0xc000 (49152).
    kernel_symbols.insert_group(3, {ksym("m", "m_read", 0xd040), ksym("m", "m_open", 0xc010)});

    corvane::test::recording_log_sink_t log;
    const auto map = capture.load(kernel_symbols);
    // Machine 1 starts at 0xb040, not at m_open's address, because its only usable row is m_read.
    // The module stays in the map although two other machines could not place it.
    EXPECT_EQ(mappings_of(*map), (mappings_t{{0, {{0xa010, {3, 0xa000}}}}, {1, {{0xb040, {3, 0xb000}}}}}));
    // Whichever order the table lists them in, the record names the lower symbol with its delta last.
    const std::string inconsistent = "Found inconsistent kallsyms mappings for { module=m, symbol=m_open, "
                                     "start_address=0xc010, type=t } @ 53248 vs 49152";
    const std::vector<std::string> messages = log.messages();
    // One message each for machines 2 and 3, with identical text despite the different row order.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), inconsistent), 2) << ::testing::PrintToString(messages);
}

TEST(const_image_map, a_kallsyms_letter_other_than_code_or_absolute_is_a_broken_invariant)
{
    capture_t capture;
    capture.add("m.ko", {{0x10, 0x10, "m_open"}});
    db::kernel_symbols_metadata_t kernel_symbols;
    // The name m_data is not in m.ko, so the letter is checked even for a row that could not
    // match.
    kernel_symbols.insert_group(0, {ksym("m", "m_data", 0xa000, 'D')});
    try {
        capture.load(kernel_symbols);
        // Reached only when the load returns without throwing.
        FAIL() << "no failure";
    } catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "Unexpected kallsyms_entry_type_t");
    }
}

TEST(const_image_map, a_second_kernel_folder_is_left_out_with_a_warning)
{
    capture_t capture;
    capture.add("kernel", {{0x1000, 0x40, "start_kernel"}});
    capture.add("vmlinux", {{0x1000, 0x40, "start_kernel"}});
    capture.add("libc.so", {{0x100, 0x10, "malloc"}});
    corvane::test::recording_log_sink_t log;
    const auto map = capture.load();
    ASSERT_NE(map->kernel_image_map, nullptr);
    // Both folders count as kernel images, and "kernel" sorts before "vmlinux", so it is the one
    // kept.
    EXPECT_EQ(map->kernel_image_map->image_name(), "kernel");
    EXPECT_EQ(map->function_record_maps.size(), 2u);
    EXPECT_EQ(map->images_by_name.count("vmlinux"), 0u);
    EXPECT_EQ(map->images_by_name.at("libc.so")->uid(), image_instance_uid_t(3));
    EXPECT_TRUE(log.contains(logging::log_level_t::warning,
                             "Image metadata of vmlinux is left out: a kernel image was loaded already (inserted)"));
}

TEST(const_image_map, two_images_at_one_start_keep_the_first_and_the_second_its_other_machines)
{
    capture_t capture;
    capture.add("a.ko", {{0x10, 0x10, "a_open"}});
    capture.add("b.ko", {{0x10, 0x10, "b_open"}});
    db::kernel_symbols_metadata_t kernel_symbols;
    // Both modules derive the delta 0xa000 and claim the start 0xa010 in machine 0. a.ko sorts
    // first and gets it; b.ko is still placed in machine 1, so it remains in the map.
    kernel_symbols.insert_group(0, {ksym("a", "a_open", 0xa010), ksym("b", "b_open", 0xa010)});
    kernel_symbols.insert_group(1, {ksym("b", "b_open", 0xb010)});
    corvane::test::recording_log_sink_t log;
    const auto map = capture.load(kernel_symbols);
    EXPECT_EQ(mappings_of(*map), (mappings_t{{0, {{0xa010, {3, 0xa000}}}}, {1, {{0xb010, {4, 0xb000}}}}}));
    EXPECT_EQ(map->function_record_maps.size(), 2u);
    EXPECT_TRUE(log.contains(logging::log_level_t::warning,
                             "Failed to add kernel module mapping entry for b.ko in 0 @ 0x000000000000a010 as already "
                             "mapped to 3, not 4; the image is not placed in that machine"));
}

TEST(const_image_map, indexes_archive_members_by_archive_and_offset)
{
    // A non-zero member offset means the image is stored in the archive and is indexed by that
    // offset. Zero puts it in the extracted list instead.
    struct case_t {
        std::vector<std::pair<std::string, std::uint64_t>> members; // folder, member offset
        std::map<std::string, std::vector<std::uint64_t>> stored;
        std::vector<std::string> extracted;
        bool single_archive;
    };
    const std::vector<case_t> cases{
        {{{"app.apk/lib/a.so", 0x1000}, {"app.apk/lib/b.so", 0x5000}, {"app.apk/lib/c.so", 0}, {"other.apk/lib/d.so", 0x1000}},
         {{"app.apk", {0x1000, 0x5000}}, {"other.apk", {0x1000}}},
         {"lib/c.so"},
         false},
        {{{"app.apk/lib/a.so", 0x1000}, {"app.apk/lib/x/c.so", 0}}, {{"app.apk", {0x1000}}}, {"lib/x/c.so"}, true},
        {{}, {}, {}, false},
    };
    for (const case_t& c : cases) {
        capture_t capture;
        capture.add("libc.so", {{0x100, 0x10, "malloc"}});
        for (const auto& [folder, offset] : c.members) {
            image_metadata_header_t header;
            header.member_offset = offset;
            header.image_size = 0x800;
            capture.add(folder, {{0x100, 0x10, "f"}}, header);
        }
        const auto map = capture.load();
        std::map<std::string, std::vector<std::uint64_t>> stored;
        for (const auto& [archive, members] : map->stored_archive_members) {
            for (const auto& [offset, member] : members) {
                EXPECT_EQ(member->image_name(), archive);
                EXPECT_EQ(member->member_offset(), offset);
                // Offsets are collected in the map's own iteration order, so the expected lists
                // must be ascending.
                stored[archive].push_back(offset);
            }
        }
        std::vector<std::string> extracted;
        for (const function_record_map_t* member : map->extracted_archive_members) {
            extracted.push_back(member->entry_name());
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(extracted, c.extracted);
        // True only when the members come from exactly one archive. The plain libc.so in every
        // case does not count against it, and having no members at all gives false.
        EXPECT_EQ(map->single_archive, c.single_archive);
        // Members are never found by file name.
        EXPECT_EQ(map->images_by_name.size(), 1u);
        // The extra one is libc.so.
        EXPECT_EQ(map->function_record_maps.size(), c.members.size() + 1);
    }
}

TEST(const_image_map, no_or_an_empty_metadata_folder_gives_an_empty_map_and_cancelling_gives_none)
{
    capture_t missing;
    const auto none = missing.load();
    // A missing metadata folder still gives a map, just an empty one; null is what cancelling
    // returns.
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->function_record_maps.empty());
    EXPECT_EQ(none->next_free_uid, image_instance_uid_t::first_free_uid);

    capture_t empty;
    fs::create_directories(empty.metadata_root());
    ASSERT_NE(empty.load(), nullptr);
    EXPECT_TRUE(empty.load()->images_by_name.empty());

    capture_t cancelled;
    cancelled.add("libc.so", {{0x100, 0x10, "malloc"}});
    cancellation_predicate_t flag;
    flag.cancel();
    // Calls the builder directly with a hand-made location, because the capture's own load offers
    // no way to pass a cancelled predicate.
    std::vector<image_metadata_location_t> locations{{cancelled.metadata_root() / "libc.so", "libc.so", ""}};
    EXPECT_EQ(build_const_image_map(locations, {}, flag), nullptr);
}

TEST(const_image_map, prints_uids_by_name_or_number)
{
    std::ostringstream text;
    // The first three values have names of their own; from 3 on, where ordinary images start, the
    // number is printed.
    for (std::uint64_t uid : {0, 1, 2, 3, 42}) {
        print_image_instance_uid(text, image_instance_uid_t(uid)) << ",";
    }
    EXPECT_EQ(text.str(), "unknown,kernel,jitdump,3,42,");
}

}
}
