#pragma once

#include <cstdint>

namespace corvane::analysis::images {

/// Where one value of the caller's frame (the CFA, the frame pointer or the return address) lies
/// at an instruction. Members a type does not use are 0.
struct frame_location_t {
    enum class type_t : std::uint8_t {
        undefined = 0,       ///< not recoverable
        same_value = 1,      ///< the register still holds the caller's value
        frame_record = 2,    ///< in memory at CFA + offset, the register's slot of the frame record
        cfa_offset = 3,      ///< in memory at CFA + offset, another slot
        register_offset = 4, ///< the value is register reg plus offset
    };

    std::int64_t offset = 0;
    std::uint32_t reg = 0; ///< DWARF register number
    type_t type = type_t::undefined;

    friend bool operator==(const frame_location_t&, const frame_location_t&) = default;
};

}
