/*
 * Defines the columns of the SPE tables and computes their derived cells from a row of counters.
 * The numbers used as keys are positions in that row, in the order in which counter_columns titles
 * them. The value functions are templates over those keys, so an instantiation is a plain function
 * whose pointer is stored beside its title in a table. A call through such a pointer gathers a
 * numerator and a divisor with the wrapping helpers and hands them to spe_div, which settles the
 * case of a divisor that is not positive. Callers reach the tables as spans over constants.
 */
#include "analysis/report/spe_columns.hpp"

#include <array>
#include <cstdint>

namespace corvane::analysis::report {
namespace {

// Shared by the raw, derived and total-based columns, so that the three tables carry the same
// group name.
constexpr const char* group = "SPE";

using row_t = std::span<const counter_value_t>;

/// Row values are read as signed 64-bit integers; sums, differences and products wrap.
std::int64_t at(row_t row, std::size_t key) noexcept
{
    // The span's index operator is not required to check bounds, so a row must hold a value for
    // every key used on it. The highest key in the tables below is 131, which makes 132 values the
    // width that serves them all; a row that is empty or shorter must be widened before a value
    // function sees it.
    return static_cast<std::int64_t>(row[key]);
}

// Brings the result of unsigned arithmetic back to the signed type the cells are computed from.
std::int64_t wrapping(std::uint64_t value) noexcept
{
    // The conversion keeps the bit pattern: a value of 2^63 or more comes out negative, so 2^64 -
    // 3 becomes -3.
    return static_cast<std::int64_t>(value);
}

// Signed overflow would be undefined behaviour, so the addition is done on unsigned values, where
// it is defined modulo 2^64.
std::int64_t plus(std::int64_t a, std::int64_t b) noexcept
{
    // For results that fit, this equals the ordinary signed sum, negative operands included: -2 +
    // 5 passes through 2^64 + 3, which wraps to 3.
    return wrapping(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Used for divisors of the form "count less overflowed", where the result may be zero or below;
// spe_div relies on getting that sign unchanged.
std::int64_t minus(std::int64_t a, std::int64_t b) noexcept
{
    // 2 - 5 wraps to 2^64 - 3 as an unsigned value, and the conversion turns it into -3, not into
    // a huge positive divisor.
    return wrapping(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Scales numerators before the division, by 100 for percentages and by 10^9 for rates, so the
// factor takes up part of the 64-bit range.
std::int64_t times(std::int64_t a, std::int64_t b) noexcept
{
    // The low 64 bits of a product are the same for signed and unsigned operands, so negative
    // values multiply correctly too. With a factor of 10^9 the product stays within the signed
    // range up to 9,223,372,036; a larger count wraps.
    return wrapping(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The value functions: each reads the keys it names and keeps no state.

/// Samples with a known time delta per second of summed deltas.
template <std::size_t samples, std::size_t nanoseconds>
cell_value_t samples_per_second(row_t r)
{
    // The deltas are in nanoseconds, hence the factor of 10^9. With 500 samples over 2,000,000,000
    // ns the division is 500 * 10^9 / (2 * 10^9) = 250 per second. The count must be that of
    // samples with a known delta (key 1), not of all samples (key 2), because only the former add
    // to the summed time.
    return spe_div(times(at(r, samples), 1'000'000'000), at(r, nanoseconds));
}

/// A sum over the samples of a subset whose latencies did not overflow.
template <std::size_t sum, std::size_t count, std::size_t overflowed>
cell_value_t average(row_t r)
{
    // Overflowed samples are in the count but not in the sum, so they are taken out of the
    // divisor. For average<5, 2, 3>, an issue latency of 1200 over 10 samples with 2 overflowed
    // gives 1200 / (10 - 2) = 150. If all 10 overflowed, the divisor is 0 and spe_div returns its
    // default cell. The three keys must belong to the same subset, or the mean mixes different
    // samples.
    return spe_div(at(r, sum), minus(at(r, count), at(r, overflowed)));
}

/// The mean of a fixed-point fraction with 16 fractional bits.
template <std::size_t sum, std::size_t count, std::size_t overflowed>
cell_value_t mean_fraction(row_t r)
{
    // 65536 is 2^16, the fixed-point form of 1. A sum of 196608 over 3 counted samples averages
    // 65536, which this division turns into 1. The constant is spelled as a 64-bit integer, the
    // type from which spe_div also builds its cells.
    return average<sum, count, overflowed>(r) / cell_value_t(std::int64_t{65536});
}

/// The share of a subset in its enclosing set, in percent.
template <std::size_t part, std::size_t whole>
cell_value_t percent(row_t r)
{
    // The factor goes into the numerator because spe_div takes integers: a quotient taken first
    // would have to be passed on as a cell. 30 mispredicted of 120 branches gives 3000 / 120 = 25.
    // An empty enclosing set makes the divisor 0 and so yields the default cell.
    return spe_div(times(100, at(r, part)), at(r, whole));
}

/// The share of a subset in the union of two sets, in percent.
template <std::size_t part, std::size_t first, std::size_t second>
cell_value_t percent_of_two(row_t r)
{
    // Adding the two counts gives the size of the union only while the sets have no sample in
    // common, as with the loads (31) and stores (55) it is used for. With 5 unaligned accesses
    // among 60 loads and 40 stores the result is 500 / 100 = 5.
    return spe_div(times(100, at(r, part)), plus(at(r, first), at(r, second)));
}

/// The loads whose data source is one of the eight recognised ones.
std::int64_t recognised_load_sources(row_t r) noexcept
{
    // A row without any load from these sources keeps this zero, which as a divisor makes spe_div
    // return its default cell.
    std::int64_t sum = 0;
    // These are the count keys of the source groups, which lie four apart because each group holds
    // a count, an overflow count and two cycle sums. A source added to the counters needs its
    // count key here as well as its own percentage column, otherwise the shares no longer add up
    // to 100.
    for (const std::size_t key : {79, 83, 87, 91, 95, 99, 103, 107}) {
        // The sum uses the wrapping addition so that it follows the same arithmetic as the
        // numerators.
        sum = plus(sum, at(r, key));
    }
    // The result can be smaller than the number of loads under key 31, since a load from an
    // unrecognised source is counted there but not here.
    return sum;
}

/// The share of one data source among the loads from recognised sources, in percent.
template <std::size_t part>
cell_value_t percent_of_load_sources(row_t r)
{
    // With 30 loads from L1C, 10 from DRAM and 10 from an unrecognised source, the divisor is 40
    // and not 50: L1C gets 3000 / 40 = 75 and DRAM 25.
    return spe_div(times(100, at(r, part)), recognised_load_sources(r));
}

/// The row's share of the report's total of a key, in percent.
template <std::size_t part, std::size_t whole>
cell_value_t percent_of_total(row_t totals, row_t r)
{
    // Both parameters have the same type, so swapped arguments would compile: the totals come
    // first and the row second. The totals must use the same key layout as a row. A row with 20
    // TLB walks in a report with 80 gets 2000 / 80 = 25.
    return spe_div(times(100, at(r, part)), at(totals, whole));
}

// Takes no key: the position of the result in counter_columns is what ties its title to a counter.
report_column_t raw(const char* title)
{
    // The members are set by position here, so this line depends on the order in which
    // report_column_t declares them.
    return {group, title, true};
}

// The parameter is a plain function pointer, so a value function cannot carry state: its keys are
// fixed as template arguments at the call, as in percent<23, 2>.
spe_column_t derived(const char* title, cell_value_t (*value)(row_t))
{
    // The column is filled member by member, which does not depend on the order of the members in
    // spe_column_t.
    spe_column_t column;
    column.group = group;
    column.title = title;
    // Only the address is stored; nothing is computed until a caller passes a row.
    column.value = value;
    return column;
}

// The counterpart of derived for functions that also need the report's totals. The two pointer
// types differ, so the compiler rejects a function of one row here and a function of totals in the
// table of derived columns.
function_column_t of_totals(const char* title, cell_value_t (*value)(row_t, row_t))
{
    function_column_t column;
    column.group = group;
    column.title = title;
    // Whoever calls this pointer supplies the totals as the first argument, in the order
    // percent_of_total expects.
    column.value = value;
    return column;
}

// Built in this order before the program starts: the derived columns, those of the totals,
// then the raw counters.

const std::array<spe_column_t, 93> processors{
    derived("Avg. Samples Sec", samples_per_second<1, 0>),
    derived("Avg. Latency (Issue)", average<5, 2, 3>),
    derived("Avg. Latency (Execution)", average<7, 2, 3>),
    derived("% Latency (Issue)", mean_fraction<8, 2, 3>),
    derived("% Latency (Execution)", mean_fraction<10, 2, 3>),
    derived("OpMix: % Branch", percent<23, 2>),
    derived("OpMix: % Load", percent<31, 2>),
    derived("OpMix: % Store", percent<55, 2>),
    derived("OpMix: % SVE Operation", percent<15, 2>),
    derived("OpMix: % Other", percent<11, 2>),
    derived("OpMix: Avg. I Latency Branch", average<26, 23, 24>),
    derived("OpMix: Avg. E Latency Branch", average<25, 23, 24>),
    derived("OpMix: Avg. I Latency Load", average<34, 31, 32>),
    derived("OpMix: Avg. E Latency Load", average<33, 31, 32>),
    derived("OpMix: Avg. I Latency Store", average<58, 55, 56>),
    derived("OpMix: Avg. E Latency Store", average<57, 55, 56>),
    derived("OpMix: Avg. I Latency SVE Operation", average<18, 15, 16>),
    derived("OpMix: Avg. E Latency SVE Operation", average<17, 15, 16>),
    derived("OpMix: Avg. I Latency Other", average<14, 11, 12>),
    derived("OpMix: Avg. E Latency Other", average<13, 11, 12>),
    derived("Branch: % Mispredicted", percent<27, 23>),
    derived("Branch: Avg. I Latency (Mispredicts)", average<30, 27, 28>),
    derived("Branch: Avg. E Latency (Mispredicts)", average<29, 27, 28>),
    derived("SVE: % Empty Predicate", percent<19, 15>),
    derived("Load: % General Purpose", percent<39, 31>),
    derived("Load: % Atomic/Exclusive/AcqRel", percent<51, 31>),
    derived("Load: % FP / SIMD", percent<35, 31>),
    derived("Load: % SVE", percent<47, 31>),
    derived("Load: % Other", percent<43, 31>),
    derived("Load: Avg. I Latency General Purpose", average<42, 39, 40>),
    derived("Load: Avg. E Latency General Purpose", average<41, 39, 40>),
    derived("Load: Avg. I Latency Atomic/Exclusive/AcqRel", average<54, 51, 52>),
    derived("Load: Avg. E Latency Atomic/Exclusive/AcqRel", average<53, 51, 52>),
    derived("Load: Avg. I Latency FP / SIMD", average<38, 35, 36>),
    derived("Load: Avg. E Latency FP / SIMD", average<37, 35, 36>),
    derived("Load: Avg. I Latency SVE", average<50, 47, 48>),
    derived("Load: Avg. E Latency SVE", average<49, 47, 48>),
    derived("Load: Avg. I Latency Other", average<46, 43, 44>),
    derived("Load: Avg. E Latency Other", average<45, 43, 44>),
    derived("Load: % L1C", percent_of_load_sources<79>),
    derived("Load: % L2C", percent_of_load_sources<83>),
    derived("Load: % Peer", percent_of_load_sources<87>),
    derived("Load: % Local Cluster", percent_of_load_sources<91>),
    derived("Load: % System Cache", percent_of_load_sources<95>),
    derived("Load: % Peer Cluster", percent_of_load_sources<99>),
    derived("Load: % Remote", percent_of_load_sources<103>),
    derived("Load: % DRAM", percent_of_load_sources<107>),
    derived("Load: Avg. I Latency L1C", average<82, 79, 80>),
    derived("Load: Avg. E Latency L1C", average<81, 79, 80>),
    derived("Load: Avg. I Latency L2C", average<86, 83, 84>),
    derived("Load: Avg. E Latency L2C", average<85, 83, 84>),
    derived("Load: Avg. I Latency Peer", average<90, 87, 88>),
    derived("Load: Avg. E Latency Peer", average<89, 87, 88>),
    derived("Load: Avg. I Latency Local Cluster", average<94, 91, 92>),
    derived("Load: Avg. E Latency Local Cluster", average<93, 91, 92>),
    derived("Load: Avg. I Latency System Cache", average<98, 95, 96>),
    derived("Load: Avg. E Latency System Cache", average<97, 95, 96>),
    derived("Load: Avg. I Latency Peer Cluster", average<102, 99, 100>),
    derived("Load: Avg. E Latency Peer Cluster", average<101, 99, 100>),
    derived("Load: Avg. I Latency Remote", average<106, 103, 104>),
    derived("Load: Avg. E Latency Remote", average<105, 103, 104>),
    derived("Load: Avg. I Latency DRAM", average<110, 107, 108>),
    derived("Load: Avg. E Latency DRAM", average<109, 107, 108>),
    derived("Load: % Remote Access Event", percent<111, 31>),
    derived("Load: Avg. I Latency Remote Access Event", average<114, 111, 112>),
    derived("Load: Avg. E Latency Remote Access Event", average<113, 111, 112>),
    derived("Store: % General Purpose", percent<63, 55>),
    derived("Store: % Atomic/Exclusive/AcqRel", percent<75, 55>),
    derived("Store: % FP / SIMD", percent<59, 55>),
    derived("Store: % SVE", percent<71, 55>),
    derived("Store: % Other", percent<67, 55>),
    derived("Store: Avg. I Latency General Purpose", average<66, 63, 64>),
    derived("Store: Avg. E Latency General Purpose", average<65, 63, 64>),
    derived("Store: Avg. I Latency Atomic/Exclusive/AcqRel", average<78, 75, 76>),
    derived("Store: Avg. E Latency Atomic/Exclusive/AcqRel", average<77, 75, 76>),
    derived("Store: Avg. I Latency FP / SIMD", average<62, 59, 60>),
    derived("Store: Avg. E Latency FP / SIMD", average<61, 59, 60>),
    derived("Store: Avg. I Latency SVE", average<74, 71, 72>),
    derived("Store: Avg. E Latency SVE", average<73, 71, 72>),
    derived("Store: Avg. I Latency Other", average<70, 67, 68>),
    derived("Store: Avg. E Latency Other", average<69, 67, 68>),
    derived("Store: % L1C updates", percent<115, 55>),
    derived("Store: Avg. I Latency L1C updates", average<118, 115, 116>),
    derived("Store: Avg. E Latency L1C updates", average<117, 115, 116>),
    derived("Store: % LLC updates", percent<119, 55>),
    derived("Store: Avg. I Latency LLC updates", average<122, 119, 120>),
    derived("Store: Avg. E Latency LLC updates", average<121, 119, 120>),
    derived("TLB: % Load/Store TLB Accesses that trigger a TLB Walk event", percent<124, 123>),
    derived("TLB: Avg. I Latency TLB Walk events", average<126, 124, 125>),
    derived("TLB: Avg. E Latency TLB Walk events", average<127, 124, 125>),
    derived("TLB: % Load/Store that trigger a Unaligned Access event", percent_of_two<128, 31, 55>),
    derived("TLB: Avg. I Latency Unaligned Access events", average<130, 128, 129>),
    derived("TLB: Avg. E Latency Unaligned Access events", average<131, 128, 129>),
};

// Where the two keys are equal, the cell is the row's share of that counter's own total. Two
// entries differ: <7, 4> sets execution latency against the total latency, and <27, 23> sets
// mispredicts against all branches, so their shares need not add up to 100 over the rows. The
// array size must follow the number of entries, since missing ones would be filled with blank
// columns without an error.
const std::array<function_column_t, 7> processors_pc_total{
    of_totals("% Cumulative Total latency", percent_of_total<4, 4>),
    of_totals("% Cumulative Execution latency", percent_of_total<7, 4>),
    of_totals("% Cumulative # branch mispredicts", percent_of_total<27, 27>),
    of_totals("% Cumulative # branch mispredicts of all branches", percent_of_total<27, 23>),
    of_totals("% Cumulative execution cycles for loads", percent_of_total<33, 33>),
    of_totals("% Cumulative execution cycles for stores", percent_of_total<57, 57>),
    of_totals("% Cumulative # TLB walks", percent_of_total<124, 124>),
};

// The position of a title is its key, so inserting or moving an entry shifts the meaning of every
// later number in the value functions. From key 11 to 122 the counters come in fours: count,
// overflowed, execution cycles, issue cycles; loads thus take 31 to 34. Key 123 stands alone, and
// the two groups from 124 and 128 put issue before execution. This is why the issue average adds 3
// to the count key for loads (34) but 2 for TLB walks (126).
const std::array<report_column_t, 132> counter_columns{
    raw("Cumulative time between samples"),
    raw("# Samples where we know the cumulative time delta"),
    raw("# Samples"),
    raw("# Samples where Latency > 4095"),
    raw("Total Latency"),
    raw("Issue Latency"),
    raw("Translation Latency"),
    raw("Execution Latency"),
    raw("Issue Latency (sum of fraction of totals)"),
    raw("Translation Latency (sum of fraction of totals)"),
    raw("Execution Latency (sum of fraction of totals)"),
    raw("Mix: # Other Insns"),
    raw("Mix: # Other Insns (cycles overflowed)"),
    raw("Mix: Execution Cycles for Other Insns"),
    raw("Mix: Issue Cycles for Other Insns"),
    raw("Mix: # SVE Insns"),
    raw("Mix: # SVE Insns (cycles overflowed)"),
    raw("Mix: Execution Cycles for SVE Insns"),
    raw("Mix: Issue Cycles for SVE Insns"),
    raw("Mix: # SVE Insns (subset with empty predicate)"),
    raw("Mix: # SVE Insns (subset with empty predicate) (cycles overflowed)"),
    raw("Mix: Execution Cycles for SVE Insns (subset with empty predicate)"),
    raw("Mix: Issue Cycles for SVE Insns (subset with empty predicate)"),
    raw("Mix: # Branch Insns"),
    raw("Mix: # Branch Insns (cycles overflowed)"),
    raw("Mix: Execution Cycles for Branch Insns"),
    raw("Mix: Issue Cycles for Branch Insns"),
    raw("Mix: # Branch Insns (subset that are mispredicted)"),
    raw("Mix: # Branch Insns (subset that are mispredicted) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Branch Insns (subset that are mispredicted)"),
    raw("Mix: Issue Cycles for Branch Insns (subset that are mispredicted)"),
    raw("Mix: # Load Insns"),
    raw("Mix: # Load Insns (cycles overflowed)"),
    raw("Mix: Execution Cycles for Load Insns"),
    raw("Mix: Issue Cycles for Load Insns"),
    raw("Mix: # Load Insns (subset that are FP/SIMD)"),
    raw("Mix: # Load Insns (subset that are FP/SIMD) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Load Insns (subset that are FP/SIMD)"),
    raw("Mix: Issue Cycles for Load Insns (subset that are FP/SIMD)"),
    raw("Mix: # Load Insns (subset that are General Purpose)"),
    raw("Mix: # Load Insns (subset that are General Purpose) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Load Insns (subset that are General Purpose)"),
    raw("Mix: Issue Cycles for Load Insns (subset that are General Purpose)"),
    raw("Mix: # Load Insns (subset that are Other)"),
    raw("Mix: # Load Insns (subset that are Other) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Load Insns (subset that are Other)"),
    raw("Mix: Issue Cycles for Load Insns (subset that are Other)"),
    raw("Mix: # Load Insns (subset that are SVE)"),
    raw("Mix: # Load Insns (subset that are SVE) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Load Insns (subset that are SVE)"),
    raw("Mix: Issue Cycles for Load Insns (subset that are SVE)"),
    raw("Mix: # Load Insns (subset that are Atomic/AcquireRelease/Exclusive)"),
    raw("Mix: # Load Insns (subset that are Atomic/AcquireRelease/Exclusive) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Load Insns (subset that are Atomic/AcquireRelease/Exclusive)"),
    raw("Mix: Issue Cycles for Load Insns (subset that are Atomic/AcquireRelease/Exclusive)"),
    raw("Mix: # Store Insns"),
    raw("Mix: # Store Insns (cycles overflowed)"),
    raw("Mix: Execution Cycles for Store Insns"),
    raw("Mix: Issue Cycles for Store Insns"),
    raw("Mix: # Store Insns (subset that are FP/SIMD)"),
    raw("Mix: # Store Insns (subset that are FP/SIMD) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Store Insns (subset that are FP/SIMD)"),
    raw("Mix: Issue Cycles for Store Insns (subset that are FP/SIMD)"),
    raw("Mix: # Store Insns (subset that are General Purpose)"),
    raw("Mix: # Store Insns (subset that are General Purpose) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Store Insns (subset that are General Purpose)"),
    raw("Mix: Issue Cycles for Store Insns (subset that are General Purpose)"),
    raw("Mix: # Store Insns (subset that are Other)"),
    raw("Mix: # Store Insns (subset that are Other) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Store Insns (subset that are Other)"),
    raw("Mix: Issue Cycles for Store Insns (subset that are Other)"),
    raw("Mix: # Store Insns (subset that are SVE)"),
    raw("Mix: # Store Insns (subset that are SVE) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Store Insns (subset that are SVE)"),
    raw("Mix: Issue Cycles for Store Insns (subset that are SVE)"),
    raw("Mix: # Store Insns (subset that are Atomic/AcquireRelease/Exclusive)"),
    raw("Mix: # Store Insns (subset that are Atomic/AcquireRelease/Exclusive) (cycles overflowed)"),
    raw("Mix: Execution Cycles for Store Insns (subset that are Atomic/AcquireRelease/Exclusive)"),
    raw("Mix: Issue Cycles for Store Insns (subset that are Atomic/AcquireRelease/Exclusive)"),
    raw("Load: # from L1C"),
    raw("Load: # from L1C (cycles overflowed)"),
    raw("Load: Execution Cycles for L1C read"),
    raw("Load: Issue Cycles for L1C read"),
    raw("Load: # from L2C"),
    raw("Load: # from L2C (cycles overflowed)"),
    raw("Load: Execution Cycles for L2C read"),
    raw("Load: Issue Cycles for L2C read"),
    raw("Load: # from Peer"),
    raw("Load: # from Peer (cycles overflowed)"),
    raw("Load: Execution Cycles for Peer read"),
    raw("Load: Issue Cycles for Peer read"),
    raw("Load: # from Local Cluster"),
    raw("Load: # from Local Cluster (cycles overflowed)"),
    raw("Load: Execution Cycles for Local Cluster read"),
    raw("Load: Issue Cycles for Local Cluster read"),
    raw("Load: # from System Cache"),
    raw("Load: # from System Cache (cycles overflowed)"),
    raw("Load: Execution Cycles for System Cache read"),
    raw("Load: Issue Cycles for System Cache read"),
    raw("Load: # from Peer Cluster"),
    raw("Load: # from Peer Cluster (cycles overflowed)"),
    raw("Load: Execution Cycles for Peer Cluster read"),
    raw("Load: Issue Cycles for Peer Cluster read"),
    raw("Load: # from Remote"),
    raw("Load: # from Remote (cycles overflowed)"),
    raw("Load: Execution Cycles for Remote read"),
    raw("Load: Issue Cycles for Remote read"),
    raw("Load: # from DRAM"),
    raw("Load: # from DRAM (cycles overflowed)"),
    raw("Load: Execution Cycles for DRAM read"),
    raw("Load: Issue Cycles for DRAM read"),
    raw("Load: # Load Insns (subset that trigger a Remote Access event)"),
    raw("Load: # Load Insns (subset that trigger a Remote Access event) (cycles overflowed)"),
    raw("Load: Execution Cycles for Load Insns (subset that trigger a Remote Access event)"),
    raw("Load: Issue Cycles for Load Insns (subset that trigger a Remote Access event)"),
    raw("Store: # Store Insns (subset that update the L1C)"),
    raw("Store: # Store Insns (subset that update the L1C) (cycles overflowed)"),
    raw("Store: Execution Cycles for Store Insns (subset that update the L1C)"),
    raw("Store: Issue Cycles for Store Insns (subset that update the L1C)"),
    raw("Store: # Store Insns (subset that update the LLC)"),
    raw("Store: # Store Insns (subset that update the LLC) (cycles overflowed)"),
    raw("Store: Execution Cycles for Store Insns (subset that update the LLC)"),
    raw("Store: Issue Cycles for Store Insns (subset that update the LLC)"),
    raw("TLB: # Load/Store Insns (subset that trigger a TLB Access event)"),
    raw("TLB: # Load/Store Insns (subset that trigger a TLB Walk event)"),
    raw("TLB: # Load/Store Insns (subset that trigger a TLB Walk event) (cycles overflowed)"),
    raw("TLB: Issue Cycles for Load/Store Insns (subset that trigger a TLB Walk event)"),
    raw("TLB: Execution Cycles for Load/Store Insns (subset that trigger a TLB Walk event)"),
    raw("Unaligned: # Load/Store Insns (subset that trigger a Unaligned Access event)"),
    raw("Unaligned: # Load/Store Insns (subset that trigger a Unaligned Access event) (cycles overflowed)"),
    raw("Unaligned: Issue Cycles for Load/Store Insns (subset that trigger a Unaligned Access event)"),
    raw("Unaligned: Execution Cycles for Load/Store Insns (subset that trigger a Unaligned Access event)"),
};

}

// The single place where the value functions divide integer counters, so they need no check of
// their own for empty rows or subsets.
cell_value_t spe_div(std::int64_t x, std::int64_t y)
{
    // Negative divisors are caught along with zero: they arise when an overflow count exceeds its
    // count or when wrapped arithmetic sets the sign bit.
    if (y <= 0) {
        // The numerator plays no part in this case: 0 / 0 and 500 / 0 both give the
        // default-constructed cell.
        return {};
    }
    // Both operands are converted first, so the division is that of cell_value_t and not the
    // truncating one of 64-bit integers.
    return cell_value_t(x) / cell_value_t(y);
}

// The element at index i titles the counter at position i of a row, so a caller may walk both side
// by side.
std::span<const report_column_t> spe_counter_columns() noexcept
{
    // The span refers to an array with static storage, so it stays usable for the rest of the
    // program and nobody has to free it.
    return counter_columns;
}

// The value pointer of each column takes one row of counters, wide enough for the highest key in
// use.
std::span<const spe_column_t> spe_processors() noexcept
{
    // The order is that of the table's entries. Initialisers of globals in other source files
    // cannot count on the table being built yet.
    return processors;
}

// Kept apart from the other derived columns because these cells cannot be computed from a row
// alone: the totals have to be complete before the first cell is asked for.
std::span<const function_column_t> spe_processors_pc_total() noexcept
{
    // As with the other tables, the elements are const and are shared by all callers, not copied
    // for each.
    return processors_pc_total;
}

}
