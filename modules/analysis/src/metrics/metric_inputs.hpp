/*
 * Describes which counters each metric reads and turns that description into a working processor.
 * A metric_inputs_t list fixes the order of the inputs; resolve_inputs looks each one up and
 * stores its report column at the same position. make_processor then builds the processor from
 * those columns, or gives null if one is absent. For each row of values, input_cells_t maps a
 * formula's index through the columns to a cell, and the scaling helpers finish the result. List
 * order and formula indexes form one contract, so reordering a list changes the meaning of the
 * formulas that read it.
 */
#pragma once

#include "analysis/metrics/metric_processor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace corvane::analysis::metrics {

/// PMU event numbers the formulas read, by their architectural mnemonics. The implementation-
/// defined numbers are written where they are used.
namespace pmu {
// The constants share the type std::uint32_t so that they can be mixed in one std::array, whose
// element type is deduced from its members.
inline constexpr std::uint32_t L1I_CACHE_REFILL = 0x01;
inline constexpr std::uint32_t L1I_TLB_REFILL = 0x02;
inline constexpr std::uint32_t L1D_CACHE_REFILL = 0x03;
inline constexpr std::uint32_t L1D_CACHE = 0x04;
inline constexpr std::uint32_t L1D_TLB_REFILL = 0x05;
inline constexpr std::uint32_t INST_RETIRED = 0x08;
inline constexpr std::uint32_t BR_IMMED_RETIRED = 0x0D;
inline constexpr std::uint32_t BR_RETURN_RETIRED = 0x0E;
inline constexpr std::uint32_t BR_MIS_PRED = 0x10;
inline constexpr std::uint32_t MEM_ACCESS = 0x13;
inline constexpr std::uint32_t L1I_CACHE = 0x14;
inline constexpr std::uint32_t L2D_CACHE = 0x16;
inline constexpr std::uint32_t L2D_CACHE_REFILL = 0x17;
inline constexpr std::uint32_t INST_SPEC = 0x1B;
inline constexpr std::uint32_t BR_RETIRED = 0x21;
inline constexpr std::uint32_t BR_MIS_PRED_RETIRED = 0x22;
inline constexpr std::uint32_t STALL_FRONTEND = 0x23;
inline constexpr std::uint32_t STALL_BACKEND = 0x24;
inline constexpr std::uint32_t L1D_TLB = 0x25;
inline constexpr std::uint32_t L1I_TLB = 0x26;
inline constexpr std::uint32_t L3D_CACHE_REFILL = 0x2A;
inline constexpr std::uint32_t L3D_CACHE = 0x2B;
inline constexpr std::uint32_t L2D_TLB_REFILL = 0x2D;
inline constexpr std::uint32_t L2D_TLB = 0x2F;
inline constexpr std::uint32_t DTLB_WALK = 0x34;
inline constexpr std::uint32_t ITLB_WALK = 0x35;
inline constexpr std::uint32_t LL_CACHE_RD = 0x36;
inline constexpr std::uint32_t LL_CACHE_MISS_RD = 0x37;
inline constexpr std::uint32_t OP_RETIRED = 0x3A;
inline constexpr std::uint32_t OP_SPEC = 0x3B;
inline constexpr std::uint32_t STALL_SLOT_BACKEND = 0x3D;
inline constexpr std::uint32_t STALL_SLOT_FRONTEND = 0x3E;
inline constexpr std::uint32_t STALL_SLOT = 0x3F;
inline constexpr std::uint32_t L1D_CACHE_REFILL_RD = 0x42;
inline constexpr std::uint32_t L1D_CACHE_REFILL_WR = 0x43;
inline constexpr std::uint32_t L2D_CACHE_REFILL_RD = 0x52;
inline constexpr std::uint32_t L2D_CACHE_REFILL_WR = 0x53;
inline constexpr std::uint32_t LDREX_SPEC = 0x6C;
inline constexpr std::uint32_t STREX_FAIL_SPEC = 0x6E;
inline constexpr std::uint32_t STREX_SPEC = 0x6F;
inline constexpr std::uint32_t LD_SPEC = 0x70;
inline constexpr std::uint32_t ST_SPEC = 0x71;
inline constexpr std::uint32_t LDST_SPEC = 0x72;
inline constexpr std::uint32_t DP_SPEC = 0x73;
inline constexpr std::uint32_t ASE_SPEC = 0x74;
inline constexpr std::uint32_t VFP_SPEC = 0x75;
inline constexpr std::uint32_t CRYPTO_SPEC = 0x77;
inline constexpr std::uint32_t BR_IMMED_SPEC = 0x78;
inline constexpr std::uint32_t BR_INDIRECT_SPEC = 0x7A;
inline constexpr std::uint32_t RC_LD_SPEC = 0x90;
inline constexpr std::uint32_t RC_ST_SPEC = 0x91;
inline constexpr std::uint32_t STALL_BACKEND_MEM = 0x4005;
inline constexpr std::uint32_t SVE_INST_SPEC = 0x8006;
}

