#pragma once

#include "test_support/capture/frame.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// A metadata frame (type 16): (key, NUL-terminated text) records.
frame_t metadata_frame(const std::vector<std::pair<std::uint32_t, std::string>>& records);

}
