/*
 * Gathers the jitted functions that samples hit, each once, and gives them uids and addresses in a
 * synthetic address space. record_hit may be called from several threads, as one mutex guards the
 * lookup, the numbering and the insertion together. When the last hit is in,
 * take_sorted_jitted_records empties the collector and returns the records in uid order.
 */
#include "analysis/images/jitted_code_collector.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace corvane::analysis::images {

// Collisions cost only time, because the record map also compares the whole keys.
std::size_t jitted_code_collector_t::key_hash_t::operator()(const key_t& key) const noexcept
{
    std::uint64_t h = key.load_timestamp;
    h ^= key.code_addr + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= std::uint64_t{key.pid} + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

jitted_code_collector_t::jitted_code_collector_t(const boost::filesystem::path& report_dir,
                                                 std::uint64_t jitdump_hash,
                                                 const jitted_code_map_wrapper_t& wrapper)
    : location_{report_dir / "jitdump", image_name, {}}
    , wrapper_(&wrapper)
{
    header_.architecture = image_architecture_t::unknown;
    header_.image_hash = jitdump_hash;
}

std::uint64_t jitted_code_collector_t::record_hit(const jitdump::jitted_code_record_t& code)
{
    // The load timestamp is part of the key because a JIT can reuse an address: code loaded there
    // later is another function with a uid of its own.
    const key_t key{code.pid, code.code_addr, code.timestamp};
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = records_.find(key);
    if (found != records_.end()) {
        return found->second.symbol_uid;
    }
    jitted_symbol_record_t record;
    // Uids are dense and start at 1, as records are not removed one by one. Synthetic addresses
    // follow the same order: if the first function starts at s and has 64 bytes, the second starts
    // at s + 64.
    record.symbol_uid = records_.size() + 1;
    record.synthetic_address = next_synthetic_address_;
    record.code_index = code.code_index;
    record.code_addr = code.code_addr;
    record.load_timestamp = code.timestamp;
    record.pid = code.pid;
    record.elf_mach = code.elf_mach;
    record.byte_order = code.byte_order;
    record.name = code.name;
    record.code = code.code;
    if (code.debug_info.has_value()) {
        record.debug_info = code.debug_info;
        // The sort works on the record's own copy and leaves the parsed jitdump record as it was.
        // Line and discriminator break ties, so entries at one address have a fixed order.
        std::sort(record.debug_info->entries.begin(), record.debug_info->entries.end(),
                  [](const jitdump::jitted_debug_entry_t& a, const jitdump::jitted_debug_entry_t& b) {
                      return std::tie(a.address, a.line, a.discriminator) < std::tie(b.address, b.line, b.discriminator);
                  });
    }
    // Emplace before growing the running sum, so that a failed insertion leaves both as they were.
    const std::uint64_t uid = record.symbol_uid;
    records_.emplace(key, std::move(record));
    next_synthetic_address_ += code.code_size;
    return uid;
}

std::vector<jitted_symbol_record_t> take_sorted_jitted_records(jitted_code_collector_t& collector)
{
    jitted_code_collector_t::record_map_t taken;
    {
        const std::lock_guard<std::mutex> lock(collector.mutex_);
        // Swapping keeps the lock short, with the copying and sorting done outside it. Take the
        // records only after the last hit: uids derive from the map's size, so a hit after this
        // would be numbered from 1 again.
        taken.swap(collector.records_);
    }
    std::vector<jitted_symbol_record_t> records;
    records.reserve(taken.size());
    for (auto& entry : taken) {
        records.push_back(std::move(entry.second));
    }
    std::sort(records.begin(), records.end(),
              [](const jitted_symbol_record_t& a, const jitted_symbol_record_t& b) { return a.symbol_uid < b.symbol_uid; });
    return records;
}

}
