#pragma once

#include <cstddef>

namespace corvane::test {

/// While one lives, the largest single request that this test binary's operator new sees.
/// A binary that links trelvis_test_largest_allocation has its global operator new and delete
/// replaced with plain malloc and free plus this count, which changes nothing for the tests that
/// do not look.
class largest_allocation_t {
public:
    largest_allocation_t() noexcept;
    ~largest_allocation_t();
    largest_allocation_t(const largest_allocation_t&) = delete;
    largest_allocation_t& operator=(const largest_allocation_t&) = delete;

    [[nodiscard]] std::size_t bytes() const noexcept;
};

}
