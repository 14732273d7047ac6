#pragma once

#include <string_view>

namespace corvane {

/// The counter-set part of a counter name: everything before the last "_cnt<N>", "_ccnt",
/// "_freq", "_irq", "_softirq", "_system" or "_user" that ends the name; otherwise the whole
/// name. The result views the argument.
std::string_view split_counter_name(std::string_view counter_name);

}
