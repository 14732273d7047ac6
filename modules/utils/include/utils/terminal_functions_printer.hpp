#pragma once

#include "utils/column_filter.hpp"
#include "utils/functions_printer.hpp"

#include <ostream>

namespace corvane::trelvis {

/// The hot-functions table as fixed-width console text, every line flushed.
class terminal_functions_printer_t final : public functions_printer_t {
public:
    /// The stream must outlive the printer.
    terminal_functions_printer_t(std::ostream& out, column_filter_t column_filter);

    void print(const sorted_functions_table_t& table) override;

private:
    std::ostream& out;
    column_filter_t column_filter;
};

}
