#pragma once

#include "analysis/report/samples_report_base.hpp"

namespace corvane::analysis::report {

/// The report of periodic and event-based samples with their call stacks and derived CPU
/// metrics; get_call_paths returns both the functions table and the call stacks.
class backtrace_report_t : public samples_report_base_t {};

}
