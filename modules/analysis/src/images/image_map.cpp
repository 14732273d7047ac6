/*
 * Resolves image uids to function record maps for one report. A shared, constant set of images
 * supplies those it holds; the maps added here are owned by this object: the kernel's when the
 * constant set has none, the jitdump's, and empty ones for images without metadata.
 * build_image_map fills such an object from a report's entries and gives null when an image no
 * longer matches what its entry recorded. A map must be added before its uid is looked up, because
 * a uid other than unknown that resolves to nothing fails a check instead of giving null.
 */
#include "analysis/images/image_map.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::analysis::images {

namespace {

/// A check whose text names the members as the image map's callers know them.
void check(bool condition, const char* text)
{
    if (!condition) [[unlikely]] {
        throw assertion_failure_t(text, CORVANE_HERE);
    }
}

}

image_map_t::image_map_t(std::shared_ptr<const const_image_map_t> const_image_map)
    : const_image_map_(std::move(const_image_map))
{
    check(this->const_image_map_ != nullptr, "this->const_image_map != nullptr");
}

// The constant set wins over the maps added here, for the kernel as for ordinary images. Only
// unknown gives null, so callers must expect null for that uid alone.
const function_record_map_t* image_map_t::get_function_record_map(image_instance_uid_t uid) const
{
    switch (uid) {
        case image_instance_uid_t::kernel:
            if (const_image_map_->kernel_image_map != nullptr) {
                return const_image_map_->kernel_image_map;
            }
            CORVANE_CHECK(kernel_image_map != nullptr);
            return kernel_image_map;
        case image_instance_uid_t::unknown:
            return nullptr;
        case image_instance_uid_t::jitdump:
            CORVANE_CHECK(jitdump_image_map != nullptr);
            return jitdump_image_map;
        default:
            break;
    }
    if (const function_record_map_t* const map = (*const_image_map_)[uid]; map != nullptr) {
        return map;
    }
    const auto it = fake_function_record_maps.find(uid);
    CORVANE_CHECK(it != fake_function_record_maps.end());
    return it->second.get();
}

const function_record_map_t* image_map_t::add_owned_map(std::unique_ptr<function_record_map_t> map)
{
    // The key is taken from the map itself, so an entry's key and its map's uid cannot differ. A
    // uid that is already present fails the check and is not replaced, which keeps pointers handed
    // out earlier valid.
    const image_instance_uid_t uid = map->uid();
    const auto [it, inserted] = fake_function_record_maps.emplace(uid, std::move(map));
    CORVANE_CHECK(inserted);
    return it->second.get();
}

const function_record_map_t* image_map_t::add_kernel_image_map()
{
    check((*const_image_map_)[image_instance_uid_t::kernel] == nullptr,
          "(*const_image_map)[image_instance_uid_t::kernel] == nullptr");
    return add_owned_map(make_empty_function_record_map(image_instance_uid_t::kernel, "kernel"));
}

const function_record_map_t* image_map_t::add_fake_function_record_map(std::string_view image_name, image_instance_uid_t uid)
{
    if (image_name.empty()) {
        return nullptr;
    }
    // The name is looked up before the uid is considered: a second call with the same name returns
    // the first map, even when it passes another uid.
    if (const auto named = fake_image_maps_by_name_.find(image_name); named != fake_image_maps_by_name_.end()) {
        return named->second;
    }
    if (uid == image_instance_uid_t::unknown) {
        // Fresh uids start at next_free_uid and move up by the number of maps owned so far, the
        // kernel's and the jitdump's included. With next_free_uid at 100 and two owned maps, the
        // new image gets 102.
        uid = image_instance_uid_t(static_cast<std::uint64_t>(const_image_map_->next_free_uid) +
                                   fake_function_record_maps.size());
    }
    CORVANE_CHECK(uid >= image_instance_uid_t::first_free_uid);
    check((*const_image_map_)[uid] == nullptr, "(*const_image_map)[uid] == nullptr");
    const function_record_map_t* const map = add_owned_map(make_empty_function_record_map(uid, std::string(image_name)));
    const bool finserted = fake_image_maps_by_name_.emplace(std::string(image_name), map).second;
    CORVANE_CHECK(finserted);
    return map;
}

namespace {

/// Whether the const map's image of uid is the one the report entry names.
bool same_image(const function_record_map_t& map, const report_image_entry_t& entry)
{
    return map.image_hash() == entry.metadata_hash && map.image_name() == entry.image_name &&
           map.entry_name() == entry.entry_name;
}

}

std::unique_ptr<image_map_t> build_image_map(std::shared_ptr<const const_image_map_t> const_image_map,
                                             const report_image_entries_t& entries,
                                             image_metadata_location_t jitted_code_location,
                                             const cancellation_predicate_t& cancelled)
{
    auto image_map = std::make_unique<image_map_t>(std::move(const_image_map));
    // The parameter const_image_map was moved from above, so the constant images have to be
    // reached through the new object.
    const const_image_map_t& images = image_map->const_image_map();
    for (const auto& [uid, entry] : entries) {
        if (uid == image_instance_uid_t::jitdump) {
            CORVANE_CHECK(entry.entry_name.empty());
            std::unique_ptr<function_record_map_t> loaded =
                load_function_record_map(uid, std::move(jitted_code_location), cancelled);
            // The raw pointer is kept because loaded is moved into the image map below, while the
            // hash is still compared after that.
            const function_record_map_t* const frm = loaded.get();
            // A load that cancellation stopped gives no map, and so does the whole image map.
            if (frm == nullptr && cancelled()) {
                return nullptr;
            }
            // Without cancellation a missing jitdump map is a broken invariant, not a mismatch to
            // report with null.
            CORVANE_CHECK(frm != nullptr);
            image_map->jitdump_image_map = image_map->add_owned_map(std::move(loaded));
            if (frm->image_hash() != entry.metadata_hash) {
                return nullptr;
            }
            continue;
        }
        // The kernel is read from its own member, as in get_function_record_map, and unknown is
        // never looked up, so an entry under unknown goes on to the checks for images without
        // metadata.
        const function_record_map_t* const current =
            uid == image_instance_uid_t::kernel ? images.kernel_image_map
                                                : (uid == image_instance_uid_t::unknown ? nullptr : images[uid]);
        if (current != nullptr) {
            if (!same_image(*current, entry)) {
                return nullptr;
            }
            continue;
        }
        // The image had no metadata when the report was written; it must still have none.
        if (entry.metadata_hash != 0) {
            return nullptr;
        }
        CORVANE_CHECK(entry.entry_name.empty());
        if (uid == image_instance_uid_t::kernel) {
            image_map->kernel_image_map = image_map->add_kernel_image_map();
        } else {
            // An entry under unknown receives a fresh uid here, and one with an empty image name
            // adds nothing.
            image_map->add_fake_function_record_map(entry.image_name, uid);
        }
    }
    return image_map;
}

}
