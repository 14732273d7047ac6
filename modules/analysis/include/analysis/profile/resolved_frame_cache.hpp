#pragma once

#include "analysis/images/sampled_address.hpp"
#include "analysis/images/visited_address.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::analysis::profile {

/// A direct-mapped cache of address resolutions, so that an address met again (idle and hot
/// chains repeat the same frames millions of times) costs one probe instead of a resolution.
/// It keeps only what cannot change during a report task: every resolution of a kernel address
/// (path ids 0 to 2), and the resolutions of other paths that a map of an image gave (a symbol
/// or the image-level key). Jitted code and unknown frames depend on the thread and the time,
/// and are resolved each time. An entry is filled after its first resolution, so the order in
/// which uids are given out stays that of the resolutions. One per report task.
class resolved_frame_cache_t {
public:
    resolved_frame_cache_t();

    /// The cached resolution of the address on the machine, or null.
    const images::visited_address_t* find(std::uint64_t vm, const images::sampled_address_t& address) const noexcept
    {
        const entry_t& e = entries_[slot_of(vm, address)];
        // An unused entry has no path, which no stored address has.
        if (e.path == address.executable_path && e.address == address.relative_offset_or_address && e.vm == vm
            && e.path != nullptr) {
            return &e.result;
        }
        return nullptr;
    }

    /// Keeps the resolution when it cannot change (see above), in place of what its slot held.
    void store(std::uint64_t vm, const images::sampled_address_t& address, const images::visited_address_t& result) noexcept;

    /// The cached resolution, else the one `resolve` () gives, kept when it cannot change.
    template <typename Resolve>
    images::visited_address_t resolve(std::uint64_t vm, const images::sampled_address_t& address, Resolve&& resolve)
    {
        if (const images::visited_address_t* const cached = find(vm, address)) {
            return *cached;
        }
        const images::visited_address_t result = resolve();
        store(vm, address, result);
        return result;
    }

private:
    /// One cache line: a probe touches no other.
    struct alignas(64) entry_t {
        /// Null while unused: addresses without a path are never kept.
        const db::executable_path_t* path = nullptr;
        std::uint64_t vm = 0;
        std::uint64_t address = 0;
        images::visited_address_t result;
    };

    static constexpr unsigned slot_bits = 13;

    static std::size_t slot_of(std::uint64_t vm, const images::sampled_address_t& address) noexcept
    {
        std::uint64_t h = address.relative_offset_or_address * 0x9E3779B97F4A7C15ull;
        h ^= (reinterpret_cast<std::uintptr_t>(address.executable_path) >> 4) * 0xC2B2AE3D27D4EB4Full;
        h ^= vm * 0x165667B19E3779F9ull;
        return static_cast<std::size_t>(h >> (64 - slot_bits));
    }

    std::vector<entry_t> entries_;
};

}
