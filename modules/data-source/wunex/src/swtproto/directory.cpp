#include "data-source/wunex/swtproto/directory.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::ds::wunex::swtproto {

directory_t::directory_t(std::uint32_t declared_count) noexcept
    : declared_count_(declared_count)
{
}

void directory_t::add_entry(directory_entry_t e)
{
    if (e.id >= declared_count_) {
        CORVANE_FAIL("e.id < entries.size()");
    }
    // Every declaration fills its slot, an all-empty one too: a second declaration of an id
    // would otherwise replace the first one when the table is built.
    if (!declared_ids_.insert(e.id).second) {
        CORVANE_FAIL("entries[e.id] == directory_entry_t {}");
    }
    arrived_.push_back(std::move(e));
}

bool directory_t::complete() const noexcept
{
    return arrived_.size() == declared_count_;
}

std::vector<directory_entry_t> directory_t::take_entries()
{
    CORVANE_CHECK(complete());
    // Every arrived entry took at least 20 bytes of the stream, so this is bounded by the input.
    std::vector<directory_entry_t> entries(arrived_.size());
    for (directory_entry_t& e : arrived_) {
        const std::uint32_t id = e.id;
        entries[id] = std::move(e);
    }
    arrived_.clear();
    declared_ids_.clear();
    return entries;
}

}
