#pragma once

#include <cstdint>
#include <unordered_map>

namespace corvane::analysis::db::write {

/// The state a CPU-based consumer keeps of one CPU, created (knowing its CPU) on first use.
template <typename State>
State& per_cpu_state(std::unordered_map<std::uint32_t, State>& states, std::uint32_t cpu)
{
    auto [it, inserted] = states.try_emplace(cpu);
    if (inserted) {
        it->second.cpu = cpu;
    }
    return it->second;
}

}
