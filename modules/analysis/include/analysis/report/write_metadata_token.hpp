#pragma once

#include "analysis/report/metadata_token.hpp"
#include "analysis/report/report_db_write_root.hpp"

namespace corvane::analysis::report {

/// Writes one token owned by the directory: reserves its largest size in the directory's
/// chunk stream, encodes it, commits the bytes used and records the reference with the kind.
void write_metadata_token(report_db_directory_t& directory, const metadata_token_value_t& token);

}
