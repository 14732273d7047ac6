#pragma once

#include "elfdwarf/spare_workers.hpp"

#include <cstddef>
#include <functional>

namespace corvane::elfdwarf::detail {

/// Runs work(i) once for every i in [0, count): on the calling thread and on as many spare
/// workers as it can take (none without spare), each taking the next index until none is left;
/// returns when every call has returned. Work must not throw. Taken workers are given back.
void share_out(spare_workers_t* spare, std::size_t count, const std::function<void(std::size_t)>& work);

}
