#pragma once

#include "utils/sorted_functions_table.hpp"

namespace corvane::trelvis {

/// Writes a functions table, header and rows, in one output form.
class functions_printer_t {
public:
    virtual void print(const sorted_functions_table_t& table) = 0;
    virtual ~functions_printer_t() = default;

protected:
    functions_printer_t() = default;
    functions_printer_t(const functions_printer_t&) = default;
    functions_printer_t& operator=(const functions_printer_t&) = default;
};

}
