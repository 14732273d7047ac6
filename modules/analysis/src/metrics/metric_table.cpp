#include "analysis/metrics/metric_table.hpp"

namespace corvane::analysis::metrics {

const metric_table_t& metric_table()
{
    static const metric_table_t table;
    return table;
}

}
