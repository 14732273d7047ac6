/*
 * Joins the processor tables into one list sorted by class name, and looks entries up by their
 * props.
 */
#include "analysis/metrics/metric_processors.hpp"

#include "metric_processor_groups.hpp"

#include <algorithm>
#include <vector>

namespace corvane::analysis::metrics {

std::span<const metric_processor_info_t> metric_processors()
{
    // Built once and kept, so returned spans and entry pointers stay valid between calls.
    static const std::vector<metric_processor_info_t> all = [] {
        std::vector<metric_processor_info_t> rows;
        for (const auto part : {formula_metric_processors(), top_down_metric_processors()}) {
            rows.insert(rows.end(), part.begin(), part.end());
        }
        std::sort(rows.begin(), rows.end(), [](const metric_processor_info_t& a, const metric_processor_info_t& b) {
            return a.class_name < b.class_name;
        });
        return rows;
    }();
    return all;
}

const metric_processor_info_t* find_metric_processor(const metric_props_t* props)
{
    for (const metric_processor_info_t& info : metric_processors()) {
        // Compares addresses, not contents, so a copied props object finds nothing.
        if (info.props == props) {
            return &info;
        }
    }
    return nullptr;
}

}
