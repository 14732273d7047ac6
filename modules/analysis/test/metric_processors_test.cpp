/*
 * Tests the metric processors, which turn one row of counter values into one report cell. A test
 * lists input events with values, recorded_t lays them out as counter keys, columns and a row, a
 * factory resolves its events against those maps, and the processor it makes computes a cell that
 * is compared by type and value. A table of worked cells covers the formulas; the other tests
 * cover unrecorded inputs, wide event codes, short rows, slot overrides, paired variants and the
 * catalogue. The key rule of recorded_t, 500 plus the input position, is relied on outside it too.
 */
#include "analysis/metrics/metric_processors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::analysis::metrics {
namespace {

using report::cell_value_t;
using profile::backtrace_column_uid_t;

/// Stands for the cycle counter in an input list.
constexpr std::uint32_t cyc = ~std::uint32_t{0};

// One counter reading to record: an event code, or cyc for the cycle counter, which is not looked
// up by an event code. The code is 32 bits wide here, so a test that needs a wider one has to put
// it into event_keys by hand.
struct input_t {
    std::uint32_t event = 0;
    // Signed, because the paired variants are also run on negative readings such as -1 and -3.
    std::int64_t value = 0;
};

// The parameter type fixes which cell is built, so integer(3) is a different cell from
// floating(3.0), and a table row can state which of the two a formula must give.
cell_value_t integer(std::int64_t value)
{
    return cell_value_t(value);
}

cell_value_t floating(double value)
{
    return cell_value_t(value);
}

// A cell without a value. As a result it stands for a zero divisor, a column beyond the row or a
// weight of 0; as an override it means that there is none.
cell_value_t empty()
{
    return {};
}

/// What a capture recorded for one metric: every input its own counter key, the columns in the
/// reverse of the input order behind a column of no input, so a processor that reads a column
/// by input position or picks the wrong key reads another value.
struct recorded_t {
    // Input i of n gets key 500 + i and column n - i. Three inputs take keys 500, 501 and 502 and
    // columns 3, 2 and 1, in a row of four values. An event should appear once in the list, as a
    // second entry would replace the key of the first.
    explicit recorded_t(const std::vector<input_t>& inputs)
    {
        // The filler survives in column 0 alone, because the loop overwrites columns 1 to n. It is
        // far larger than the inputs used here, so a processor that reads it by mistake gives a
        // plainly different cell.
        row.assign(inputs.size() + 1, 999'983);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Keys start well above the column numbers, so a key mistaken for a column index falls
            // outside the row.
            const auto key = static_cast<std::uint32_t>(500 + i);
            const std::size_t column = inputs.size() - i;
            // The cycle counter is reached through cycles_key instead of event_keys, but its
            // column is registered in counter_columns like that of any event.
            if (inputs[i].event == cyc) {
                cycles_key = key;
            }
            else {
                event_keys[inputs[i].event] = {key, db::metric_event_type_t::plain};
            }
            counter_columns[key] = backtrace_column_uid_t(column);
            row[column] = static_cast<counter_value_t>(inputs[i].value);
        }
    }

    // The factory gets the address of consts, so keep the recorded_t alive for as long as the
    // processor made from it. The result is null when an input of the metric was not recorded.
    std::unique_ptr<i_metric_processor_t> make(metric_processor_factory_t factory) const
    {
        return factory(&consts, event_keys, counter_columns, cycles_key);
    }

    // Makes a fresh processor and runs it on the whole row. The default override is an empty cell,
    // which leaves the slot count of consts in force.
    cell_value_t compute(metric_processor_factory_t factory, const cell_value_t& slots_override = {}) const
    {
        const auto processor = make(factory);
        // EXPECT rather than ASSERT, since a fatal assertion can be used only in a function that
        // returns void. The return below therefore has to deal with null itself and hands back a
        // cell of raw type 7 instead of calling compute.
        EXPECT_NE(processor, nullptr);
        return processor == nullptr ? cell_value_t::from_raw(cell_value_t::type_t{7}, 0)
                                    : processor->compute(row.data(), row.size(), slots_override);
    }

