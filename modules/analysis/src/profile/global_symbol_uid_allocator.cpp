/*
 * Gives each kernel symbol, image function and inlined subroutine a global uid, numbered from one
 * shared counter in the order they are first asked for. Hash tables hold the assignments, under
 * keys that carry their own hash. For functions, a table per image indexed by symbol uid sits in
 * front, so a repeated request needs no hashing. An inlined uid of unknown_name means the function
 * itself.
 */
#include "analysis/profile/global_symbol_uid_allocator.hpp"

#include <algorithm>

namespace corvane::analysis::profile {

// The hash is worked out once here and kept in the key, so keys should be made through this
// function and not by hand.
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

global_symbol_uid_t global_symbol_uid_allocator_t::kernel_symbol_uid(std::uint64_t vm, const db::kernel_symbol_entry_t& symbol)
{
    // The next uid is only offered: if the key exists, the old uid is returned and the counter
    // stays, so numbers are not used up by repeats.
    const auto [it, inserted] =
        kernel_symbol_uids_.try_emplace(make_kernel_symbol_key(vm, symbol.address), global_symbol_uid_t(next_uid_));
    if (inserted) {
        ++next_uid_;
    }
    return it->second;
}

global_symbol_uid_t* global_symbol_uid_allocator_t::function_uid_slot(images::image_instance_uid_t image_uid,
                                                                       images::symbol_uid_t symbol_uid)
{
    // Image uids are dense and small; symbol uids are places in one image's file. Anything
    // larger than an image could hold stays in the hash table alone.
    constexpr std::uint64_t image_limit = 1u << 16;
    constexpr std::uint64_t symbol_limit = 1u << 26;
    const std::uint64_t image = static_cast<std::uint64_t>(image_uid);
    const std::uint64_t symbol = static_cast<std::uint64_t>(symbol_uid);
    // Checked before any resize, so that one huge uid cannot make the tables grow to match it.
    if (image >= image_limit || symbol >= symbol_limit) {
        return nullptr;
    }
    if (image >= function_uids_.size()) {
        function_uids_.resize(image + 1);
    }
    std::vector<global_symbol_uid_t>& uids = function_uids_[image];
    if (symbol >= uids.size()) {
        // At least doubles, so rising symbol uids don't reallocate each time: with 600 slots,
        // symbol 1000 gives max(1001, 1200) = 1200. New slots hold unknown, which marks them as
        // not yet assigned.
        uids.resize(std::max<std::size_t>(symbol + 1, 2 * uids.size()), global_symbol_uid_t::unknown);
    }
    // Taken after the resize, which may have moved the storage; a pointer saved earlier would
    // dangle.
    last_image_ = image_uid;
    last_image_uids_ = uids.data();
    last_image_uid_count_ = uids.size();
    return &uids[symbol];
}

global_symbol_uid_t global_symbol_uid_allocator_t::find_or_add_image_symbol_uid(images::image_instance_uid_t image_uid,
                                                                                images::symbol_uid_t symbol_uid,
                                                                                images::inlined_subroutine_uid_t inlined_uid)
{
    // Inlined subroutines get no slot, because a slot is found by image and symbol alone and they
    // would overwrite their function's uid.
    global_symbol_uid_t* const function_uid = inlined_uid == images::inlined_subroutine_uid_t::unknown_name
                                                  ? function_uid_slot(image_uid, symbol_uid)
                                                  : nullptr;
    if (function_uid != nullptr && *function_uid != global_symbol_uid_t::unknown) {
        return *function_uid;
    }
    const image_symbol_key_t key = make_image_symbol_key(image_uid, symbol_uid, inlined_uid);
    // The already-seen case first: no function lookup and no allocation.
    const auto found = image_symbol_uids_.find(key);
    if (found != image_symbol_uids_.end()) {
        // Fills the slot so that the next request returns before the hash lookup.
        if (function_uid != nullptr) {
            *function_uid = found->second.uid;
        }
        return found->second.uid;
    }
    global_symbol_uid_t inlined_into = global_symbol_uid_t::unknown;
    // The enclosing function is resolved before this uid is taken, so a function first met through
    // inlined code gets the lower number: with the counter at 10, it takes 10 and the subroutine
    // 11.
    if (inlined_uid != images::inlined_subroutine_uid_t::unknown_name) {
        inlined_into = image_symbol_uid(image_uid, symbol_uid, images::inlined_subroutine_uid_t::unknown_name);
    }
    const global_symbol_uid_t uid{next_uid_++};
    image_symbol_uids_.emplace(key, image_symbol_uid_entry_t{uid, inlined_into});
    if (function_uid != nullptr) {
        *function_uid = uid;
    }
    return uid;
}

}
