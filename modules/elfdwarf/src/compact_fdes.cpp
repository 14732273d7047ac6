/*
 * Puts fdes in address order, drops repeats and empties those that start inside an earlier one.
 */
#include "fde.hpp"
#include "saturating_end.hpp"

#include <algorithm>

namespace corvane::elfdwarf::detail {

void compact_fdes(std::vector<fde_t>& fdes)
{
    std::stable_sort(fdes.begin(), fdes.end(), [](const fde_t& a, const fde_t& b) { return a.address < b.address; });
    const auto last = std::unique(fdes.begin(), fdes.end(), [](const fde_t& a, const fde_t& b) {
        return a.address == b.address && a.size == b.size && a.stack_frame_size == b.stack_frame_size;
    });
    fdes.erase(last, fdes.end());
    std::uint64_t max_end = 0;
    for (fde_t& fde : fdes) {
        const std::uint64_t end = saturating_end(fde.address, fde.size);
        // After 0x100 with size 0x40, max_end is 0x140, so an entry at 0x120 stays listed but
        // loses its size and rows.
        if (fde.address < max_end) {
            fde.size = 0;
            fde.rows.clear();
            fde.replay.reset();
        }
        max_end = std::max(max_end, end);
    }
}

}
