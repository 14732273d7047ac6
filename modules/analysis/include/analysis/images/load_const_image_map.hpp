#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"

#include "core/cancellation_predicate.hpp"

#include <memory>

namespace corvane::analysis::images {

/// Reads the image metadata of the capture database folder into the capture's image map, placing
/// the kernel and its modules with the kallsyms of the name index. Null when cancelled.
std::shared_ptr<const const_image_map_t> load_const_image_map(const db_generation_result_t& result,
                                                              const db::kernel_symbol_name_index_t& kernel_symbols,
                                                              cancellation_predicate_t& cancelled);

}
