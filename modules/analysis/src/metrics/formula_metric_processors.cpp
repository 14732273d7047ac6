// The metrics computed by one expression over their inputs: ratios, counts per thousand, shares
// and complements. Each is its own class; the list below is expanded into the classes, their
// factories and their table definitions.

#include "analysis/metrics/metric_processors.hpp"

#include "metric_inputs.hpp"
#include "metric_processor_groups.hpp"

#include <array>
#include <memory>

namespace corvane::analysis::metrics {

// X(metric with its variant, display group, input list, formula over the inputs `in(i)`, in the
// order the list resolves them). A ratio is formed first and scaled afterwards, so whether a
// result stays an integer depends on the unscaled ratio.
#define CORVANE_FORMULA_METRICS(X)                                                                         \
    X(backend_busy_bound, 10, inputs::backend_busy, percent(in(1) / in(0)))                                \
    X(backend_cache_l1d_bound, 10, inputs::backend_cache, percent(in(0) / (in(0) + in(1))))                \
    X(backend_cache_l2d_bound, 10, inputs::backend_cache, percent(in(1) / (in(1) + in(0))))                \
    X(backend_core_bound, 10, inputs::backend_core, percent(in(1) / in(0)))                                \
    X(backend_core_rename_bound, 10, inputs::backend_core_rename, percent(in(1) / in(0)))                  \
    X(backend_mem_bound_0, 10, inputs::backend_mem_0, percent(in(1) / in(0)))                              \
    X(backend_mem_bound_1, 10, inputs::backend_mem_1, percent(in(1) / in(0)))                              \
    X(backend_mem_cache_bound_0, 10, inputs::backend_mem_cache, percent((in(0) + in(1)) / in(2)))          \
    X(backend_mem_cache_bound_1, 10, inputs::backend_mem_cache, percent((in(0) + in(1)) / in(2)))          \
    X(backend_mem_store_bound_0, 10, inputs::backend_mem_store, percent(in(1) / in(0)))                    \
    X(backend_mem_store_bound_1, 10, inputs::backend_mem_store, percent(in(1) / in(0)))                    \
    X(backend_mem_tlb_bound_0, 10, inputs::backend_mem_tlb, percent(in(1) / in(0)))                        \
    X(backend_mem_tlb_bound_1, 10, inputs::backend_mem_tlb, percent(in(1) / in(0)))                        \
    X(backend_stall_interlock_bound_0, 10, inputs::backend_interlock_0, percent(in(1) / in(0)))            \
    X(backend_stall_interlock_bound_1, 10, inputs::backend_interlock_1, percent(in(1) / in(0)))            \
    X(backend_stalled_cycles, 7, inputs::cycles_and_stall_backend, percent(in(1) / in(0)))                 \
    X(branch_direct_ratio, 8, inputs::branch_direct, percent(in(0) / in(1)))                               \
    X(branch_indirect_ratio, 8, inputs::branch_indirect, percent(in(0) / in(1)))                           \
    X(branch_misprediction_ratio, 8, inputs::branch_misprediction, percent(in(0) / in(1)))                 \
    X(branch_mpki_0, 8, inputs::branch_mpki_0, per_thousand(in(0) / in(1)))                                \
    X(branch_mpki_1, 8, inputs::branch_mpki_1, per_thousand(in(0) / in(1)))                                \
    X(branch_percentage, 8, inputs::branch_spec, percent((in(0) + in(1)) / in(2)))                         \
    X(branch_return_ratio, 8, inputs::branch_return, percent(in(1) / in(0)))                               \
    X(bus_read_requests_average_latency, 18, inputs::bus_read_latency, in(1) / in(0))                      \
    X(cas_near_fail_ratio, 19, inputs::cas_near, percent(one_minus(in(0) / in(1))))                        \
    X(cas_near_pass_ratio, 19, inputs::cas_near, percent(in(0) / in(1)))                                   \
    X(cpi, 0, inputs::cycles_and_instructions, in(0) / in(1))                                              \
    X(crypto_percentage, 17, inputs::crypto, percent(in(0) / in(1)))                                       \
    X(dtlb_mpki, 12, inputs::dtlb_mpki, per_thousand(in(0) / in(1)))                                       \
    X(dtlb_walk_average_depth_0, 12, inputs::dtlb_walk_depth, in(0) / in(1))                               \
    X(dtlb_walk_average_depth_1, 12, inputs::dtlb_walk_depth, in(0) / in(1))                               \
    X(dtlb_walk_average_latency, 12, inputs::dtlb_walk_latency, in(1) / in(0))                             \
    X(dtlb_walk_large_ratio, 12, inputs::dtlb_walk_large, percent(in(0) / in(1)))                          \
    X(dtlb_walk_ratio, 12, inputs::dtlb_walk, percent(in(0) / in(1)))                                      \
    X(dtlb_walk_small_ratio, 12, inputs::dtlb_walk_small, percent(in(0) / in(1)))                          \
    X(frontend_cache_l1i_bound, 9, inputs::frontend_cache, percent(in(0) / (in(0) + in(1))))               \
    X(frontend_cache_l2i_bound, 9, inputs::frontend_cache, percent(in(1) / (in(1) + in(0))))               \
    X(frontend_core_bound, 9, inputs::frontend_core, percent(in(1) / in(0)))                               \
    X(frontend_core_flow_bound, 9, inputs::frontend_core_flow, percent(in(1) / in(0)))                     \
    X(frontend_core_flush_bound, 9, inputs::frontend_core_flush, percent(in(1) / in(0)))                   \
    X(frontend_mem_bound, 9, inputs::frontend_mem, percent(in(1) / in(0)))                                 \
    X(frontend_mem_cache_bound, 9, inputs::frontend_mem_cache, percent((in(0) + in(1)) / in(2)))           \
    X(frontend_mem_tlb_bound, 9, inputs::frontend_mem_tlb, percent(in(1) / in(0)))                         \
    X(frontend_stalled_cycles, 5, inputs::cycles_and_stall_frontend, percent(in(1) / in(0)))               \
    X(instruction_fetch_average_latency, 11, inputs::instruction_fetch_latency, in(1) / in(0))             \
    X(integer_dp_percentage, 17, inputs::integer_dp, percent(in(0) / in(1)))                               \
    X(ipc, 1, inputs::cycles_and_instructions, in(1) / in(0))                                              \
    X(itlb_mpki, 11, inputs::itlb_mpki, per_thousand(in(1) / in(0)))                                       \
    X(itlb_walk_average_depth_0, 11, inputs::itlb_walk_depth, in(0) / in(1))                               \
    X(itlb_walk_average_depth_1, 11, inputs::itlb_walk_depth, in(0) / in(1))                               \
    X(itlb_walk_average_latency, 11, inputs::itlb_walk_latency, in(1) / in(0))                             \
    X(itlb_walk_large_ratio, 11, inputs::itlb_walk_large, percent(in(0) / in(1)))                          \
    X(itlb_walk_ratio, 11, inputs::itlb_walk, percent(in(0) / in(1)))                                      \
    X(itlb_walk_small_ratio, 11, inputs::itlb_walk_small, percent(in(0) / in(1)))                          \
    X(l1d_cache_miss_ratio, 12, inputs::l1d_cache, percent(in(1) / in(0)))                                 \
    X(l1d_cache_mpki_0, 12, inputs::l1d_cache_mpki, per_thousand(in(1) / in(0)))                           \
    X(l1d_cache_mpki_1, 12, inputs::l1d_cache_split_mpki, per_thousand((in(1) + in(2)) / in(0)))           \
    X(l1d_cache_mpki_2, 12, inputs::l1d_cache_mpki, per_thousand(in(1) / in(0)))                           \
    X(l1d_tlb_miss_ratio, 12, inputs::l1d_tlb, percent(in(1) / in(0)))                                     \
    X(l1d_tlb_mpki, 12, inputs::l1d_tlb_mpki, per_thousand(in(1) / in(0)))                                 \
    X(l1i_cache_miss_ratio, 11, inputs::l1i_cache, percent(in(1) / in(0)))                                 \
    X(l1i_cache_mpki, 11, inputs::l1i_cache_mpki, per_thousand(in(1) / in(0)))                             \
    X(l1i_tlb_miss_ratio, 11, inputs::l1i_tlb, percent(in(1) / in(0)))                                     \
    X(l1i_tlb_mpki, 11, inputs::l1i_tlb_mpki, per_thousand(in(1) / in(0)))                                 \
    X(l2_cache_miss_ratio, 13, inputs::l2d_cache, percent(in(1) / in(0)))                                  \
    X(l2_cache_mpki_0, 13, inputs::l2d_cache_split_mpki, per_thousand((in(1) + in(2)) / in(0)))            \
    X(l2_cache_mpki_1, 13, inputs::l2d_cache_mpki, per_thousand(in(1) / in(0)))                            \
    X(l2_tlb_miss_ratio, 13, inputs::l2d_tlb, percent(in(1) / in(0)))                                      \
    X(l2_tlb_mpki, 13, inputs::l2d_tlb_mpki, per_thousand(in(1) / in(0)))                                  \
    X(l2d_cache_miss_ratio, 13, inputs::l2d_cache, percent(in(1) / in(0)))                                 \
    X(l2d_cache_mpki_0, 13, inputs::l2d_cache_split_mpki, per_thousand((in(1) + in(2)) / in(0)))           \
    X(l2d_cache_mpki_1, 13, inputs::l2d_cache_mpki, per_thousand(in(1) / in(0)))                           \
    X(l3_cache_miss_ratio, 14, inputs::l3d_cache, percent(in(1) / in(0)))                                  \
    X(l3_cache_mpki, 14, inputs::l3d_cache_mpki, per_thousand(in(1) / in(0)))                              \
    X(ldrex_percentage, 16, inputs::ldrex, percent(in(1) / in(0)))                                         \
    X(ll_cache_read_hit_ratio, 15, inputs::ll_cache_read, percent((in(1) - in(0)) / in(1)))                \
    X(ll_cache_read_miss_ratio, 15, inputs::ll_cache_read, percent(in(0) / in(1)))                         \
    X(ll_cache_read_mpki, 15, inputs::ll_cache_read_mpki, per_thousand(in(1) / in(0)))                     \
    X(load_average_latency, 16, inputs::load_latency, in(1) / in(0))                                       \
    X(load_ls_percentage, 16, inputs::load_ls, percent(in(1) / in(0)))                                     \
    X(load_percentage, 16, inputs::load, percent(in(1) / in(0)))                                           \
    X(load_store_percentage, 16, inputs::load_store, percent(in(1) / in(0)))                               \
    X(rc_ld_percentage, 16, inputs::rc_ld, percent(in(1) / in(0)))                                         \
    X(rc_st_percentage, 16, inputs::rc_st, percent(in(1) / in(0)))                                         \
    X(retired_insns_percent, 2, inputs::retired_insns, percent(in(0) / in(1)))                             \
    X(retired_ops_percent, 2, inputs::retired_ops, percent(in(0) / in(1)))                                 \
    X(scalar_fp_percentage, 17, inputs::scalar_fp, percent(in(1) / in(0)))                                 \
    X(simd_percentage, 17, inputs::simd, percent(in(0) / in(1)))                                           \
    X(store_ls_percentage, 16, inputs::store_ls, percent(in(1) / in(0)))                                   \
    X(store_percentage, 16, inputs::store, percent(in(1) / in(0)))                                         \
    X(strex_fail_mpki, 16, inputs::strex_fail_mpki, per_thousand(in(1) / in(0)))                           \
    X(strex_fail_percent, 16, inputs::strex_fail, percent(in(0) / in(1)))                                  \
    X(strex_percentage, 16, inputs::strex, percent(in(1) / in(0)))                                         \
    X(sve_all_percentage, 17, inputs::sve_all, percent(in(1) / in(0)))

namespace {

using report::cell_value_t;

// Turns one list row into a processor class. The formula is pasted as text into compute(), so it
// must call the local reader `in`, and that name cannot change without changing the list.
// input_list.size() serves as a template argument, so input lists must be constexpr. The class
// keeps its own copy of the columns, and `in` only borrows it for one call. For cpi, in(0) is the
// cycle counter and in(1) is INST_RETIRED, so 3000 cycles over 2000 instructions means 3000 /
// 2000. The override argument is left unnamed because no formula here depends on it.
#define CORVANE_DEFINE_CLASS(metric, group, input_list, formula)                                          \
    class metric_##metric##_processor_t final : public i_metric_processor_t {                              \
    public:                                                                                                \
        using columns_t = input_columns_t<input_list.size()>;                                              \
        explicit metric_##metric##_processor_t(const columns_t& columns) : columns_(columns) {}            \
        cell_value_t compute(const counter_value_t* values, std::uint64_t count,                           \
                             const cell_value_t& /*slots_override*/) const override                        \
        {                                                                                                  \
            const input_cells_t<input_list.size()> in(values, count, columns_);                            \
            return formula;                                                                                \
        }                                                                                                  \
                                                                                                           \
    private:                                                                                               \
        columns_t columns_;                                                                                \
    };

// Expanded inside the unnamed namespace, so the classes are visible only to this source file and
// are reached from outside through their factories. The expansion has to come before the
// factories, because make_processor needs the complete class for its columns_t and constructor. A
// metric name may appear once in the list, since a repeat would define the same class twice.
// Variants such as backend_mem_bound_0 and backend_mem_bound_1 are separate classes with the same
// formula but different input lists, so one can be built when the other lacks an input.
CORVANE_FORMULA_METRICS(CORVANE_DEFINE_CLASS)
#undef CORVANE_DEFINE_CLASS


}

