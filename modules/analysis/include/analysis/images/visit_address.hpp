#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/images/sampled_address.hpp"
#include "analysis/images/visited_address.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"

#include <cstdint>

namespace corvane::analysis::images {

/// Resolves one sampled address of machine vm, thread and sample time (nanoseconds since the
/// capture start): kernel modules, the kernel image and the kernel symbol table for kernel
/// paths; the image of the path by name, archive member or stand-in map for other paths;
/// jitted code for an address without a path or image; else an unknown frame. May add maps and
/// cache entries to the image map, records to the collector and uids to the allocator.
visited_address_t visit_address(const db::kernel_symbols_metadata_t& kernel_symbols,
                                image_map_t& image_map,
                                jitted_code_collector_t& collector,
                                std::uint64_t vm,
                                unique_thread_id_t thread,
                                std::int64_t sample_time,
                                const sampled_address_t& address,
                                profile::global_symbol_uid_allocator_t& uids);

}
