#include "zqcformat/events/capture_warnings.hpp"

#include <algorithm>
#include <utility>

namespace corvane::zqcformat::db {

void capture_warnings_t::add(analysis::warning_t warning)
{
    // Warnings are few per capture, however often one is raised, so a scan is enough.
    if (std::find(entries_.begin(), entries_.end(), warning) == entries_.end()) {
        entries_.push_back(std::move(warning));
    }
}

}