// Turns one list row into a factory and its props. The factory passes the same input list to
// make_processor that sized the class, so the resolved columns and the indexes used by the formula
// agree. It returns null when an input was not recorded, and callers must check for that. The
// constants parameter is unnamed because these formulas need only counters, but it stays in the
// signature. The props object ties the factory's address to the display group, and its own address
// later identifies the metric in find_metric_processor, so it must not be replaced by a copy.
#define CORVANE_DEFINE_FACTORY(metric, group, input_list, formula)                                        \
    std::unique_ptr<i_metric_processor_t> make_metric_##metric##_processor(                                \
        const metric_consts_t*, const metric_event_keys_t& event_keys,                                     \
        const report_counter_columns_t& counter_columns, std::uint32_t cycles_key)                         \
    {                                                                                                      \
        return make_processor<metric_##metric##_processor_t>(input_list, event_keys, counter_columns,      \
                                                             cycles_key);                                  \
    }                                                                                                      \
    const metric_props_t metric_##metric##_props{&make_metric_##metric##_processor, group};

// Expanded outside the unnamed namespace, after the classes it builds and before the catalogue
// rows that take the address of each props object. The ipc row, for example, yields
// make_metric_ipc_processor and metric_ipc_props with group 1. It shares its input list with cpi,
// so both factories succeed or fail together for the same recording, and only the direction of the
// division differs. The formula argument is unused in this expansion, but the macro must still
// accept it because the list passes the same four arguments to whichever macro it is given.
CORVANE_FORMULA_METRICS(CORVANE_DEFINE_FACTORY)
#undef CORVANE_DEFINE_FACTORY

