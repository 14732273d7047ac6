#pragma once

#include "sample_record_cursor.hpp"

#include "analysis/profile/spe_sample.hpp"

namespace corvane::analysis::profile {

/// Reads the fields that follow the counters in both SPE records: events, data source,
/// operation class and subclass, presence bits, and the time delta behind its flag byte
/// (present when the flag is not 0).
inline void read_spe_operation(sample_record_cursor_t& in, spe_sample_values_t& values)
{
    values.events = in.u64();
    values.data_source = in.u16();
    values.operation_class = in.raw_byte();
    values.operation_subclass = in.raw_byte();
    values.presence = in.raw_byte();
    if (in.raw_byte() != 0) {
        values.time_delta = in.u64();
    }
    else {
        values.time_delta.reset();
    }
}

}
