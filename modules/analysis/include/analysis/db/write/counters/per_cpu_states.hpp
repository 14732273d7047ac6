#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::db::write {

/// The states a CPU-based consumer keeps, one per CPU, created (knowing its CPU) on first use.
/// Every value looks its CPU's state up: the map's nodes do not move, so a table indexed by CPU
/// number answers without hashing. The map stays the owner and gives the iteration order.
template <typename State>
class per_cpu_states_t {
public:
    using map_type = std::unordered_map<std::uint32_t, State>;

    per_cpu_states_t() = default;
    // A copy's table would point into the original; a move takes the nodes along.
    per_cpu_states_t(const per_cpu_states_t&) = delete;
    per_cpu_states_t& operator=(const per_cpu_states_t&) = delete;
    per_cpu_states_t(per_cpu_states_t&&) noexcept = default;
    per_cpu_states_t& operator=(per_cpu_states_t&&) noexcept = default;

    State& operator[](std::uint32_t cpu)
    {
        if (cpu < direct.size() && direct[cpu] != nullptr) [[likely]] {
            return *direct[cpu];
        }
        return find_or_create(cpu);
    }

    [[nodiscard]] bool empty() const noexcept { return states.empty(); }
    typename map_type::iterator begin() noexcept { return states.begin(); }
    typename map_type::iterator end() noexcept { return states.end(); }
    typename map_type::const_iterator begin() const noexcept { return states.begin(); }
    typename map_type::const_iterator end() const noexcept { return states.end(); }

private:
    static constexpr std::uint32_t max_direct_cpus = 4096;

    /// Out of line, so that the table lookup of every value stays small enough to inline.
    [[gnu::noinline]] State& find_or_create(std::uint32_t cpu)
    {
        auto [it, inserted] = states.try_emplace(cpu);
        if (inserted) {
            it->second.cpu = cpu;
        }
        // CPU numbers come off the capture: only plausible ones get a slot.
        if (cpu < max_direct_cpus) {
            if (cpu >= direct.size()) {
                direct.resize(static_cast<std::size_t>(cpu) + 1, nullptr);
            }
            direct[cpu] = &it->second;
        }
        return it->second;
    }

    map_type states;
    std::vector<State*> direct;
};

}
