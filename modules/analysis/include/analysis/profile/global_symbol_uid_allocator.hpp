#pragma once

#include "analysis/db/kernel_symbol_entry.hpp"
#include "analysis/images/image_instance_uid.hpp"
#include "analysis/images/symbol_uid.hpp"
#include "analysis/profile/global_symbol_uid.hpp"
#include "image_metadata/inlined_subroutine_uid.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::profile {

/// The tuple hash of the symbol uid tables: seed ^ (h + 0x9E3779B9 + (seed << 6) + (seed >> 2)).
constexpr std::uint64_t combine_symbol_hash(std::uint64_t seed, std::uint64_t h) noexcept
{
    return seed ^ (h + 0x9E3779B9u + (seed << 6) + (seed >> 2));
}

/// A kernel symbol of the capture's symbol table: its machine and start address.
struct kernel_symbol_key_t {
    std::uint64_t vm = 0;
    std::uint64_t address = 0;
    /// combine(vm, combine(address, 0)), kept with the entry so that growing the table does not
    /// hash the tuples again.
    std::uint64_t hash = 0;

    friend bool operator==(const kernel_symbol_key_t& a, const kernel_symbol_key_t& b) noexcept
    {
        return a.vm == b.vm && a.address == b.address;
    }
};

/// A function of an image (inlined 0), one of its inlined subroutines, or an image as a whole
/// (symbol 0 and inlined 0).
struct image_symbol_key_t {
    images::image_instance_uid_t image_uid = images::image_instance_uid_t::unknown;
    images::symbol_uid_t symbol_uid = images::symbol_uid_t::unknown_symbol;
    images::inlined_subroutine_uid_t inlined_uid = images::inlined_subroutine_uid_t::unknown_name;
    /// combine(image, combine(symbol, combine(inlined, 0))), kept with the entry.
    std::uint64_t hash = 0;

    friend bool operator==(const image_symbol_key_t& a, const image_symbol_key_t& b) noexcept
    {
        return a.image_uid == b.image_uid && a.symbol_uid == b.symbol_uid && a.inlined_uid == b.inlined_uid;
    }
};

/// The uid of an image symbol, and for an inlined subroutine the uid of the function it was
/// inlined into (unknown otherwise).
struct image_symbol_uid_entry_t {
    global_symbol_uid_t uid = global_symbol_uid_t::unknown;
    global_symbol_uid_t inlined_into_uid = global_symbol_uid_t::unknown;
};

/// Returns the hash a key carries.
struct stored_symbol_hash_t {
    template <typename key_t>
    std::size_t operator()(const key_t& key) const noexcept
    {
        return static_cast<std::size_t>(key.hash);
    }
};

kernel_symbol_key_t make_kernel_symbol_key(std::uint64_t vm, std::uint64_t address) noexcept;
image_symbol_key_t make_image_symbol_key(images::image_instance_uid_t image_uid,
                                         images::symbol_uid_t symbol_uid,
                                         images::inlined_subroutine_uid_t inlined_uid) noexcept;

/// Gives the symbols that one report's samples resolve to report-wide uids, dense from 1 in
/// order of first resolution. One per report task; not shared between threads.
class global_symbol_uid_allocator_t {
public:
    using kernel_symbol_uid_map_t = std::unordered_map<kernel_symbol_key_t, global_symbol_uid_t, stored_symbol_hash_t>;
    using image_symbol_uid_map_t = std::unordered_map<image_symbol_key_t, image_symbol_uid_entry_t, stored_symbol_hash_t>;

    /// The uid of (vm, the symbol's start address).
    global_symbol_uid_t kernel_symbol_uid(std::uint64_t vm, const db::kernel_symbol_entry_t& symbol);

    /// The uid of the triple. For an inlined subroutine the uid of its function is given out
    /// first when new, and recorded as the entry's inlined-into uid.
    global_symbol_uid_t image_symbol_uid(images::image_instance_uid_t image_uid,
                                         images::symbol_uid_t symbol_uid,
                                         images::inlined_subroutine_uid_t inlined_uid)
    {
        // A function of the image asked about last, the common case: one compare and one load.
        if (inlined_uid == images::inlined_subroutine_uid_t::unknown_name && image_uid == last_image_) {
            const auto symbol = static_cast<std::uint64_t>(symbol_uid);
            if (symbol < last_image_uid_count_ && last_image_uids_[symbol] != global_symbol_uid_t::unknown) {
                return last_image_uids_[symbol];
            }
        }
        return find_or_add_image_symbol_uid(image_uid, symbol_uid, inlined_uid);
    }

    const kernel_symbol_uid_map_t& kernel_symbol_uids() const noexcept { return kernel_symbol_uids_; }
    const image_symbol_uid_map_t& image_symbol_uids() const noexcept { return image_symbol_uids_; }
    /// The uid the next new symbol gets.
    std::uint64_t next_uid() const noexcept { return next_uid_; }

private:
    global_symbol_uid_t find_or_add_image_symbol_uid(images::image_instance_uid_t image_uid,
                                                     images::symbol_uid_t symbol_uid,
                                                     images::inlined_subroutine_uid_t inlined_uid);
    /// The place of a function's uid in function_uids_, or null when it has none there; notes
    /// the image's uids as the last image's.
    global_symbol_uid_t* function_uid_slot(images::image_instance_uid_t image_uid, images::symbol_uid_t symbol_uid);

    std::uint64_t next_uid_ = 1;
    kernel_symbol_uid_map_t kernel_symbol_uids_;
    image_symbol_uid_map_t image_symbol_uids_;
    /// By image uid, then symbol uid: the uids of image_symbol_uids_ with no inlined subroutine
    /// (unknown where none was given yet), so that a frame of a function outside inlined code,
    /// the common case, is found without hashing.
    std::vector<std::vector<global_symbol_uid_t>> function_uids_;
    /// The function_uids_ element of the image function_uid_slot was last asked about (its data
    /// and size, updated whenever it grows), so that a run of frames in one image skips the
    /// bounds checks and the indirection of the table of tables. Count 0 until then.
    images::image_instance_uid_t last_image_ = images::image_instance_uid_t::unknown;
    const global_symbol_uid_t* last_image_uids_ = nullptr;
    std::uint64_t last_image_uid_count_ = 0;
};

}
