#pragma once

#include "analysis/images/image_map.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/read_raw_profile_metadata.hpp"

namespace corvane::analysis::report {

/// The profile metadata of a loaded report: the records' columns and counters, and one symbol
/// per uid named from the report's image map ("kernel" and "<module>.ko" for kernel symbols,
/// entry names before image names, unmangled names before names). A uid named twice is a broken
/// invariant ("Duplicate symbol uid detected").
raw_profile_metadata_t build_report_symbol_table(profile_metadata_records_t records, const images::image_map_t& image_map);

}
