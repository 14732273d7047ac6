#pragma once

#include "core/counter_record.hpp"

#include <boost/regex_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::zqcformat::capture::detail {

class capture_xml_properties_t;

/// One recorded counter of a capture, completed and classified.
struct counter_entry_t {
    counter_record_t record;
    /// Compiled from record.common.ftrace_regex; null when that is empty. Only ever read.
    std::shared_ptr<const boost::regex> regex;
};

/// The capture's counters by key, iterated in the order of the capture's configuration.
class counter_entries_t {
public:
    using value_type = std::pair<std::uint32_t, counter_entry_t>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    bool contains(std::uint32_t key) const { return index_.count(key) != 0; }

    /// The entry of the key, or null.
    const counter_entry_t* find(std::uint32_t key) const
    {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }

private:
    friend class capture_xml_properties_t;

    /// Adds the entry unless the key is present; true when added.
    bool try_add(std::uint32_t key, counter_entry_t entry)
    {
        if (!index_.emplace(key, entries_.size()).second) {
            return false;
        }
        entries_.emplace_back(key, std::move(entry));
        return true;
    }

    std::vector<value_type>& mutable_entries() noexcept { return entries_; }

    std::vector<value_type> entries_;
    std::unordered_map<std::uint32_t, std::size_t> index_;
};

}
