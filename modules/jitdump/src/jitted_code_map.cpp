/*
 * Keeps jitted code records by process, then timestamp, then start address, and tells which one
 * covers an address at a given time. Adding a record through either method drops the lookup index,
 * which was built from the earlier contents. Until build_lookup_index runs again, find walks the
 * buckets.
 */
#include "jitdump/jitted_code_map.hpp"

#include "jitdump/jitted_code_index.hpp"

#include <utility>

namespace corvane::jitdump {

bool jitted_code_map_t::insert_load(std::int32_t pid, jitted_code_record_t record)
{
    index_.reset();
    const std::uint64_t timestamp = record.timestamp;
    const std::uint64_t addr = record.code_addr;
    // A record already at this timestamp and address stays, and the result is false.
    return processes[pid][timestamp].emplace(addr, std::move(record)).second;
}

void jitted_code_map_t::store_move(std::int32_t pid, jitted_code_record_t record)
{
    index_.reset();
    const std::uint64_t timestamp = record.timestamp;
    const std::uint64_t addr = record.code_addr;
    processes[pid][timestamp].insert_or_assign(addr, std::move(record));
}

void jitted_code_map_t::build_lookup_index()
{
    index_ = std::make_shared<const jitted_code_index_t>(*this);
}

const jitted_code_record_t* jitted_code_map_t::find(std::int32_t pid, std::uint64_t time,
                                                    std::uint64_t address) const
{
    return index_ ? index_->find(pid, time, address) : walk_find(pid, time, address);
}

const jitted_code_record_t* jitted_code_map_t::walk_find(std::int32_t pid, std::uint64_t time,
                                                         std::uint64_t address) const
{
    const auto process = processes.find(pid);
    if (process == processes.end()) {
        return nullptr;
    }
    // Both maps run from high keys to low, so lower_bound gives the newest bucket at or before the
    // time, then the highest start not above the address.
    for (auto bucket = process->second.lower_bound(time); bucket != process->second.end(); ++bucket) {
        const auto record = bucket->second.lower_bound(address);
        // Compared as a distance so that code reaching the top of the address space still counts.
        if (record != bucket->second.end() && address - record->first < record->second.code_size) {
            return &record->second;
        }
    }
    return nullptr;
}

}
