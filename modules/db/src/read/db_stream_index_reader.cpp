#include "db/read/db_stream_index_reader.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::db::read {
namespace {

// std heaps keep the largest on top; this keeps the smallest current entry there.
template <typename Entry>
bool later(const std::unique_ptr<db_l1_index_iterator_t<Entry>>& a, const std::unique_ptr<db_l1_index_iterator_t<Entry>>& b)
{
    return b->current() < a->current();
}

}

template <typename Entry>
db_stream_index_reader_t<Entry>::db_stream_index_reader_t(std::vector<std::unique_ptr<iterator_t>> iterators)
    : heap(std::move(iterators))
{
    std::make_heap(heap.begin(), heap.end(), later<Entry>);
}

template <typename Entry>
std::optional<Entry> db_stream_index_reader_t<Entry>::next()
{
    if (heap.empty()) {
        return std::nullopt;
    }
    // Most streams are one chain, whose entries come in order without the heap's work.
    const bool merging = heap.size() > 1;
    if (merging) {
        std::pop_heap(heap.begin(), heap.end(), later<Entry>);
    }
    const Entry l1_entry = heap.back()->current();
    CORVANE_CHECK((!last_entry) || (*last_entry < l1_entry));
    last_entry = l1_entry;
    if (!heap.back()->advance()) {
        heap.pop_back();
    }
    else if (merging) {
        std::push_heap(heap.begin(), heap.end(), later<Entry>);
    }
    return l1_entry;
}

template class db_stream_index_reader_t<l1_index_entry_t>;
template class db_stream_index_reader_t<l1_value_index_entry_t>;

}