/// What one formula reads, in the order its factory resolves it: the cycle counter first when
/// `cycles` is set, then the events.
template <std::size_t N>
struct metric_inputs_t {
    // When set, the cycle counter takes index 0 and each event moves up by one. Its key is
    // supplied by the caller and does not go through the event key lookup.
    bool cycles = false;
    std::array<std::uint32_t, N> events{};

    // Number of indexes a formula may use, not the number of events: three events plus cycles give
    // 4. It is constexpr because classes use it as a template argument.
    constexpr std::size_t size() const { return N + (cycles ? 1 : 0); }
};

// Lets the lists below omit N, which follows from the array: two events give N = 2, whatever the
// cycles flag says.
template <std::size_t N>
metric_inputs_t(bool, std::array<std::uint32_t, N>) -> metric_inputs_t<N>;

/// The report columns of a processor's inputs, in resolution order.
template <std::size_t N>
using input_columns_t = std::array<std::uint64_t, N>;

/// Resolves the inputs into columns; false when one of them was not recorded.
template <std::size_t N, std::size_t M>
bool resolve_inputs(const metric_inputs_t<N>& inputs,
                    const metric_event_keys_t& event_keys,
                    const report_counter_columns_t& counter_columns,
                    std::uint32_t cycles_key,
                    input_columns_t<M>& columns)
{
    // The flag is a run-time value here, so the compiler can only narrow M to two sizes: for N =
    // 1, M may be 1 or 2. find_metric_inputs checks the exact size against the flag.
    static_assert(M == N || M == N + 1);
    // An empty optional says that no slot is set aside for cycles, so the first event lands at
    // index 0. The columns are written in place through a span.
    return find_metric_inputs(event_keys, counter_columns, inputs.events,
                              inputs.cycles ? std::optional<std::uint32_t>(cycles_key) : std::nullopt, columns);
}

/// The processor over the resolved inputs, built with `leading` before the columns; null when an
/// input was not recorded.
template <typename processor_t, std::size_t N, typename... leading_t>
std::unique_ptr<i_metric_processor_t> make_processor(const metric_inputs_t<N>& inputs,
                                                     const metric_event_keys_t& event_keys,
                                                     const report_counter_columns_t& counter_columns,
                                                     std::uint32_t cycles_key,
                                                     const leading_t&... leading)
{
    // The array size comes from the processor class, so a class whose columns_t does not fit the
    // list fails to compile or fails the size check.
    typename processor_t::columns_t columns{};
    // After a failure the columns may be only partly filled, so they are dropped here and never
    // reach a processor.
    if (!resolve_inputs(inputs, event_keys, counter_columns, cycles_key, columns)) {
        return nullptr;
    }
    // The constructor must take the leading arguments in this order and the columns last. The
    // formula classes pass no leading arguments and take the columns alone.
    return std::make_unique<processor_t>(leading..., columns);
}

/// The cells of one row's inputs: a column at or beyond the row's count reads as empty.
template <std::size_t N>
class input_cells_t {
public:
    // Keeps the pointer and a reference to the columns without copying either, so the reader must
    // not outlive them. A temporary column array would leave the reference dangling.
    constexpr input_cells_t(const counter_value_t* values, std::uint64_t count, const input_columns_t<N>& columns)
        : values_(values), count_(count), columns_(columns)
    {
    }

    report::cell_value_t operator()(std::size_t input) const
    {
        // The index is not range-checked, so it must be below N. A formula that uses in(2) needs a
        // list with at least three inputs.
        const std::uint64_t column = columns_[input];
        // The bound is tested before the value is read, which keeps a short row from being read
        // past its end. With column 7, a count of 5 gives an empty cell, while a count of 8 reads
        // values_[7].
        return column < count_ ? report::cell_value_t(values_[column]) : report::cell_value_t();
    }

private:
    const counter_value_t* values_;
    std::uint64_t count_;
    const input_columns_t<N>& columns_;
};

