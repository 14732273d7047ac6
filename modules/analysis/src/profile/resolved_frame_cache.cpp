#include "analysis/profile/resolved_frame_cache.hpp"

#include "analysis/db/executable_path_id.hpp"

namespace corvane::analysis::profile {

static_assert(sizeof(images::visited_address_t) <= 40, "a cache entry is one cache line");

resolved_frame_cache_t::resolved_frame_cache_t() : entries_(std::size_t{1} << slot_bits) {}

void resolved_frame_cache_t::store(std::uint64_t vm,
                                   const images::sampled_address_t& address,
                                   const images::visited_address_t& result) noexcept
{
    const db::executable_path_t* const path = address.executable_path;
    if (path == nullptr) {
        return;
    }
    // A kernel address resolves through the machine's modules, kernel image and symbol table
    // alone. Elsewhere only a map of an image is fixed for the task: a found symbol carries its
    // frame set-up record, the image-level key is known but not resolved; jitted code is neither.
    const bool from_image = result.frame_setup != nullptr || (result.known && !result.resolved);
    if (!is_builtin_executable_path_id(path->id) && !from_image) {
        return;
    }
    entry_t& e = entries_[slot_of(vm, address)];
    e.path = path;
    e.vm = vm;
    e.address = address.relative_offset_or_address;
    e.result = result;
}

}