#define CORVANE_CATALOGUE_ROW(metric, group, input_list, formula)                                         \
    metric_processor_info_t{"metric_" #metric "_processor_t", metric_name_of(#metric), &metric_##metric##_props, \
                            input_list.cycles, input_list.events},

std::span<const metric_processor_info_t> formula_metric_processors()
{
    // The rows are static because the returned span only points at them; a local array would be
    // gone once the function returned. They are built on the first call. Each expansion ends with
    // a comma, and the one left after the last row is allowed in a braced list. For cpi the
    // adjacent string literals join into "metric_cpi_processor_t", the name that
    // metric_processors() sorts by. The cycles flag and events come from the same input list the
    // factory resolves, so the table's stated inputs cannot drift from the ones actually read.
    static const metric_processor_info_t rows[] = {CORVANE_FORMULA_METRICS(CORVANE_CATALOGUE_ROW)};
    // The array converts to a span whose length comes from the array itself, so adding or removing
    // a list row needs no separate count. Nothing is copied here, and the span stays valid until
    // the static rows are destroyed at program exit. The rows are still in list order at this
    // point; metric_processors() copies them into its own table and sorts that copy, so nothing
    // should rely on the position of a row in this span.
    return rows;
}
#undef CORVANE_CATALOGUE_ROW

}
