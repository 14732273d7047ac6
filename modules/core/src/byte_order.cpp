/*
 * Converts a raw number to byte_order_t; a value above 1 trips the assertion failure.
 */
#include "core/byte_order.hpp"

#include "core/assertion_failure.hpp"

namespace corvane {

byte_order_t to_byte_order(std::uint32_t value)
{
    if (value > 1) {
        CORVANE_FAIL("unexpected byte order");
    }
    return static_cast<byte_order_t>(value);
}

}