    // All zero until a test assigns it, which is enough for metrics that need neither slots nor
    // weights. Assign it before calling compute, as the factory is run there.
    metric_consts_t consts{};
    metric_event_keys_t event_keys;
    // Leads from a counter key to its column in the row. Event keys and the cycle key both go
    // through it, so erasing one entry hides exactly one input.
    report_counter_columns_t counter_columns;
    // Without a cyc input this key stays, and no column is registered for it, so a factory that
    // needs cycles gives nothing.
    std::uint32_t cycles_key = 12345;
    std::vector<counter_value_t> row;
};

// Compares the type first and then the value through the accessor of that type. An empty cell has
// no value to compare, so for it the type check is the whole test.
void expect_cell(const cell_value_t& actual, const cell_value_t& expected, const std::string& what)
{
    // A fatal assertion, because reading the value through the accessor of another type would make
    // no sense after a mismatch. It leaves this function but not the calling test, so later rows
    // are still checked.
    ASSERT_EQ(actual.type(), expected.type()) << what;
    if (expected.type() == cell_value_t::type_t::integer) {
        EXPECT_EQ(actual.integer(), expected.integer()) << what;
    }
    else if (expected.type() == cell_value_t::type_t::floating_point) {
        // Accepts a difference of up to 4 units in the last place, so a result may be a rounding
        // step away from the decimal literal in the table.
        EXPECT_DOUBLE_EQ(actual.floating_point(), expected.floating_point()) << what;
    }
}

struct formula_case_t {
    // A label for failure messages. Rows may share one, as the worked cpi and ipc rows do.
    std::string name;
    metric_processor_factory_t factory = nullptr;
    // The order decides the columns, not the roles: a factory finds its inputs by event code, so
    // itlb_mpki can list its divisor first and dtlb_mpki last.
    std::vector<input_t> inputs;
    // The slots per cycle, then two weights applied to event 0x10. frontend_bound_1 and
    // frontend_bound_2 use the second value, backend_bound_1 the third, and bad_speculation_0
    // both.
    metric_consts_t consts{};
    // Carries the type as well as the number, so a row also fixes whether the cell is an integer,
    // a floating-point value or empty.
    cell_value_t expected;
};

// Every input of a row has its own value, so exchanging two inputs or reading one for another
// changes the cell (but where a formula adds the two).
TEST(metric_processors, every_formula_computes_its_cell_from_its_own_inputs)
{
    // With two inputs, 1231 / 7919 = 0.155 appears as 15.54 in a percentage and 155.4 in a
    // per-thousand metric, and the inverse ratio as 643.3 and 6432.98. Top-down rows divide by
    // slots times cycles: backend_bound_0 is 100 * 1231 / (8 * 7919) = 1.943, and frontend_bound_0
    // is 100 * (4337 / 63352 - 1231 / 7919) = -8.699.
    const std::vector<formula_case_t> cases = {
        {"backend_bound_0", &make_metric_backend_bound_0_processor, {{cyc, 7919}, {0x3D, 1231}}, {8, 4, 3}, floating(1.9431115039777749)},
        {"backend_bound_1", &make_metric_backend_bound_1_processor, {{cyc, 7919}, {0x10, 1231}, {0x3D, 4337}}, {8, 4, 3}, floating(-39.78879909079429)},
        {"backend_busy_bound", &make_metric_backend_busy_bound_processor, {{0x24, 7919}, {0x816B, 1231}}, {}, floating(15.544892031822199)},
        {"backend_cache_l1d_bound", &make_metric_backend_cache_l1d_bound_processor, {{0x8165, 7919}, {0x4005, 1231}}, {}, floating(86.5464480874317)},
        {"backend_cache_l2d_bound", &make_metric_backend_cache_l2d_bound_processor, {{0x8165, 7919}, {0x4005, 1231}}, {}, floating(13.453551912568306)},
        {"backend_core_bound", &make_metric_backend_core_bound_processor, {{0x24, 7919}, {0x816A, 1231}}, {}, floating(15.544892031822199)},
        {"backend_core_rename_bound", &make_metric_backend_core_rename_bound_processor, {{0x816A, 7919}, {0x816D, 1231}}, {}, floating(15.544892031822199)},
        {"backend_mem_bound_0", &make_metric_backend_mem_bound_0_processor, {{0x24, 7919}, {0x8164, 1231}}, {}, floating(15.544892031822199)},
        {"backend_mem_bound_1", &make_metric_backend_mem_bound_1_processor, {{0x24, 7919}, {0x4005, 1231}}, {}, floating(15.544892031822199)},
        {"backend_mem_cache_bound_0", &make_metric_backend_mem_cache_bound_0_processor, {{0x8165, 7919}, {0x4005, 1231}, {0x8164, 4337}}, {}, floating(210.97532856813467)},
        {"backend_mem_cache_bound_1", &make_metric_backend_mem_cache_bound_1_processor, {{0x8165, 7919}, {0x4005, 1231}, {0x8164, 4337}}, {}, floating(210.97532856813467)},
        {"backend_mem_store_bound_0", &make_metric_backend_mem_store_bound_0_processor, {{0x8164, 7919}, {0x8168, 1231}}, {}, floating(15.544892031822199)},
        {"backend_mem_store_bound_1", &make_metric_backend_mem_store_bound_1_processor, {{0x8164, 7919}, {0x8168, 1231}}, {}, floating(15.544892031822199)},
        {"backend_mem_tlb_bound_0", &make_metric_backend_mem_tlb_bound_0_processor, {{0x8164, 7919}, {0x8167, 1231}}, {}, floating(15.544892031822199)},
        {"backend_mem_tlb_bound_1", &make_metric_backend_mem_tlb_bound_1_processor, {{0x8164, 7919}, {0x8167, 1231}}, {}, floating(15.544892031822199)},
        {"backend_stall_interlock_bound_0", &make_metric_backend_stall_interlock_bound_0_processor, {{0x24, 7919}, {0x816C, 1231}}, {}, floating(15.544892031822199)},
        {"backend_stall_interlock_bound_1", &make_metric_backend_stall_interlock_bound_1_processor, {{0x24, 7919}, {0xE4, 1231}}, {}, floating(15.544892031822199)},
        {"backend_stalled_cycles", &make_metric_backend_stalled_cycles_processor, {{cyc, 7919}, {0x24, 1231}}, {}, floating(15.544892031822199)},
        {"bad_speculation_0", &make_metric_bad_speculation_0_processor, {{cyc, 7919}, {0x10, 1231}, {0x3A, 4337}, {0x3B, 2957}, {0x3F, 613}}, {8, 4, 3}, floating(62.59689595572486)},
        {"bad_speculation_2", &make_metric_bad_speculation_2_processor, {{cyc, 7919}, {0x3A, 1231}, {0x3B, 4337}, {0x8162, 2957}, {0x3F, 613}}, {8, 4, 3}, floating(108.26393155882)},
        {"branch_direct_ratio", &make_metric_branch_direct_ratio_processor, {{0xD, 7919}, {0x21, 1231}}, {}, floating(643.298131600325)},
        {"branch_indirect_ratio", &make_metric_branch_indirect_ratio_processor, {{0x811D, 7919}, {0x21, 1231}}, {}, floating(643.298131600325)},
        {"branch_misprediction_ratio", &make_metric_branch_misprediction_ratio_processor, {{0x22, 7919}, {0x21, 1231}}, {}, floating(643.298131600325)},
        {"branch_mpki_0", &make_metric_branch_mpki_0_processor, {{0x22, 7919}, {0x8, 1231}}, {}, floating(6432.981316003249)},
        {"branch_mpki_1", &make_metric_branch_mpki_1_processor, {{0x10, 7919}, {0x8, 1231}}, {}, floating(6432.981316003249)},
        {"branch_percentage", &make_metric_branch_percentage_processor, {{0x78, 7919}, {0x7A, 1231}, {0x1B, 4337}}, {}, floating(210.97532856813467)},
        {"branch_return_ratio", &make_metric_branch_return_ratio_processor, {{0x21, 7919}, {0xE, 1231}}, {}, floating(15.544892031822199)},
        {"bus_read_requests_average_latency", &make_metric_bus_read_requests_average_latency_processor, {{0x818D, 7919}, {0x8125, 1231}}, {}, floating(0.155448920318222)},
        {"cas_near_fail_ratio", &make_metric_cas_near_fail_ratio_processor, {{0x8171, 7919}, {0x8172, 1231}}, {}, floating(-543.298131600325)},
        {"cas_near_pass_ratio", &make_metric_cas_near_pass_ratio_processor, {{0x8171, 7919}, {0x8172, 1231}}, {}, floating(643.298131600325)},
        {"cpi", &make_metric_cpi_processor, {{cyc, 7919}, {0x8, 1231}}, {}, floating(6.432981316003249)},
        {"crypto_percentage", &make_metric_crypto_percentage_processor, {{0x77, 7919}, {0x1B, 1231}}, {}, floating(643.298131600325)},
        {"dtlb_mpki", &make_metric_dtlb_mpki_processor, {{0x34, 7919}, {0x8, 1231}}, {}, floating(6432.981316003249)},
        {"dtlb_walk_average_depth_0", &make_metric_dtlb_walk_average_depth_0_processor, {{0x8136, 7919}, {0x34, 1231}}, {}, floating(6.432981316003249)},
        {"dtlb_walk_average_depth_1", &make_metric_dtlb_walk_average_depth_1_processor, {{0x8136, 7919}, {0x34, 1231}}, {}, floating(6.432981316003249)},
        {"dtlb_walk_average_latency", &make_metric_dtlb_walk_average_latency_processor, {{0x34, 7919}, {0x8128, 1231}}, {}, floating(0.155448920318222)},
        {"dtlb_walk_large_ratio", &make_metric_dtlb_walk_large_ratio_processor, {{0x8138, 7919}, {0x25, 1231}}, {}, floating(643.298131600325)},
        {"dtlb_walk_ratio", &make_metric_dtlb_walk_ratio_processor, {{0x34, 7919}, {0x25, 1231}}, {}, floating(643.298131600325)},
        {"dtlb_walk_small_ratio", &make_metric_dtlb_walk_small_ratio_processor, {{0x813A, 7919}, {0x25, 1231}}, {}, floating(643.298131600325)},
        {"frontend_bound_0", &make_metric_frontend_bound_0_processor, {{cyc, 7919}, {0x8162, 1231}, {0x3E, 4337}}, {8, 4, 3}, floating(-8.699015027149892)},
        {"frontend_bound_1", &make_metric_frontend_bound_1_processor, {{cyc, 7919}, {0x10, 1231}, {0x3E, 4337}}, {8, 4, 3}, floating(-55.33369112261649)},
        {"frontend_bound_2", &make_metric_frontend_bound_2_processor, {{cyc, 7919}, {0x10, 1231}, {0x3E, 4337}}, {8, 4, 3}, floating(-67.83369112261649)},
        {"frontend_cache_l1i_bound", &make_metric_frontend_cache_l1i_bound_processor, {{0x8159, 7919}, {0x815B, 1231}}, {}, floating(86.5464480874317)},
        {"frontend_cache_l2i_bound", &make_metric_frontend_cache_l2i_bound_processor, {{0x8159, 7919}, {0x815B, 1231}}, {}, floating(13.453551912568306)},
        {"frontend_core_bound", &make_metric_frontend_core_bound_processor, {{0x23, 7919}, {0x8160, 1231}}, {}, floating(15.544892031822199)},
        {"frontend_core_flow_bound", &make_metric_frontend_core_flow_bound_processor, {{0x8160, 7919}, {0x8161, 1231}}, {}, floating(15.544892031822199)},
        {"frontend_core_flush_bound", &make_metric_frontend_core_flush_bound_processor, {{0x8160, 7919}, {0x8162, 1231}}, {}, floating(15.544892031822199)},
        {"frontend_mem_bound", &make_metric_frontend_mem_bound_processor, {{0x23, 7919}, {0x8158, 1231}}, {}, floating(15.544892031822199)},
        {"frontend_mem_cache_bound", &make_metric_frontend_mem_cache_bound_processor, {{0x8159, 7919}, {0x815B, 1231}, {0x8158, 4337}}, {}, floating(210.97532856813467)},
        {"frontend_mem_tlb_bound", &make_metric_frontend_mem_tlb_bound_processor, {{0x8158, 7919}, {0x815C, 1231}}, {}, floating(15.544892031822199)},
        {"frontend_stalled_cycles", &make_metric_frontend_stalled_cycles_processor, {{cyc, 7919}, {0x23, 1231}}, {}, floating(15.544892031822199)},
        {"instruction_fetch_average_latency", &make_metric_instruction_fetch_average_latency_processor, {{0x8124, 7919}, {0x8120, 1231}}, {}, floating(0.155448920318222)},
        {"integer_dp_percentage", &make_metric_integer_dp_percentage_processor, {{0x73, 7919}, {0x1B, 1231}}, {}, floating(643.298131600325)},
        {"ipc", &make_metric_ipc_processor, {{cyc, 7919}, {0x8, 1231}}, {}, floating(0.155448920318222)},
        {"itlb_mpki", &make_metric_itlb_mpki_processor, {{0x8, 7919}, {0x35, 1231}}, {}, floating(155.448920318222)},
        {"itlb_walk_average_depth_0", &make_metric_itlb_walk_average_depth_0_processor, {{0x8137, 7919}, {0x35, 1231}}, {}, floating(6.432981316003249)},
        {"itlb_walk_average_depth_1", &make_metric_itlb_walk_average_depth_1_processor, {{0x8137, 7919}, {0x35, 1231}}, {}, floating(6.432981316003249)},
        {"itlb_walk_average_latency", &make_metric_itlb_walk_average_latency_processor, {{0x35, 7919}, {0x8129, 1231}}, {}, floating(0.155448920318222)},
        {"itlb_walk_large_ratio", &make_metric_itlb_walk_large_ratio_processor, {{0x8139, 7919}, {0x26, 1231}}, {}, floating(643.298131600325)},
        {"itlb_walk_ratio", &make_metric_itlb_walk_ratio_processor, {{0x35, 7919}, {0x26, 1231}}, {}, floating(643.298131600325)},
        {"itlb_walk_small_ratio", &make_metric_itlb_walk_small_ratio_processor, {{0x813B, 7919}, {0x26, 1231}}, {}, floating(643.298131600325)},
        {"l1d_cache_miss_ratio", &make_metric_l1d_cache_miss_ratio_processor, {{0x4, 7919}, {0x3, 1231}}, {}, floating(15.544892031822199)},
        {"l1d_cache_mpki_0", &make_metric_l1d_cache_mpki_0_processor, {{0x8, 7919}, {0x3, 1231}}, {}, floating(155.448920318222)},
        {"l1d_cache_mpki_1", &make_metric_l1d_cache_mpki_1_processor, {{0x8, 7919}, {0x42, 1231}, {0x43, 4337}}, {}, floating(703.1190806920066)},
        {"l1d_cache_mpki_2", &make_metric_l1d_cache_mpki_2_processor, {{0x8, 7919}, {0x3, 1231}}, {}, floating(155.448920318222)},
        {"l1d_tlb_miss_ratio", &make_metric_l1d_tlb_miss_ratio_processor, {{0x25, 7919}, {0x5, 1231}}, {}, floating(15.544892031822199)},
        {"l1d_tlb_mpki", &make_metric_l1d_tlb_mpki_processor, {{0x8, 7919}, {0x5, 1231}}, {}, floating(155.448920318222)},
        {"l1i_cache_miss_ratio", &make_metric_l1i_cache_miss_ratio_processor, {{0x14, 7919}, {0x1, 1231}}, {}, floating(15.544892031822199)},
        {"l1i_cache_mpki", &make_metric_l1i_cache_mpki_processor, {{0x8, 7919}, {0x1, 1231}}, {}, floating(155.448920318222)},
        {"l1i_tlb_miss_ratio", &make_metric_l1i_tlb_miss_ratio_processor, {{0x26, 7919}, {0x2, 1231}}, {}, floating(15.544892031822199)},
        {"l1i_tlb_mpki", &make_metric_l1i_tlb_mpki_processor, {{0x8, 7919}, {0x2, 1231}}, {}, floating(155.448920318222)},
        {"l2_cache_miss_ratio", &make_metric_l2_cache_miss_ratio_processor, {{0x16, 7919}, {0x17, 1231}}, {}, floating(15.544892031822199)},
        {"l2_cache_mpki_0", &make_metric_l2_cache_mpki_0_processor, {{0x8, 7919}, {0x52, 1231}, {0x53, 4337}}, {}, floating(703.1190806920066)},
        {"l2_cache_mpki_1", &make_metric_l2_cache_mpki_1_processor, {{0x8, 7919}, {0x17, 1231}}, {}, floating(155.448920318222)},
        {"l2_tlb_miss_ratio", &make_metric_l2_tlb_miss_ratio_processor, {{0x2F, 7919}, {0x2D, 1231}}, {}, floating(15.544892031822199)},
        {"l2_tlb_mpki", &make_metric_l2_tlb_mpki_processor, {{0x8, 7919}, {0x2D, 1231}}, {}, floating(155.448920318222)},
        {"l2d_cache_miss_ratio", &make_metric_l2d_cache_miss_ratio_processor, {{0x16, 7919}, {0x17, 1231}}, {}, floating(15.544892031822199)},
        {"l2d_cache_mpki_0", &make_metric_l2d_cache_mpki_0_processor, {{0x8, 7919}, {0x52, 1231}, {0x53, 4337}}, {}, floating(703.1190806920066)},
        {"l2d_cache_mpki_1", &make_metric_l2d_cache_mpki_1_processor, {{0x8, 7919}, {0x17, 1231}}, {}, floating(155.448920318222)},
        {"l3_cache_miss_ratio", &make_metric_l3_cache_miss_ratio_processor, {{0x2B, 7919}, {0x2A, 1231}}, {}, floating(15.544892031822199)},
        {"l3_cache_mpki", &make_metric_l3_cache_mpki_processor, {{0x8, 7919}, {0x2A, 1231}}, {}, floating(155.448920318222)},
        {"ldrex_percentage", &make_metric_ldrex_percentage_processor, {{0x1B, 7919}, {0x6C, 1231}}, {}, floating(15.544892031822199)},
        {"ll_cache_read_hit_ratio", &make_metric_ll_cache_read_hit_ratio_processor, {{0x37, 7919}, {0x36, 1231}}, {}, floating(-543.298131600325)},
        {"ll_cache_read_miss_ratio", &make_metric_ll_cache_read_miss_ratio_processor, {{0x37, 7919}, {0x36, 1231}}, {}, floating(643.298131600325)},
        {"ll_cache_read_mpki", &make_metric_ll_cache_read_mpki_processor, {{0x8, 7919}, {0x37, 1231}}, {}, floating(155.448920318222)},
        {"load_average_latency", &make_metric_load_average_latency_processor, {{0x13, 7919}, {0x8121, 1231}}, {}, floating(0.155448920318222)},
        {"load_ls_percentage", &make_metric_load_ls_percentage_processor, {{0x72, 7919}, {0x70, 1231}}, {}, floating(15.544892031822199)},
        {"load_percentage", &make_metric_load_percentage_processor, {{0x1B, 7919}, {0x70, 1231}}, {}, floating(15.544892031822199)},
        {"load_store_percentage", &make_metric_load_store_percentage_processor, {{0x1B, 7919}, {0x72, 1231}}, {}, floating(15.544892031822199)},
        {"rc_ld_percentage", &make_metric_rc_ld_percentage_processor, {{0x1B, 7919}, {0x90, 1231}}, {}, floating(15.544892031822199)},
        {"rc_st_percentage", &make_metric_rc_st_percentage_processor, {{0x1B, 7919}, {0x91, 1231}}, {}, floating(15.544892031822199)},
        {"retired_insns_percent", &make_metric_retired_insns_percent_processor, {{0x8, 7919}, {0x1B, 1231}}, {}, floating(643.298131600325)},
        {"retired_ops_percent", &make_metric_retired_ops_percent_processor, {{0x3A, 7919}, {0x3B, 1231}}, {}, floating(643.298131600325)},
        {"retiring_0", &make_metric_retiring_0_processor, {{cyc, 7919}, {0x3A, 1231}, {0x3B, 4337}, {0x3F, 2957}}, {8, 4, 3}, floating(27.058846963969962)},
        {"retiring_1", &make_metric_retiring_1_processor, {{cyc, 7919}, {0x3A, 1231}, {0x3B, 4337}, {0x3F, 2957}}, {8, 4, 3}, floating(27.058846963969962)},
        {"scalar_fp_percentage", &make_metric_scalar_fp_percentage_processor, {{0x1B, 7919}, {0x75, 1231}}, {}, floating(15.544892031822199)},
        {"simd_percentage", &make_metric_simd_percentage_processor, {{0x74, 7919}, {0x1B, 1231}}, {}, floating(643.298131600325)},
        {"store_ls_percentage", &make_metric_store_ls_percentage_processor, {{0x72, 7919}, {0x71, 1231}}, {}, floating(15.544892031822199)},
        {"store_percentage", &make_metric_store_percentage_processor, {{0x1B, 7919}, {0x71, 1231}}, {}, floating(15.544892031822199)},
        {"strex_fail_mpki", &make_metric_strex_fail_mpki_processor, {{0x1B, 7919}, {0x6E, 1231}}, {}, floating(155.448920318222)},
        {"strex_fail_percent", &make_metric_strex_fail_percent_processor, {{0x6E, 7919}, {0x6F, 1231}}, {}, floating(643.298131600325)},
        {"strex_percentage", &make_metric_strex_percentage_processor, {{0x1B, 7919}, {0x6F, 1231}}, {}, floating(15.544892031822199)},
        {"sve_all_percentage", &make_metric_sve_all_percentage_processor, {{0x1B, 7919}, {0x8006, 1231}}, {}, floating(15.544892031822199)},
        // The worked examples: whether a result stays an integer depends on the unscaled ratio.
        {"cpi", &make_metric_cpi_processor, {{cyc, 3000}, {0x08, 1000}}, {}, integer(3)},
        {"cpi", &make_metric_cpi_processor, {{cyc, 1000}, {0x08, 3000}}, {}, floating(1.0 / 3.0)},
        {"ipc", &make_metric_ipc_processor, {{cyc, 1000}, {0x08, 3000}}, {}, integer(3)},
        {"branch_mpki_1", &make_metric_branch_mpki_1_processor, {{0x10, 5}, {0x08, 2000}}, {}, floating(2.5)},
        {"l1i_cache_mpki", &make_metric_l1i_cache_mpki_processor, {{0x08, 20}, {0x01, 40}}, {}, integer(2000)},
        {"l1d_cache_miss_ratio", &make_metric_l1d_cache_miss_ratio_processor, {{0x04, 2}, {0x03, 1}}, {}, floating(50.0)},
        {"cas_near_fail_ratio", &make_metric_cas_near_fail_ratio_processor, {{0x8171, 7}, {0x8172, 7}}, {}, integer(0)},
        {"cas_near_fail_ratio", &make_metric_cas_near_fail_ratio_processor, {{0x8171, 0}, {0x8172, 7}}, {}, integer(100)},
        {"cas_near_fail_ratio", &make_metric_cas_near_fail_ratio_processor, {{0x8171, 7}, {0x8172, 0}}, {}, empty()},
        {"ll_cache_read_hit_ratio", &make_metric_ll_cache_read_hit_ratio_processor, {{0x37, 0}, {0x36, 120}}, {}, integer(100)},
        {"ll_cache_read_miss_ratio", &make_metric_ll_cache_read_miss_ratio_processor, {{0x37, 0}, {0x36, 120}}, {}, integer(0)},
        {"ll_cache_read_hit_ratio", &make_metric_ll_cache_read_hit_ratio_processor, {{0x37, 30}, {0x36, 120}}, {}, floating(75.0)},
        {"ll_cache_read_miss_ratio", &make_metric_ll_cache_read_miss_ratio_processor, {{0x37, 30}, {0x36, 120}}, {}, floating(25.0)},
        {"ll_cache_read_hit_ratio", &make_metric_ll_cache_read_hit_ratio_processor, {{0x37, 30}, {0x36, 0}}, {}, empty()},
        {"retiring_0", &make_metric_retiring_0_processor, {{cyc, 1000}, {0x3A, 900}, {0x3B, 1000}, {0x3F, 1000}}, {4, 0, 0}, floating(67.5)},
        {"retiring_1", &make_metric_retiring_1_processor, {{cyc, 1000}, {0x3A, 900}, {0x3B, 1000}, {0x3F, 1000}}, {4, 0, 0}, floating(67.5)},
        {"retiring_0", &make_metric_retiring_0_processor, {{cyc, 1000}, {0x3A, 900}, {0x3B, 0}, {0x3F, 1000}}, {4, 0, 0}, empty()},
        {"retiring_1", &make_metric_retiring_1_processor, {{cyc, 0}, {0x3A, 900}, {0x3B, 1000}, {0x3F, 1000}}, {4, 0, 0}, empty()},
        {"load_average_latency", &make_metric_load_average_latency_processor, {{0x13, 1000}, {0x8121, 5000}}, {}, integer(5)},
        {"load_average_latency", &make_metric_load_average_latency_processor, {{0x13, 1000}, {0x8121, 5001}}, {}, floating(5.001)},
        {"l2_cache_mpki_0", &make_metric_l2_cache_mpki_0_processor, {{0x08, 1000}, {0x52, 3}, {0x53, 2}}, {}, floating(5.0)},
        {"l2_cache_mpki_0", &make_metric_l2_cache_mpki_0_processor, {{0x08, 1000}, {0x52, 1500}, {0x53, 500}}, {}, integer(2000)},
        {"retired_insns_percent", &make_metric_retired_insns_percent_processor, {{0x08, 1200}, {0x1B, 1000}}, {}, floating(120.0)},
        // No result is clamped: a front end stalled on fewer slots than cycles gives a negative share.
        {"frontend_bound_2", &make_metric_frontend_bound_2_processor, {{cyc, 1000}, {0x10, 10}, {0x3E, 800}}, {4, 1, 0}, floating(-6.000000000000001)},
        // Zero divisors inside the top-down formulas, as integers and through a double ratio.
        {"backend_bound_0", &make_metric_backend_bound_0_processor, {{cyc, 0}, {0x3D, 4000}}, {4, 0, 0}, empty()},
        {"bad_speculation_0", &make_metric_bad_speculation_0_processor, {{cyc, 1000}, {0x10, 10}, {0x3A, 900}, {0x3B, 0}, {0x3F, 100}}, {4, 1, 3}, empty()},
        {"bad_speculation_2", &make_metric_bad_speculation_2_processor, {{cyc, 0}, {0x3A, 900}, {0x3B, 1000}, {0x8162, 5}, {0x3F, 100}}, {4, 0, 0}, empty()},
        // A counter set without a slot count gives no top-down share.
        {"frontend_bound_0", &make_metric_frontend_bound_0_processor, {{cyc, 1000}, {0x8162, 5}, {0x3E, 800}}, {0, 0, 0}, empty()},
        // Weights of 0 empty the classes that use them, and only those.
        {"backend_bound_1", &make_metric_backend_bound_1_processor, {{cyc, 1000}, {0x10, 10}, {0x3D, 800}}, {4, 1, 0}, empty()},
        {"frontend_bound_1", &make_metric_frontend_bound_1_processor, {{cyc, 1000}, {0x10, 10}, {0x3E, 800}}, {4, 0, 3}, empty()},
        {"frontend_bound_2", &make_metric_frontend_bound_2_processor, {{cyc, 1000}, {0x10, 10}, {0x3E, 1800}}, {4, 0, 3}, empty()},
        {"bad_speculation_0", &make_metric_bad_speculation_0_processor, {{cyc, 1000}, {0x10, 10}, {0x3A, 900}, {0x3B, 1000}, {0x3F, 100}}, {4, 0, 0}, empty()},
        {"bad_speculation_0", &make_metric_bad_speculation_0_processor, {{cyc, 1000}, {0x10, 500}, {0x3A, 1000}, {0x3B, 1000}, {0x3F, 0}}, {4, 0, 2}, integer(100)},
        {"backend_bound_0", &make_metric_backend_bound_0_processor, {{cyc, 1000}, {0x3D, 4000}}, {8, 0, 0}, floating(50.0)},
    };
    // The worked rows fix when a cell is an integer: the division before scaling has to come out
    // whole. 40 / 20 = 2 gives the integer 2000 per thousand, while 1 / 2 gives the floating 50.0
    // although the scaled value is whole. Numerators are added up first: (1500 + 500) / 1000 gives
    // the integer 2000, (3 + 2) / 1000 the floating 5.0.
    for (const formula_case_t& c : cases) {
        recorded_t recorded(c.inputs);
        recorded.consts = c.consts;
        // Two top-down rows traced: retiring_0 with 4 slots is 100 * 900 / 1000 * (1 - 1000 / (4 *
        // 1000)) = 67.5. bad_speculation_0 with weights 0 and 2 has equal 0x3A and 0x3B, so its
        // first part vanishes and 500 * 2 / 1000 = 1 is left, the integer 100.
        expect_cell(recorded.compute(c.factory), c.expected, c.name);
    }
}

/// The inputs of a class, each with its own value.
std::vector<input_t> inputs_of(const metric_processor_info_t& info)
{
    // Cycles come first when the class uses them, then the events in catalogue order. The test of
    // the paired variants replaces the values by position and relies on this order.
    std::vector<input_t> inputs;
    // Counting up from 101 keeps the values distinct and away from 0, which would act as a zero
    // divisor.
    std::int64_t value = 101;
    if (info.uses_cycles) {
        inputs.push_back({cyc, value++});
    }
    for (const std::uint32_t event : info.events) {
        inputs.push_back({event, value++});
    }
    return inputs;
}

// No partial processor: one miss among the inputs, in either map or the cycle counter's column,
// and the factory gives nothing.
TEST(metric_processors, a_factory_gives_nothing_when_any_input_was_not_recorded)
{
    // Fixes the size of the catalogue, so that adding or dropping a class shows up here and an
    // empty catalogue cannot pass the loop below without a single check.
    ASSERT_EQ(metric_processors().size(), 103U);
    for (const metric_processor_info_t& info : metric_processors()) {
        const std::vector<input_t> inputs = inputs_of(info);
        const recorded_t complete(inputs);
        // The complete recording has to give a processor; otherwise the nulls expected below would
        // prove nothing about the input that was taken away.
        EXPECT_NE(complete.make(info.props->factory), nullptr) << info.class_name;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Has to follow the key rule of recorded_t. With another number the erase would remove
            // nothing and the factory would still give a processor.
            const std::uint32_t key = static_cast<std::uint32_t>(500 + i);
            // Recorded anew in each round, so exactly one thing is missing at a time. Here the key
            // of the input is still known, but it leads to no column.
            recorded_t without_column(inputs);
            without_column.counter_columns.erase(key);
            EXPECT_EQ(without_column.make(info.props->factory), nullptr) << info.class_name << " input " << i;
            // The cycle counter has no entry in event_keys, so the erased column above is the one
            // miss to try for it.
            if (inputs[i].event != cyc) {
                recorded_t without_event(inputs);
                // The opposite miss: the column is registered, but nothing leads from the event
                // code to its key.
                without_event.event_keys.erase(inputs[i].event);
                EXPECT_EQ(without_event.make(info.props->factory), nullptr) << info.class_name << " event " << i;
            }
        }
    }
}

