/*
 * Maps thread ids to entries in an open-addressed table with linear probing, where a null entry
 * marks a free slot. Once an insertion leaves the table more than half full it is doubled, so a
 * probe is sure to meet a free slot.
 */
#include "zqcformat/pass_two/thread_id_table.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::zqcformat::pass_two {
namespace {

constexpr unsigned initial_bits = 10;

}

thread_id_table_t::thread_id_table_t()
    : slots_(std::size_t{1} << initial_bits), mask_((std::size_t{1} << initial_bits) - 1), shift_(64 - initial_bits)
{
}

void thread_id_table_t::assign(std::uint32_t tid, thread_entry_t* entry)
{
    CORVANE_CHECK(entry != nullptr);
    for (std::size_t i = home_of(tid);; i = (i + 1) & mask_) {
        slot_t& slot = slots_[i];
        if (slot.entry != nullptr && slot.tid != tid) {
            continue;
        }
        // A tid already present just has its entry replaced, so size_ counts distinct ids.
        if (slot.entry == nullptr) {
            slot.tid = tid;
            ++size_;
        }
        slot.entry = entry;
        break;
    }
    // With 1024 slots, the 513th id gives 1026 > 1024 and the table grows to 2048.
    if (2 * size_ > slots_.size()) {
        grow();
    }
}

void thread_id_table_t::grow()
{
    std::vector<slot_t> old(slots_.size() * 2);
    old.swap(slots_);
    // The mask and shift have to fit the new size before any slot is placed again.
    mask_ = slots_.size() - 1;
    --shift_;
    for (const slot_t& slot : old) {
        if (slot.entry == nullptr) {
            continue;
        }
        // Ids in the old table are distinct, so looking for a free slot is enough.
        std::size_t i = home_of(slot.tid);
        while (slots_[i].entry != nullptr) {
            i = (i + 1) & mask_;
        }
        slots_[i] = slot;
    }
}

}
