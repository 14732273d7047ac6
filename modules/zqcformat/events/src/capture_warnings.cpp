/*
 * Keeps a table of distinct warnings in the order they were first added. Each add hashes all four
 * fields, then compares in full with the entries stored under that hash, so two different warnings
 * with equal hashes are both kept.
 */
#include "zqcformat/events/capture_warnings.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace corvane::zqcformat::db {
namespace {

std::size_t warning_hash(const analysis::warning_t& warning) noexcept
{
    const std::hash<std::string> text_hash;
    std::size_t h = text_hash(warning.title);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(text_hash(warning.text));
    mix(static_cast<std::size_t>(static_cast<std::uint32_t>(warning.category)));
    mix(static_cast<std::size_t>(static_cast<std::uint32_t>(warning.severity)));
    return h;
}

}

void capture_warnings_t::add(analysis::warning_t warning)
{
    const std::size_t h = warning_hash(warning);
    const auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        if (entries_[it->second] == warning) {
            return;
        }
    }
    entries_.push_back(std::move(warning));
    // If the index cannot grow, the entry is taken off again, so entries_ never holds a warning
    // that index_ cannot find.
    try {
        index_.emplace(h, entries_.size() - 1);
    }
    catch (...) {
        entries_.pop_back();
        throw;
    }
}

}