TEST(metric_processors, an_event_code_above_32_bits_is_its_own_event_not_the_one_of_its_low_bits)
{
    // IPC reads INST_RETIRED (0x08) over the cycle counter. Recorded under 0x1_0000_0008 only, it
    // is not found; beside it, the event of 0x08 is the one read, whatever the wide one counted.
    const std::vector<input_t> inputs = {{cyc, 4000}, {0x08, 2000}};
    recorded_t wide_only(inputs);
    // Copied before the erase, since the same record is then filed under the wide code. The low 32
    // bits of that code are 8, so a lookup that cut codes to 32 bits would find it and give a
    // processor.
    const db::metric_event_t instructions = wide_only.event_keys.at(0x08);
    wide_only.event_keys.erase(0x08);
    wide_only.event_keys[0x1'0000'0008ULL] = instructions;
    EXPECT_EQ(wide_only.make(&make_metric_ipc_processor), nullptr);

    recorded_t both(inputs);
    // The wide code points at the cycle key, so mistaking it for 0x08 would give 4000 / 4000, the
    // integer 1, instead of 2000 / 4000 = 0.5.
    both.event_keys[0x1'0000'0008ULL] = {both.cycles_key, db::metric_event_type_t::plain};
    // Two entries show that the map keeps the upper bits of its keys. Cut to 32 bits, the wide
    // code would have replaced the entry of 0x08, and the cell below would test something else.
    ASSERT_EQ(both.event_keys.size(), 2u);
    expect_cell(both.compute(&make_metric_ipc_processor), floating(0.5), "ipc beside a wide code");
}

