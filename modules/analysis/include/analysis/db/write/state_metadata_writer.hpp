#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string_view>

namespace corvane::analysis::db::write {

/// Writes state.xml into the database folder; written after every other metadata file, so that
/// a state that reads back marks a complete folder. `vm_duration` is the capture's duration in
/// nanoseconds; `application_mode` tells whether the capture's application-mode entries are not
/// empty. Throws assertion_failure_t for a negative duration (nothing is written) and
/// codec_exception_t when the file cannot be saved.
void write_state_metadata(const boost::filesystem::path& db_folder, std::string_view target_name,
                          std::int64_t vm_duration, bool application_mode);

}
