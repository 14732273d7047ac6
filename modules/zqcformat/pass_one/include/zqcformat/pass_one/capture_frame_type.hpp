#pragma once

#include <cstdint>

namespace corvane::zqcformat::capture::perfprotocol {

/// Byte 0 of a frame payload: the kind of frame; both passes dispatch on it.
enum class capture_frame_type_t : std::uint8_t {
    summary = 1,
    block_counter = 5,
    external = 10,
    proc = 11,
    perf_data = 12,
    spe_aux = 14,
    perf_sync_thread = 15,
    metadata = 16,
};

}
