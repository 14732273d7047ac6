#pragma once

#include "zqcformat/events/warning.hpp"

#include <boost/filesystem/path.hpp>

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// The (title, text) pairs that the capture daemon reported among the "other_warnings" of the
/// capture's own counters.xml, ordered by title, then text.
using setup_warning_set_t = std::set<std::pair<std::string, std::string>>;

/// Fills a new "warning" element: the title, the category's and the severity's words, then the
/// text as the element's content.
void write_warning_element(tinyxml2::XMLElement& element, std::string_view title, std::string_view text,
                           warning_category_t category, warning_severity_t severity);

/// Writes warnings.xml: the capture daemon's warnings first (as medium "pellux_setup"
/// warnings, in the set's order), then the capture warnings table in its order. Throws
/// codec_exception_t when the file cannot be saved.
void write_warnings_metadata(const setup_warning_set_t& other_warnings, std::span<const warning_t> capture_warnings,
                             const boost::filesystem::path& db_folder);

}