/// The scalings and the complement of the formulas, in the landed cell arithmetic.
inline report::cell_value_t percent(const report::cell_value_t& ratio)
{
    // Expects the unscaled ratio: 0.25 becomes 25. Passing a value that is already a percentage
    // would scale it twice.
    return report::cell_value_t(std::int64_t{100}) * ratio;
}

// Used for events per thousand instructions: 50 events over 20000 instructions form 0.0025, which
// becomes 2.5.
inline report::cell_value_t per_thousand(const report::cell_value_t& ratio)
{
    return report::cell_value_t(std::int64_t{1000}) * ratio;
}

inline report::cell_value_t one_minus(const report::cell_value_t& x)
{
    return report::cell_value_t(std::int64_t{1}) - x;
}

// The input lists of the formulas. Lists read by several classes are shared, so those classes
// resolve their columns alike.
namespace inputs {
using namespace pmu;
// Cycles are input 0 and INST_RETIRED is input 1. cpi divides the first by the second and ipc does
// the reverse.
inline constexpr metric_inputs_t cycles_and_instructions{true, std::array{INST_RETIRED}};
inline constexpr metric_inputs_t cycles_and_stall_backend{true, std::array{STALL_BACKEND}};
inline constexpr metric_inputs_t cycles_and_stall_frontend{true, std::array{STALL_FRONTEND}};

// Raw event numbers carry the u suffix because a plain literal would be an int, and std::array
// cannot deduce one element type from mixed members.
inline constexpr metric_inputs_t backend_busy{false, std::array{STALL_BACKEND, 0x816Bu}};
inline constexpr metric_inputs_t backend_core{false, std::array{STALL_BACKEND, 0x816Au}};
inline constexpr metric_inputs_t backend_core_rename{false, std::array{0x816Au, 0x816Du}};
inline constexpr metric_inputs_t backend_mem_0{false, std::array{STALL_BACKEND, 0x8164u}};
inline constexpr metric_inputs_t backend_mem_1{false, std::array{STALL_BACKEND, STALL_BACKEND_MEM}};
inline constexpr metric_inputs_t backend_mem_store{false, std::array{0x8164u, 0x8168u}};
inline constexpr metric_inputs_t backend_mem_tlb{false, std::array{0x8164u, 0x8167u}};
inline constexpr metric_inputs_t backend_interlock_0{false, std::array{STALL_BACKEND, 0x816Cu}};
inline constexpr metric_inputs_t backend_interlock_1{false, std::array{STALL_BACKEND, 0xE4u}};
// Two classes split this pair into shares of its sum: values of 30 and 10 give 75 percent and 25
// percent.
inline constexpr metric_inputs_t backend_cache{false, std::array{0x8165u, STALL_BACKEND_MEM}};
// The same pair with its denominator added as input 2: 30 and 10 over 80 give 50 percent.
inline constexpr metric_inputs_t backend_mem_cache{false, std::array{0x8165u, STALL_BACKEND_MEM, 0x8164u}};

// The part comes first and the total second, so the formula is in(0) / in(1).
inline constexpr metric_inputs_t branch_direct{false, std::array{BR_IMMED_RETIRED, BR_RETIRED}};
inline constexpr metric_inputs_t branch_indirect{false, std::array{0x811Du, BR_RETIRED}};
inline constexpr metric_inputs_t branch_misprediction{false, std::array{BR_MIS_PRED_RETIRED, BR_RETIRED}};
// Here the total comes first, so the formula is in(1) / in(0). Swapping the events without the
// formula would invert the ratio.
inline constexpr metric_inputs_t branch_return{false, std::array{BR_RETIRED, BR_RETURN_RETIRED}};
inline constexpr metric_inputs_t branch_mpki_0{false, std::array{BR_MIS_PRED_RETIRED, INST_RETIRED}};
inline constexpr metric_inputs_t branch_mpki_1{false, std::array{BR_MIS_PRED, INST_RETIRED}};
// The first two inputs are added before the division: 150 and 50 over 1000 give 20 percent.
inline constexpr metric_inputs_t branch_spec{false, std::array{BR_IMMED_SPEC, BR_INDIRECT_SPEC, INST_SPEC}};

inline constexpr metric_inputs_t bus_read_latency{false, std::array{0x818Du, 0x8125u}};
// Read by both the pass and the fail ratio, which therefore add up to the whole for the same row.
inline constexpr metric_inputs_t cas_near{false, std::array{0x8171u, 0x8172u}};
inline constexpr metric_inputs_t crypto{false, std::array{CRYPTO_SPEC, INST_SPEC}};
inline constexpr metric_inputs_t integer_dp{false, std::array{DP_SPEC, INST_SPEC}};

inline constexpr metric_inputs_t dtlb_walk_large{false, std::array{0x8138u, L1D_TLB}};
inline constexpr metric_inputs_t dtlb_walk{false, std::array{DTLB_WALK, L1D_TLB}};
inline constexpr metric_inputs_t dtlb_walk_small{false, std::array{0x813Au, L1D_TLB}};
inline constexpr metric_inputs_t dtlb_mpki{false, std::array{DTLB_WALK, INST_RETIRED}};
inline constexpr metric_inputs_t dtlb_walk_depth{false, std::array{0x8136u, DTLB_WALK}};
// The walk count is input 0 here but input 1 in dtlb_walk_depth, so the two averages divide in
// opposite directions.
inline constexpr metric_inputs_t dtlb_walk_latency{false, std::array{DTLB_WALK, 0x8128u}};
inline constexpr metric_inputs_t itlb_walk_large{false, std::array{0x8139u, L1I_TLB}};
inline constexpr metric_inputs_t itlb_walk{false, std::array{ITLB_WALK, L1I_TLB}};
inline constexpr metric_inputs_t itlb_walk_small{false, std::array{0x813Bu, L1I_TLB}};
inline constexpr metric_inputs_t itlb_mpki{false, std::array{INST_RETIRED, ITLB_WALK}};
inline constexpr metric_inputs_t itlb_walk_depth{false, std::array{0x8137u, ITLB_WALK}};
inline constexpr metric_inputs_t itlb_walk_latency{false, std::array{ITLB_WALK, 0x8129u}};
inline constexpr metric_inputs_t instruction_fetch_latency{false, std::array{0x8124u, 0x8120u}};

inline constexpr metric_inputs_t frontend_core{false, std::array{STALL_FRONTEND, 0x8160u}};
inline constexpr metric_inputs_t frontend_core_flow{false, std::array{0x8160u, 0x8161u}};
inline constexpr metric_inputs_t frontend_core_flush{false, std::array{0x8160u, 0x8162u}};
inline constexpr metric_inputs_t frontend_mem{false, std::array{STALL_FRONTEND, 0x8158u}};
inline constexpr metric_inputs_t frontend_mem_tlb{false, std::array{0x8158u, 0x815Cu}};
inline constexpr metric_inputs_t frontend_cache{false, std::array{0x8159u, 0x815Bu}};
// The first two inputs are summed and divided by the third, as with backend_mem_cache.
inline constexpr metric_inputs_t frontend_mem_cache{false, std::array{0x8159u, 0x815Bu, 0x8158u}};

// Accesses first, refills second: 1000 accesses with 50 refills give a miss ratio of 5 percent.
inline constexpr metric_inputs_t l1d_cache{false, std::array{L1D_CACHE, L1D_CACHE_REFILL}};
inline constexpr metric_inputs_t l1d_tlb{false, std::array{L1D_TLB, L1D_TLB_REFILL}};
inline constexpr metric_inputs_t l1i_cache{false, std::array{L1I_CACHE, L1I_CACHE_REFILL}};
inline constexpr metric_inputs_t l1i_tlb{false, std::array{L1I_TLB, L1I_TLB_REFILL}};
// Shared by the l2 and l2d miss ratios, so both names report the same value.
inline constexpr metric_inputs_t l2d_cache{false, std::array{L2D_CACHE, L2D_CACHE_REFILL}};
inline constexpr metric_inputs_t l2d_tlb{false, std::array{L2D_TLB, L2D_TLB_REFILL}};
inline constexpr metric_inputs_t l3d_cache{false, std::array{L3D_CACHE, L3D_CACHE_REFILL}};
inline constexpr metric_inputs_t l1d_cache_mpki{false, std::array{INST_RETIRED, L1D_CACHE_REFILL}};
// Read and write refills are separate inputs that the formula adds: 30 and 20 over 10000
// instructions give 5 per thousand.
inline constexpr metric_inputs_t l1d_cache_split_mpki{false, std::array{INST_RETIRED, L1D_CACHE_REFILL_RD, L1D_CACHE_REFILL_WR}};
inline constexpr metric_inputs_t l1d_tlb_mpki{false, std::array{INST_RETIRED, L1D_TLB_REFILL}};
inline constexpr metric_inputs_t l1i_cache_mpki{false, std::array{INST_RETIRED, L1I_CACHE_REFILL}};
inline constexpr metric_inputs_t l1i_tlb_mpki{false, std::array{INST_RETIRED, L1I_TLB_REFILL}};
inline constexpr metric_inputs_t l2d_cache_mpki{false, std::array{INST_RETIRED, L2D_CACHE_REFILL}};
inline constexpr metric_inputs_t l2d_cache_split_mpki{false, std::array{INST_RETIRED, L2D_CACHE_REFILL_RD, L2D_CACHE_REFILL_WR}};
inline constexpr metric_inputs_t l2d_tlb_mpki{false, std::array{INST_RETIRED, L2D_TLB_REFILL}};
inline constexpr metric_inputs_t l3d_cache_mpki{false, std::array{INST_RETIRED, L3D_CACHE_REFILL}};
// Misses come first. With 50 misses in 200 reads, the hit ratio is (200 - 50) / 200, or 75
// percent, and the miss ratio is 25 percent.
inline constexpr metric_inputs_t ll_cache_read{false, std::array{LL_CACHE_MISS_RD, LL_CACHE_RD}};
inline constexpr metric_inputs_t ll_cache_read_mpki{false, std::array{INST_RETIRED, LL_CACHE_MISS_RD}};

inline constexpr metric_inputs_t ldrex{false, std::array{INST_SPEC, LDREX_SPEC}};
inline constexpr metric_inputs_t load_ls{false, std::array{LDST_SPEC, LD_SPEC}};
inline constexpr metric_inputs_t load{false, std::array{INST_SPEC, LD_SPEC}};
inline constexpr metric_inputs_t load_store{false, std::array{INST_SPEC, LDST_SPEC}};
inline constexpr metric_inputs_t rc_ld{false, std::array{INST_SPEC, RC_LD_SPEC}};
inline constexpr metric_inputs_t rc_st{false, std::array{INST_SPEC, RC_ST_SPEC}};
inline constexpr metric_inputs_t retired_insns{false, std::array{INST_RETIRED, INST_SPEC}};
inline constexpr metric_inputs_t retired_ops{false, std::array{OP_RETIRED, OP_SPEC}};
inline constexpr metric_inputs_t scalar_fp{false, std::array{INST_SPEC, VFP_SPEC}};
inline constexpr metric_inputs_t simd{false, std::array{ASE_SPEC, INST_SPEC}};
inline constexpr metric_inputs_t store_ls{false, std::array{LDST_SPEC, ST_SPEC}};
inline constexpr metric_inputs_t store{false, std::array{INST_SPEC, ST_SPEC}};
inline constexpr metric_inputs_t strex_fail{false, std::array{STREX_FAIL_SPEC, STREX_SPEC}};
inline constexpr metric_inputs_t strex{false, std::array{INST_SPEC, STREX_SPEC}};
inline constexpr metric_inputs_t strex_fail_mpki{false, std::array{INST_SPEC, STREX_FAIL_SPEC}};
inline constexpr metric_inputs_t sve_all{false, std::array{INST_SPEC, SVE_INST_SPEC}};
inline constexpr metric_inputs_t load_latency{false, std::array{MEM_ACCESS, 0x8121u}};

inline constexpr metric_inputs_t backend_bound_0{true, std::array{STALL_SLOT_BACKEND}};
// With cycles at index 0, BR_MIS_PRED is input 1 and STALL_SLOT_BACKEND is input 2, while in
// backend_bound_0 the stall event is input 1.
inline constexpr metric_inputs_t backend_bound_1{true, std::array{BR_MIS_PRED, STALL_SLOT_BACKEND}};
inline constexpr metric_inputs_t frontend_bound_0{true, std::array{0x8162u, STALL_SLOT_FRONTEND}};
inline constexpr metric_inputs_t frontend_bound_mispredicted{true, std::array{BR_MIS_PRED, STALL_SLOT_FRONTEND}};
inline constexpr metric_inputs_t bad_speculation_0{true, std::array{BR_MIS_PRED, OP_RETIRED, OP_SPEC, STALL_SLOT}};
// OP_RETIRED and OP_SPEC are inputs 1 and 2 here but 2 and 3 in bad_speculation_0, so a formula
// cannot be moved between the two lists unchanged.
inline constexpr metric_inputs_t bad_speculation_2{true, std::array{OP_RETIRED, OP_SPEC, 0x8162u, STALL_SLOT}};
inline constexpr metric_inputs_t retiring{true, std::array{OP_RETIRED, OP_SPEC, STALL_SLOT}};
}

}
