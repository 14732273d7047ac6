/*
 * Reads one key per row first and sorts the pairs of uid and key, so that the comparison needs no
 * lookup in the table.
 */
#include "function_row_order.hpp"

#include <algorithm>

namespace corvane::trelvis {

std::vector<analysis::profile::global_symbol_uid_t> function_row_order(
    const analysis::report::functions_table_t& functions,
    const sorted_functions_table_t& table)
{
    using analysis::profile::global_symbol_uid_t;
    struct keyed_row_t {
        global_symbol_uid_t uid;
        analysis::report::cell_value_t key;
    };
    std::vector<keyed_row_t> keyed;
    keyed.reserve(functions.rows.size());
    // The unknown function (uid 0) is a row like the others, so that a column sums to the total.
    for (const auto& [uid, values] : functions.rows) {
        // Without columns each row gets the same default key, which leaves the order to the uid.
        keyed.push_back({uid, table.columns.empty() ? analysis::report::cell_value_t() : table.value_of(uid, 0)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const keyed_row_t& a, const keyed_row_t& b) {
        if (a.key > b.key) {
            return true;
        }
        if (b.key > a.key) {
            return false;
        }
        // Cells 5, 9, 5 for the uids 3, 7, 1 give the order 7, 1, 3.
        return a.uid < b.uid;
    });

    std::vector<global_symbol_uid_t> order;
    order.reserve(keyed.size());
    for (const keyed_row_t& row : keyed) {
        order.push_back(row.uid);
    }
    return order;
}

}