TEST(metric_processors, a_column_beyond_the_row_empties_exactly_the_results_that_read_it)
{
    // Columns: 3 cycles, 2 instructions retired, 1 L1 instruction refills.
    const recorded_t recorded({{cyc, 2000}, {0x08, 1000}, {0x01, 30}});
    // Both processors come from one recording and run on the same row under different sizes. ipc
    // reads columns 3 and 2, refills reads columns 2 and 1.
    const auto ipc = recorded.make(&make_metric_ipc_processor);
    const auto refills = recorded.make(&make_metric_l1i_cache_mpki_processor);
    ASSERT_NE(ipc, nullptr);
    ASSERT_NE(refills, nullptr);
    // The storage keeps its four values and just the size passed along shrinks. A processor that
    // ignored the size would read the real counter and give a value where an empty cell is
    // expected.
    const counter_value_t* row = recorded.row.data();
    // 1000 instructions over 2000 cycles are 0.5. The refills below are 1000 * 30 / 1000 = 30.0, a
    // floating cell because 30 / 1000 is not whole.
    expect_cell(ipc->compute(row, 4, {}), floating(0.5), "whole row");
    expect_cell(refills->compute(row, 4, {}), floating(30.0), "whole row");
    // A size of 3 cuts off column 3, the cycles. That empties ipc and must leave refills as it
    // was, since it does not read them.
    expect_cell(ipc->compute(row, 3, {}), empty(), "no cycles");
    expect_cell(refills->compute(row, 3, {}), floating(30.0), "no cycles");
    // A size of 2 leaves columns 0 and 1: the refills are still there, the instructions to divide
    // them by are not.
    expect_cell(refills->compute(row, 2, {}), empty(), "no instructions");
    expect_cell(refills->compute(row, 0, {}), empty(), "no values");

    // Inside a top-down formula: the stalled slots are read last.
    recorded_t slots({{cyc, 1000}, {0x3A, 900}, {0x3B, 1000}, {0x3F, 1000}});
    // The slot count has to be set, or the whole row would give an empty cell too and the short
    // row would show no difference. The four inputs sit in columns 4 to 1 in the order listed.
    slots.consts = {4, 0, 0};
    const auto retiring = slots.make(&make_metric_retiring_1_processor);
    ASSERT_NE(retiring, nullptr);
    expect_cell(retiring->compute(slots.row.data(), 5, {}), floating(67.5), "whole row");
    // A size of 1 leaves the filler in column 0 and none of the inputs of the formula.
    expect_cell(retiring->compute(slots.row.data(), 1, {}), empty(), "no stalled slots");
}

