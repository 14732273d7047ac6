#pragma once

#include <cstddef>
#include <span>

namespace corvane::db::read {

/// Tells the kernel that all of a mapping will be read soon; only read-ahead depends on it.
void advise_will_need(std::span<const std::byte> mapping) noexcept;

}
