#pragma once

#include "zqcformat/xml/parse_setup_warning.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace corvane::xml {

using warning_set_t = zqcformat::xml::warning_set_t;

/// The capture's own counters.xml: what was configured, the daemon's warnings and the CPU
/// clusters. (Not the database's counters.xml.)
struct counters_xml_t {
    std::set<std::string> counters;
    std::set<std::string> spe_ids;
    warning_set_t setup_warnings;
    warning_set_t other_warnings;
    std::map<std::uint32_t, std::string> cluster_names;
    /// CPU number to cluster number.
    std::map<std::uint32_t, std::uint32_t> cpu_clusters;
};

/// Reads the capture's counters.xml; a path that is not a regular file gives an empty record.
/// Throws codec_exception_t (invalid counters.xml) when the file does not load or has no
/// "counters" root. Malformed entries are skipped.
counters_xml_t read_counters_xml(const boost::filesystem::path& path);

/// Adds the warnings of a text whose pieces are separated by "|".
void add_warnings(std::string_view text, warning_set_t& warnings);

}
