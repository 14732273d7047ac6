#pragma once

#include "test_support/capture/frame.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::test {

/// An SPE AUX frame (type 14): a piece of one CPU's AUX data stream starting at `offset`. The
/// length field lies when one is given; `trailing` bytes follow the data.
frame_t spe_aux_frame(std::uint32_t cpu, std::uint64_t offset, const std::string& data,
                      std::optional<std::uint32_t> length_field = std::nullopt, const std::string& trailing = {});

}
