#include "analysis/profile/global_symbol_uid_allocator.hpp"

namespace corvane::analysis::profile {

kernel_symbol_key_t make_kernel_symbol_key(std::uint64_t vm, std::uint64_t address) noexcept
{
    return {vm, address, combine_symbol_hash(vm, combine_symbol_hash(address, 0))};
}

image_symbol_key_t make_image_symbol_key(images::image_instance_uid_t image_uid,
                                         images::symbol_uid_t symbol_uid,
                                         images::inlined_subroutine_uid_t inlined_uid) noexcept
{
    const std::uint64_t hash = combine_symbol_hash(
        static_cast<std::uint64_t>(image_uid),
        combine_symbol_hash(static_cast<std::uint64_t>(symbol_uid),
                            combine_symbol_hash(static_cast<std::uint64_t>(inlined_uid), 0)));
    return {image_uid, symbol_uid, inlined_uid, hash};
}

global_symbol_uid_t global_symbol_uid_allocator_t::kernel_symbol_uid(std::uint64_t vm, const db::kernel_symbol_t& symbol)
{
    const auto [it, inserted] =
        kernel_symbol_uids_.try_emplace(make_kernel_symbol_key(vm, symbol.address), global_symbol_uid_t(next_uid_));
    if (inserted) {
        ++next_uid_;
    }
    return it->second;
}

global_symbol_uid_t global_symbol_uid_allocator_t::image_symbol_uid(images::image_instance_uid_t image_uid,
                                                                    images::symbol_uid_t symbol_uid,
                                                                    images::inlined_subroutine_uid_t inlined_uid)
{
    const image_symbol_key_t key = make_image_symbol_key(image_uid, symbol_uid, inlined_uid);
    // The already-seen case first: no function lookup and no allocation.
    const auto found = image_symbol_uids_.find(key);
    if (found != image_symbol_uids_.end()) {
        return found->second.uid;
    }
    global_symbol_uid_t inlined_into = global_symbol_uid_t::unknown;
    if (inlined_uid != images::inlined_subroutine_uid_t::unknown_name) {
        inlined_into = image_symbol_uid(image_uid, symbol_uid, images::inlined_subroutine_uid_t::unknown_name);
    }
    const global_symbol_uid_t uid{next_uid_++};
    image_symbol_uids_.emplace(key, image_symbol_uid_entry_t{uid, inlined_into});
    return uid;
}

}
