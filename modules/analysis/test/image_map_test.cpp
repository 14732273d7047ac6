/*
 * Checks how an image map adds fake, kernel and jitted-code maps to a const map of loaded
 * metadata, and when the image entries of a stored report can still be used. images_t writes small
 * metadata folders into a scratch directory, loads them and registers them in the const map that
 * the code under test is given. The first two tests call image_map_t directly, looking maps up by
 * uid and adding fake ones. The last two go through build_image_map, which returns null for a
 * stale report and fails an assertion for an entry that cannot be right.
 */
#include "analysis/images/image_map.hpp"

#include "metadata_folder_writer.hpp"

#include "core/assertion_failure.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::analysis::images {
namespace {

namespace fs = boost::filesystem;

/// A const map of loaded folders: libc.so as uid 3 (image hash 33), and optionally a kernel.
struct images_t {
    corvane::test::scratch_directory_t scratch;
    std::shared_ptr<const_image_map_t> map = std::make_shared<const_image_map_t>();
    // Stays default-constructed, as no test here asks for a load to be cancelled.
    cancellation_predicate_t cancelled;

    // Writes a folder with the single function f, loads it and registers it by uid and by name.
    // The entry by uid shares ownership; the name index, the kernel pointer and the returned value
    // are plain pointers, good only while that entry stays.
    const function_record_map_t* add(image_instance_uid_t uid, const std::string& name, std::uint64_t hash)
    {
        image_metadata_header_t header;
        header.image_hash = hash;
        test::write_metadata_folder(scratch / name, {{0x100, 0x10, "f"}}, header);
        std::shared_ptr<const function_record_map_t> loaded = load_function_record_map(uid, {scratch / name, name, ""}, cancelled);
        map->function_record_maps.emplace(uid, loaded);
        map->images_by_name.emplace(name, loaded.get());
        // Moves next_free_uid past the added uid: uid 3 asks for 4. The max keeps a lower uid
        // added later from pulling it back, and the casts give std::max two arguments of one type.
        map->next_free_uid = image_instance_uid_t(std::max(static_cast<std::uint64_t>(map->next_free_uid),
                                                           static_cast<std::uint64_t>(uid) + 1));
        // The const map has a separate pointer for the kernel, which has to be set along with the
        // entry under its uid.
        if (uid == image_instance_uid_t::kernel) {
            map->kernel_image_map = loaded.get();
        }
        return loaded.get();
    }

    /// The report's jitted-code metadata folder, with its image hash.
    image_metadata_location_t jitted_code(std::uint64_t hash)
    {
        image_metadata_header_t header;
        // A stored jitdump entry is matched against this hash: 55 against 55 is usable, 55 against
        // 56 is stale.
        header.image_hash = hash;
        test::write_metadata_folder(scratch / "report" / "jitdump", {{0, 0x40, "js:f"}}, header);
        return {scratch / "report" / "jitdump", "<jitted-code>", ""};
    }
};

// Gives the text of the assertion that stopped f, so that a test can tell which rule was broken.
// Other exceptions pass through.
std::string failure_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const assertion_failure_t& e) {
        return e.what();
    }
    return "no failure";
}

TEST(image_map, fake_maps_take_free_uids_one_per_name_and_every_uid_resolves)
{
    images_t images;
    const function_record_map_t* const libc = images.add(image_instance_uid_t(3), "libc.so", 33);
    image_map_t map(images.map);

    // Asking for the unknown uid is allowed and gives null. The kernel, jitdump and unassigned
    // uids fail an assertion as long as no map exists for them.
    EXPECT_EQ(map.get_function_record_map(image_instance_uid_t::unknown), nullptr);
    EXPECT_EQ(map.get_function_record_map(image_instance_uid_t(3)), libc);
    EXPECT_EQ(failure_of([&] { map.get_function_record_map(image_instance_uid_t::kernel); }), "kernel_image_map != nullptr");
    EXPECT_EQ(failure_of([&] { map.get_function_record_map(image_instance_uid_t::jitdump); }), "jitdump_image_map != nullptr");
    EXPECT_EQ(failure_of([&] { map.get_function_record_map(image_instance_uid_t(4)); }), "it != fake_function_record_maps.end()");

    // The caller stores the new map in the member; the look-up of the kernel uid checks that
    // member for null and answers from it.
    map.kernel_image_map = map.add_kernel_image_map();
    EXPECT_EQ(map.get_function_record_map(image_instance_uid_t::kernel), map.kernel_image_map);
    EXPECT_EQ(map.kernel_image_map->image_name(), "kernel");
    EXPECT_EQ(failure_of([&] { map.add_kernel_image_map(); }), "inserted");

    // next_free_uid 4, plus the kernel map added before.
    const function_record_map_t* const foo = map.add_fake_function_record_map("libfoo.so", image_instance_uid_t::unknown);
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->uid(), image_instance_uid_t(5));
    // The name decides: libfoo.so already has a map, so the wanted uid 9 is ignored and the map
    // with uid 5 comes back.
    EXPECT_EQ(map.add_fake_function_record_map("libfoo.so", image_instance_uid_t(9)), foo);
    // The ignored uid 9 used up nothing, so the next uid handed out is 6: 4 plus the two maps
    // added so far.
    EXPECT_EQ(map.add_fake_function_record_map("libbar.so", image_instance_uid_t::unknown)->uid(), image_instance_uid_t(6));
    EXPECT_EQ(map.add_fake_function_record_map("", image_instance_uid_t::unknown), nullptr);
    // These are kernel, libfoo.so and libbar.so; the repeated name and the empty name added no
    // map.
    EXPECT_EQ(map.owned_maps().size(), 3u);
    EXPECT_EQ(map.get_function_record_map(image_instance_uid_t(5)), foo);
    EXPECT_TRUE(foo->symbols().empty());

    // A uid given explicitly must not lie below first_free_uid, as 2 does, and must not be in use
    // in the const map, where 3 is libc.so.
    EXPECT_EQ(failure_of([&] { map.add_fake_function_record_map("x", image_instance_uid_t(2)); }),
              "uid >= image_instance_uid_t::first_free_uid");
    EXPECT_EQ(failure_of([&] { map.add_fake_function_record_map("y", image_instance_uid_t(3)); }),
              "(*const_image_map)[uid] == nullptr");
    EXPECT_EQ(failure_of([] { image_map_t(nullptr); }), "this->const_image_map != nullptr");
}

