#include "analysis/metrics/metric_table.hpp"

namespace corvane::analysis::metrics {

namespace {

metric_table_t build_metric_table()
{
    metric_table_t table;
    insert_metric_table_entries(table, metric_table_entries());
    return table;
}

// Filled during static initialisation: the rows are constants, so no other file's start-up can
// see it half-built, and nothing reads it before the entry point.
const metric_table_t built_in_table = build_metric_table();

}

void insert_metric_table_entries(metric_table_t& table, std::span<const metric_table_entry_t> entries)
{
    try {
        for (const metric_table_entry_t& entry : entries) {
            table.try_emplace(entry.name, metric_props_and_consts_t{entry.props, entry.consts});
        }
    }
    catch (...) {
        table.clear();
        table.rehash(0);
        throw;
    }
}

const metric_table_t& metric_table()
{
    return built_in_table;
}

}
