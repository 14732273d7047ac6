#pragma once

#include "db/read/db_l1_index_iterator.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace corvane::db::read {

/// A stream's entries in entry order, merged from the iterators of its chains; every entry must
/// be strictly greater than the one delivered before it (assertion).
template <typename Entry>
class db_stream_index_reader_t {
public:
    using iterator_t = db_l1_index_iterator_t<Entry>;

    explicit db_stream_index_reader_t(std::vector<std::unique_ptr<iterator_t>> iterators);

    std::optional<Entry> next();

private:
    // A heap on the iterators' current entries, smallest on top.
    std::vector<std::unique_ptr<iterator_t>> heap;
    std::optional<Entry> last_entry;
};

extern template class db_stream_index_reader_t<l1_index_entry_t>;
extern template class db_stream_index_reader_t<l1_value_index_entry_t>;

}
