#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"
#include "analysis/profile/resolved_frame_cache.hpp"

namespace corvane::analysis::profile {

/// What turning a sample's addresses into frames needs of a report task: the capture's kernel
/// symbols and the task's image map, jitted-code collector and uid allocator, and the task's
/// cache of resolutions when it keeps one.
struct frame_resolver_t {
    const db::kernel_symbols_metadata_t& kernel_symbols;
    images::image_map_t& image_map;
    images::jitted_code_collector_t& collector;
    global_symbol_uid_allocator_t& uids;
    resolved_frame_cache_t* cache = nullptr;
};

}