// The third argument of compute can carry a slot count. When it holds a value it takes the place
// of the one in consts, and when it is empty consts decides.
TEST(metric_processors, a_slot_override_replaces_the_counter_sets_slots_in_the_top_down_metrics_only)
{
    struct case_t {
        // The slot count recorded in consts; 0 gives an empty cell unless an override supplies a
        // count.
        std::uint32_t slots;
        cell_value_t slots_override;
        // The type of the override carries over into the cell: 4000 / (1000 * 4) = 1 is the
        // integer 100 with an integer override and the floating 100.0 with a floating one. With
        // the recorded 8 slots the ratio is 0.5, hence 50.0.
        cell_value_t expected;
    };
    // 4000 stalled slots in 1000 cycles.
    const std::vector<case_t> cases = {
        {8, empty(), floating(50.0)},
        {8, integer(4), integer(100)},
        {8, floating(4.0), floating(100.0)},
        {0, empty(), empty()},
        {0, integer(4), integer(100)},
        {0, integer(0), empty()},
    };
    // The last two rows start from no recorded slots: an override of 4 is enough to get a result,
    // while an override of 0 is still a zero divisor and leaves the cell empty.
    for (const case_t& c : cases) {
        recorded_t recorded({{cyc, 1000}, {0x3D, 4000}});
        // The weights can stay 0, because backend_bound_0 uses the slot count alone.
        recorded.consts = {c.slots, 0, 0};
        expect_cell(recorded.compute(&make_metric_backend_bound_0_processor, c.slots_override), c.expected,
                    "slots " + std::to_string(c.slots));
    }
    const recorded_t cycles({{cyc, 3000}, {0x08, 1000}});
    // 3000 / 1000 is whole, so cpi gives the integer 3. The floating override may change neither
    // that value nor its type, as cpi has no slots in its formula.
    expect_cell(cycles.compute(&make_metric_cpi_processor, floating(4.0)), integer(3), "cpi ignores the override");
}

