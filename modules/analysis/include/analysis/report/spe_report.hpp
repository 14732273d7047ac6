#pragma once

#include "analysis/report/samples_report_base.hpp"

namespace corvane::analysis::report {

/// The report of statistical-profiling samples; its samples carry no call stacks, so
/// get_call_paths returns the functions table only.
class spe_report_t : public samples_report_base_t {};

}
