#pragma once

#include "analysis/images/image_map.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/read_raw_profile_metadata.hpp"

#include "core/executor_interface.hpp"

namespace corvane::analysis::report {

/// The profile metadata of a loaded report: the records' columns and counters, and one symbol
/// per uid named from the report's image map ("kernel" and "<module>.ko" for kernel symbols,
/// entry names before image names, unmangled names before names). A uid named twice is a broken
/// invariant ("Duplicate symbol uid detected").
///
/// With an executor of concurrency above 1 the records of the images the symbols name are
/// decoded side by side on it first, the largest first, a large one in pieces of its file side by
/// side; the table, and the error a broken image gives, are the same as without one, where each
/// image is decoded when its first symbol is looked up.
raw_profile_metadata_t build_report_symbol_table(profile_metadata_records_t records,
                                                 const images::image_map_t& image_map,
                                                 executor_interface_t* executor = nullptr);

}
