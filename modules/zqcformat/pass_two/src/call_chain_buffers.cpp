#include "zqcformat/pass_two/call_chain_buffers.hpp"

#include <utility>

namespace corvane::zqcformat::pass_two {

// Reserved whole up front, so that keeping a buffer never allocates.
call_chain_buffers_t::call_chain_buffers_t() { kept_.reserve(max_kept); }

void call_chain_buffers_t::give_back(std::vector<std::uint64_t>& chain) noexcept
{
    if (chain.capacity() == 0 || chain.capacity() > largest_kept || kept_.size() == max_kept) {
        return;
    }
    chain.clear();
    kept_.push_back(std::move(chain));
    chain = std::vector<std::uint64_t>();
}

void call_chain_buffers_t::take(std::vector<std::uint64_t>& chain) noexcept
{
    if (chain.capacity() != 0 || kept_.empty()) {
        return;
    }
    // Last in, first out: the buffer handed back last is the likeliest still in cache.
    chain.swap(kept_.back());
    kept_.pop_back();
}

}
