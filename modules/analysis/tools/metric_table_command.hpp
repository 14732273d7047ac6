#pragma once

#include <ostream>
#include <string_view>

namespace corvane::analysis::tools {

/// Prints the compiled metric table, one row a line: key, processor class, display group, the
/// counter set's slots and weights, and the inputs by mnemonic (CYC for the cycle counter, the
/// number where the event has no mnemonic). With a counter set, only that set's rows; false when
/// the table has no row of it.
bool print_metric_table(std::ostream& out, std::string_view counter_set = {});

}
