#pragma once

#include "analysis/model/generic_process_model.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <map>
#include <unordered_set>

namespace corvane::analysis::profile {

/// Exit time -> the threads that exited then.
using thread_exit_index_t = std::map<std::int64_t, std::unordered_set<unique_thread_id_t>>;

/// The exits of every thread of every machine of the model; threads alive at the end are left out.
thread_exit_index_t build_thread_exit_index(const model::generic_process_model_t& model);

}
