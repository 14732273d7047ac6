/*
 * Writes an analysis result to a stream as the name of its enumerator, or as its number when no
 * case matches.
 */
#include "zqcformat/capture/analysis_result.hpp"

namespace corvane::zqcformat::capture {

std::ostream& operator<<(std::ostream& os, analysis_result_t result)
{
    switch (result) {
        case analysis_result_t::success: return os << "success";
        case analysis_result_t::cancelled: return os << "cancelled";
        case analysis_result_t::invalid_capture_path: return os << "invalid_capture_path";
        case analysis_result_t::unsupported_protocol_type: return os << "unsupported_protocol_type";
        case analysis_result_t::unsupported_protocol_version: return os << "unsupported_protocol_version";
        case analysis_result_t::failed_to_create_db_directory: return os << "failed_to_create_db_directory";
    }
    // Reached only by a value that no case names: an unlisted 99 would print as
    // "analysis_result_t(99)".
    return os << "analysis_result_t(" << static_cast<std::int32_t>(result) << ")";
}

}
