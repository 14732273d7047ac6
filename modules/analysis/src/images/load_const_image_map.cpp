#include "analysis/images/load_const_image_map.hpp"

#include <stdexcept>

namespace corvane::analysis::images {

std::shared_ptr<const const_image_map_t> load_const_image_map(const db_generation_result_t&,
                                                              const db::kernel_symbol_name_index_t&,
                                                              cancellation_predicate_t&)
{
    throw std::runtime_error("Image map loading is not available in this build");
}

}
