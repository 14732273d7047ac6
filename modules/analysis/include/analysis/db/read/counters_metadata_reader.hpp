#pragma once

#include "analysis/db/counters_metadata.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db::read {

/// Reads counters.xml of the db folder. A missing or unparsable file, or one without a
/// "counters" root, is an empty result. Contradictory content throws assertion_failure_t;
/// malformed counter and SPE attributes throw the codec errors of their parsers.
counters_metadata_t read_counters_metadata(const boost::filesystem::path& db_folder);

}
