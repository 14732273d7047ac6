#pragma once

#include <cstdint>
#include <ostream>

namespace corvane::zqcformat::capture {

/// The expected outcomes of one database generation run.
enum class analysis_result_t : std::int32_t {
    success = 0,
    cancelled = 1,
    invalid_capture_path = 2,
    unsupported_protocol_type = 3,
    unsupported_protocol_version = 4,
    failed_to_create_db_directory = 5,
};

/// Writes the name; another value as "analysis_result_t(<n>)".
std::ostream& operator<<(std::ostream& os, analysis_result_t result);

}
