#pragma once

#include <string>

namespace corvane::analysis::report {

/// What a report tells about one of its columns; the head of every kind of column.
struct report_column_t {
    /// Written before the title in table headers; may be empty.
    std::string group;
    std::string title;
    /// Shown unless all columns are asked for; false for raw counters that only feed metrics.
    bool visible_by_default = true;
};

}
