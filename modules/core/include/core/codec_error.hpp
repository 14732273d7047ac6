#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace corvane {

/// Codes of malformed input data; the values are stable and appear in messages.
enum class codec_error_t : int {
    could_not_write_metadata = 0,
    incomplete_spe_record = 1,
    input_too_short = 2,
    invalid_activity_counter_value = 3,
    invalid_nevrix_timeline_data = 4,
    invalid_summary_canary = 5,
    invalid_captured_xml = 6,
    invalid_counter_xml_element = 7,
    invalid_counters_xml = 8,
    invalid_db_metadata_file = 9,
    invalid_events_xml = 10,
    invalid_executable_path = 11,
    invalid_capture_frame_id = 12,
    invalid_ftrace_counter_regex = 13,
    invalid_wunex_data = 14,
    invalid_packed_int = 15,
    invalid_perf_event_attr = 16,
    invalid_legacy_keys_count = 17,
    missing_legacy_keys_attr = 18,
    invalid_perfetto_trace = 19,
    invalid_read_format = 20,
    invalid_record_tag = 21,
    invalid_session_xml = 22,
    invalid_spe_byte_sequence = 23,
    invalid_spe_target_description = 24,
    invalid_tracepoint_format = 25,
    invalid_version_number = 26,
    no_summary_frame = 27,
    no_tracepoint_header = 28,
    perf_record_no_attr_for_id = 29,
    perf_record_no_id = 30,
    reserved_spe_value = 31,
    invalid_brakkan_header = 32,
};

/// The single category of every codec error code.
const std::error_category& codec_error_category() noexcept;

std::error_code make_error_code(codec_error_t code) noexcept;

/// Malformed input data: a codec error code with an optional context ("context: text"). A
/// context often is input text (a canary, a field's value) and what() is read as a C text, so
/// each NUL byte of a context is written as "\x00", the form the log gives every other control
/// byte, and the whole message shows.
class codec_exception_t : public std::system_error {
public:
    explicit codec_exception_t(codec_error_t code);
    codec_exception_t(codec_error_t code, const char* context);
    codec_exception_t(codec_error_t code, const std::string& context);
};

/// The context as a codec exception keeps it: each NUL byte as the four characters "\x00".
std::string exception_context_text(std::string_view context);

}

template <>
struct std::is_error_code_enum<corvane::codec_error_t> : std::true_type {};