TEST(metric_processors, paired_variants_give_the_same_cell_for_every_row)
{
    // Classes in a pair read the same events. l1d_cache_mpki_1 is left out because it adds up 0x42
    // and 0x43 where its siblings read 0x3, and the l2 classes are paired with l2d classes of
    // another metric name.
    const std::vector<std::pair<metric_processor_factory_t, metric_processor_factory_t>> pairs = {
        {&make_metric_backend_mem_cache_bound_0_processor, &make_metric_backend_mem_cache_bound_1_processor},
        {&make_metric_backend_mem_store_bound_0_processor, &make_metric_backend_mem_store_bound_1_processor},
        {&make_metric_backend_mem_tlb_bound_0_processor, &make_metric_backend_mem_tlb_bound_1_processor},
        {&make_metric_dtlb_walk_average_depth_0_processor, &make_metric_dtlb_walk_average_depth_1_processor},
        {&make_metric_itlb_walk_average_depth_0_processor, &make_metric_itlb_walk_average_depth_1_processor},
        {&make_metric_l1d_cache_mpki_0_processor, &make_metric_l1d_cache_mpki_2_processor},
        {&make_metric_l2_cache_mpki_0_processor, &make_metric_l2d_cache_mpki_0_processor},
        {&make_metric_l2_cache_mpki_1_processor, &make_metric_l2d_cache_mpki_1_processor},
        {&make_metric_l2_cache_miss_ratio_processor, &make_metric_l2d_cache_miss_ratio_processor},
        {&make_metric_retiring_0_processor, &make_metric_retiring_1_processor},
    };
    // Values of every input event: exact, inexact and zero divisors across the rows.
    const std::vector<std::int64_t> rows[] = {{1000, 2000, 50, 3000, 0}, {7, 3, 11, 13, 5}, {0, 0, 0, 0, 0}, {1, -1, 2, -3, 4}};
    for (const auto& [first, second] : pairs) {
        // The catalogue is searched for the first factory to learn which inputs to record. The
        // second factory gets the same recording, so it fails here if it needs an event that the
        // first does not read.
        const metric_processor_info_t* info = nullptr;
        for (const metric_processor_info_t& candidate : metric_processors()) {
            if (candidate.props->factory == first) {
                info = &candidate;
            }
        }
        // Ends the test when the first factory of a pair is not in the catalogue, since info is
        // dereferenced below.
        ASSERT_NE(info, nullptr);
        // A row holds five values and is indexed by input position. The retiring pair is the
        // widest with cycles and three events; a pair with more than five inputs would read past
        // the end of the row.
        for (const auto& values : rows) {
            std::vector<input_t> inputs = inputs_of(*info);
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                // Keeps the event and replaces the counted-up value. For the retiring pair, the
                // first row puts 1000 on the cycles and 2000, 50 and 3000 on the events in
                // catalogue order.
                inputs[i].value = values[i];
            }
            recorded_t recorded(inputs);
            // Four slots let the retiring pair compute values. With the default of 0 both sides
            // would be empty and agree without testing the formula.
            recorded.consts = {4, 0, 0};
            const cell_value_t a = recorded.compute(first);
            const cell_value_t b = recorded.compute(second);
            // Checked before the payload, because equal payloads under different types would not
            // be the same cell.
            ASSERT_EQ(a.type(), b.type()) << info->class_name;
            // An exact comparison without the tolerance of expect_cell, so both variants have to
            // round in the same way and not just come close.
            EXPECT_EQ(a.payload(), b.payload()) << info->class_name;
        }
    }
}

TEST(metric_processors, the_catalogue_names_each_class_once_with_its_metric)
{
    // Class names have to be unique, while metric names may repeat: 103 classes cover 86 metrics,
    // because several classes can serve one metric.
    std::set<std::string_view> classes;
    std::set<std::string_view> metrics;
    for (const metric_processor_info_t& info : metric_processors()) {
        // insert reports false in second when the name is already in the set, so a duplicate is
        // named at the entry that repeats it.
        EXPECT_TRUE(classes.insert(info.class_name).second) << info.class_name;
        metrics.insert(info.metric_name);
        // 7 is the length of "metric_". The comparison stops after the metric name, as a class
        // name may go on, for instance with a variant number.
        EXPECT_EQ(info.class_name.substr(0, 7 + info.metric_name.size()), "metric_" + std::string(info.metric_name));
        // The lookup has to return the catalogue entry itself, not an equal copy. Two entries
        // sharing one props could not both pass, so this also shows that props identifies a class.
        EXPECT_EQ(find_metric_processor(info.props), &info);
    }
    EXPECT_EQ(classes.size(), 103U);
    EXPECT_EQ(metrics.size(), 86U);
}

}
}
