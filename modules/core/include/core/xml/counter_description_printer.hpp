#pragma once

#include "core/xml/counter_description.hpp"

#include <ostream>

namespace corvane::xml {

/// Writes the one-line description of a stock counter, as error messages quote it.
void print_counter_description(std::ostream& os, const stock_counter_t& counter);

}
