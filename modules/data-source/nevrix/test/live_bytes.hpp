#pragma once

#include <cstddef>

namespace corvane::ds::nevrix::testing {

/// The bytes that this test binary's operator new has handed out and not yet taken back, as
/// requested (no allocator overhead). The binary replaces the global operator new and delete
/// with malloc and free behind a small size header, which changes nothing for the tests that do
/// not look.
std::size_t live_bytes() noexcept;

}
