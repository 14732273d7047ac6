#pragma once

#include "zqcformat/capture/detail/spe_target_description_mapping.hpp"

#include <boost/filesystem/path.hpp>

namespace tinyxml2 {
class XMLDocument;
}

namespace corvane::analysis::db::write {

/// Appends one "spe" element per mapping entry to the "counters" root of `document` (which
/// database generation has filled with the counter elements) and saves it as counters.xml in
/// the db folder. Throws assertion_failure_t for a document without that root, an entry without
/// description or a description value outside its type; codec_exception_t when saving fails.
void write_counters_metadata(tinyxml2::XMLDocument& document,
                             const zqcformat::capture::detail::spe_target_description_mapping_t& spe_mapping,
                             const boost::filesystem::path& db_folder);

}
