/*
 * Spreads the indices over threads through one atomic counter: fetch_add gives each caller a
 * different value, so no index is worked on twice.
 */
#include "share_out.hpp"

#include "core/cancellation_predicate.hpp"

#include <atomic>
#include <future>
#include <vector>

namespace corvane::elfdwarf::detail {

void share_out(spare_workers_t* spare, std::size_t count, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next {0};
    const auto take_all = [&next, count, &work] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            work(i);
        }
    };
    cancellation_predicate_t unused;
    std::vector<std::future<void>> helpers;
    // The 1 stands for the calling thread, so a count of 1 takes no helper.
    while (spare != nullptr && helpers.size() + 1 < count && spare->try_take()) {
        try {
            helpers.push_back(spare->executor().submit(unused, [&take_all, spare](cancellation_predicate_t&) {
                take_all();
                spare->give_back();
            }));
        }
        catch (...) {
            // The threads that were started, and this one, do the work.
            spare->give_back();
            break;
        }
    }
    take_all();
    // The helpers refer to variables of this stack frame, which must outlive them.
    for (std::future<void>& helper : helpers) {
        helper.wait();
    }
}

}