TEST(image_map, a_capture_with_kernel_metadata_serves_its_kernel_map)
{
    images_t images;
    const function_record_map_t* const kernel = images.add(image_instance_uid_t::kernel, "vmlinux", 11);
    image_map_t map(images.map);
    // No call to add_kernel_image_map is needed: loaded kernel metadata takes the place of a fake
    // kernel map, and adding a fake one beside it is refused.
    EXPECT_EQ(map.get_function_record_map(image_instance_uid_t::kernel), kernel);
    EXPECT_EQ(failure_of([&] { map.add_kernel_image_map(); }),
              "(*const_image_map)[image_instance_uid_t::kernel] == nullptr");
}

TEST(image_map, a_stored_report_rebuilds_its_uids_or_is_stale_when_the_images_changed)
{
    struct case_t {
        const char* name;
        // Per uid the image name, the entry name and the image hash the report was stored with; a
        // hash of 0 stands for an image that had no metadata then.
        report_image_entries_t entries;
        std::uint64_t jitted_hash;
        bool usable;
    };
    // Each run loads libc.so as uid 3 with hash 33. Against that, 34 is another hash, 0 says there
    // was no metadata, and uid 8 with hash 88 names metadata that is not loaded. One such mismatch
    // is enough to make the whole report stale.
    const std::vector<case_t> cases{
        {"unchanged, with fakes, kernel and jitted code",
         {{image_instance_uid_t(3), {"libc.so", "", 33}},
          {image_instance_uid_t(7), {"libgone.so", "", 0}},
          {image_instance_uid_t::unknown, {"anon", "", 0}},
          {image_instance_uid_t::kernel, {"kernel", "", 0}},
          {image_instance_uid_t::jitdump, {"<jitted-code>", "", 55}}},
         55,
         true},
        {"image hash changed", {{image_instance_uid_t(3), {"libc.so", "", 34}}}, 55, false},
        {"image name changed", {{image_instance_uid_t(3), {"libc2.so", "", 33}}}, 55, false},
        {"entry name changed", {{image_instance_uid_t(3), {"libc.so", "lib/x.so", 33}}}, 55, false},
        {"metadata appeared since", {{image_instance_uid_t(3), {"libc.so", "", 0}}}, 55, false},
        {"metadata vanished since", {{image_instance_uid_t(8), {"libold.so", "", 88}}}, 55, false},
        {"kernel metadata appeared", {{image_instance_uid_t::kernel, {"kernel", "", 12}}}, 55, false},
        {"jitted code changed", {{image_instance_uid_t::jitdump, {"<jitted-code>", "", 55}}}, 56, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        images_t images;
        images.add(image_instance_uid_t(3), "libc.so", 33);
        const auto map = build_image_map(images.map, c.entries, images.jitted_code(c.jitted_hash), images.cancelled);
        EXPECT_EQ(map != nullptr, c.usable);
        if (map == nullptr) {
            continue;
        }
        // Every uid the report names resolves, fakes under their stored uid.
        for (const auto& [uid, entry] : c.entries) {
            const function_record_map_t* const frm = map->get_function_record_map(uid);
            // The name anon is stored under the unknown uid, which resolves to null even in a
            // usable map, so it is checked apart from the others.
            if (uid == image_instance_uid_t::unknown) {
                EXPECT_EQ(frm, nullptr);
                continue;
            }
            ASSERT_NE(frm, nullptr);
            EXPECT_EQ(frm->uid(), uid);
        }
        // Only the usable case gets this far, and its entries include uid 7, jitdump and kernel.
        // Another usable case would have to include them too.
        EXPECT_EQ(map->get_function_record_map(image_instance_uid_t(7))->image_name(), "libgone.so");
        EXPECT_EQ(map->get_function_record_map(image_instance_uid_t::jitdump)->symbols().size(), 1u);
        EXPECT_EQ(map->get_function_record_map(image_instance_uid_t::kernel)->image_name(), "kernel");
    }
}

TEST(image_map, an_entry_without_metadata_naming_an_archive_member_is_a_broken_invariant)
{
    images_t images;
    // The hash 0 marks an image without metadata. A fake map is made from a name and a uid alone,
    // so there is no place for an entry name such as lib/x.so.
    const report_image_entries_t entries{{image_instance_uid_t(9), {"app.apk", "lib/x.so", 0}}};
    EXPECT_EQ(failure_of([&] { build_image_map(images.map, entries, images.jitted_code(1), images.cancelled); }),
              "entry.entry_name.empty()");
}

}
}
