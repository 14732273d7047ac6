#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::zqcformat::pass_two {

struct thread_entry_t;

/// The latest thread entry of each thread id, which every event of pass two looks its task up in.
/// Open addressing with linear probing over a power-of-two table kept at most half full: a lookup
/// is one probe nearly always, with no node to chase. Ids are never removed; a reused id has its
/// entry replaced in place.
class thread_id_table_t {
public:
    thread_id_table_t();

    /// The entry of tid, or null when tid has none.
    [[nodiscard]] thread_entry_t* find(std::uint32_t tid) const noexcept
    {
        for (std::size_t i = home_of(tid);; i = (i + 1) & mask_) {
            const slot_t& slot = slots_[i];
            if (slot.entry == nullptr || slot.tid == tid) {
                return slot.entry;
            }
        }
    }

    /// Makes entry (not null) the entry of tid.
    void assign(std::uint32_t tid, thread_entry_t* entry);

    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    struct slot_t {
        std::uint32_t tid = 0;
        thread_entry_t* entry = nullptr;
    };

    /// Fibonacci hashing: thread ids come in runs of neighbours, which this spreads over the table.
    [[nodiscard]] std::size_t home_of(std::uint32_t tid) const noexcept
    {
        return static_cast<std::size_t>((std::uint64_t{tid} * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    void grow();

    std::vector<slot_t> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::size_t size_ = 0;
};

}
