#pragma once

#include "analysis/images/function_header_footer.hpp"
#include "analysis/images/symbol_uid.hpp"
#include "image_metadata/image_symbol.hpp"

#include <cstdint>

namespace corvane::analysis::images {

/// A function record as a function record map holds it: the record of functions.bin with its
/// uid, its regions and its header/footer summary.
struct mapped_symbol_t : image_symbol_t {
    symbol_uid_t uid = symbol_uid_t::unknown_symbol;
    std::uint64_t first_region = 0; ///< index in the map's regions
    std::uint64_t region_count = 0; ///< consecutive regions from first_region
    function_header_footer_t header_footer;
};

}
