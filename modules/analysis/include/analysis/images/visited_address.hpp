#pragma once

#include "analysis/images/function_header_footer.hpp"
#include "analysis/images/image_region.hpp"
#include "analysis/profile/global_symbol_uid.hpp"

#include <cstdint>

namespace corvane::analysis::images {

/// What a sampled address resolved to.
struct visited_address_t {
    /// A function was found: an image symbol, a kernel symbol or jitted code.
    bool resolved = false;
    /// The address belongs to something known; false only for an unknown frame.
    bool known = false;
    /// The function's frame set-up summary; only for a symbol found in an image.
    const function_header_footer_t* frame_setup = nullptr;
    /// The run covering the offset, with its frame locations; only for a symbol of an image.
    const frame_run_t* frame_location = nullptr;
    /// Inside the function; inside the image when not resolved but known; the address itself
    /// for an unknown frame.
    std::uint64_t offset = 0;
    /// The frame key, unknown for an unknown frame.
    profile::global_symbol_uid_t key = profile::global_symbol_uid_t::unknown;
};

}
