#pragma once

#include <boost/regex_fwd.hpp>

#include <string>
#include <string_view>

namespace corvane {

/// The display category of a counter or counter-set name: the display name of its CPU type,
/// a family name rebuilt from the counter-set name, "Other", "Perf Hardware" or empty text.
/// keep_shared: a counter set that several CPU types share and no family rule names yields
/// the counter-set name itself (otherwise empty text).
std::string counter_set_category_name(std::string_view name, bool keep_shared);

/// The pattern's second group when it matches the whole text, else empty text.
std::string_view counter_set_category_from_cpu_name(const boost::regex& pattern, std::string_view text);

}
