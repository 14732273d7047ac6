// The top-down metrics: shares of the pipeline's issue slots, computed with the counter set's slot
// count and misprediction weights. Each class evaluates its steps in a fixed order, which decides
// whether a result stays an integer.

#include "analysis/metrics/metric_processors.hpp"

#include "core/assertion_failure.hpp"
#include "metric_inputs.hpp"
#include "metric_processor_groups.hpp"

#include <memory>

namespace corvane::analysis::metrics {

namespace {

using report::cell_value_t;

/// The slot count as a cell: the override when it is not empty, else the counter set's, empty
/// when that is 0.
cell_value_t slot_count(const metric_consts_t& consts, const cell_value_t& slots_override)
{
    if (slots_override.type() != cell_value_t::type_t::empty) {
        return slots_override;
    }
    return consts.slots != 0 ? cell_value_t(std::int64_t{consts.slots}) : cell_value_t();
}

const cell_value_t hundred{std::int64_t{100}};

/// A weight as a cell; 0 gives an empty cell, which empties the result.
cell_value_t weight(std::uint32_t value)
{
    return value != 0 ? cell_value_t(std::int64_t{value}) : cell_value_t();
}

// The steps of each formula; `in(i)` is the i-th input in resolution order, `slots` the slot count
// as a cell.

cell_value_t backend_bound_0(const input_cells_t<inputs::backend_bound_0.size()>& in,
                             const cell_value_t& slots,
                             const metric_consts_t& /*consts*/)
{
    // P = S x CYC; 100 x (STALL_SLOT_BACKEND / P).
    const cell_value_t p = slots * in(0);
    return percent(in(1) / p);
}

cell_value_t backend_bound_1(const input_cells_t<inputs::backend_bound_1.size()>& in,
                             const cell_value_t& slots,
                             const metric_consts_t& consts)
{
    // H = STALL_SLOT_BACKEND / (CYC x S); M = (BR_MIS_PRED x Wb) / CYC; 100 x (H - M).
    const cell_value_t h = in(2) / (in(0) * slots);
    const cell_value_t m = (in(1) * weight(consts.backend_mispredict_weight)) / in(0);
    return percent(h - m);
}

cell_value_t bad_speculation_0(const input_cells_t<inputs::bad_speculation_0.size()>& in,
                               const cell_value_t& slots,
                               const metric_consts_t& consts)
{
    // U = 1 - OP_RETIRED / OP_SPEC; V = 1 - STALL_SLOT / (CYC x S);
    // M = (BR_MIS_PRED x (Wf + Wb)) / CYC; 100 x (U x V + M).
    const cell_value_t u = one_minus(in(2) / in(3));
    const cell_value_t v = one_minus(in(4) / (in(0) * slots));
    const std::uint32_t weights = consts.frontend_mispredict_weight + consts.backend_mispredict_weight;
    const cell_value_t m = (in(1) * weight(weights)) / in(0);
    return percent(u * v + m);
}

cell_value_t bad_speculation_2(const input_cells_t<inputs::bad_speculation_2.size()>& in,
                               const cell_value_t& slots,
                               const metric_consts_t& /*consts*/)
{
    // V = 1 - STALL_SLOT / (S x CYC); U = 1 - OP_RETIRED / OP_SPEC; A = (V x U) x 100;
    // F = (0x8162 / CYC) x 100; A + F.
    const cell_value_t v = one_minus(in(4) / (slots * in(0)));
    const cell_value_t u = one_minus(in(1) / in(2));
    const cell_value_t a = (v * u) * hundred;
    const cell_value_t f = (in(3) / in(0)) * hundred;
    return a + f;
}

cell_value_t frontend_bound_0(const input_cells_t<inputs::frontend_bound_0.size()>& in,
                              const cell_value_t& slots,
                              const metric_consts_t& /*consts*/)
{
    // H = STALL_SLOT_FRONTEND / (S x CYC); F = 0x8162 / CYC; 100 x (H - F).
    const cell_value_t h = in(2) / (slots * in(0));
    const cell_value_t f = in(1) / in(0);
    return percent(h - f);
}

cell_value_t frontend_bound_1(const input_cells_t<inputs::frontend_bound_mispredicted.size()>& in,
                              const cell_value_t& slots,
                              const metric_consts_t& consts)
{
    // H = STALL_SLOT_FRONTEND / (CYC x S); M = (BR_MIS_PRED x Wf) / CYC; 100 x (H - M).
    const cell_value_t h = in(2) / (in(0) * slots);
    const cell_value_t m = (in(1) * weight(consts.frontend_mispredict_weight)) / in(0);
    return percent(h - m);
}

cell_value_t frontend_bound_2(const input_cells_t<inputs::frontend_bound_mispredicted.size()>& in,
                              const cell_value_t& slots,
                              const metric_consts_t& consts)
{
    // D = STALL_SLOT_FRONTEND - CYC; H = D / (CYC x S); M = (BR_MIS_PRED x Wf) / CYC;
    // 100 x (H - M).
    const cell_value_t d = in(2) - in(0);
    const cell_value_t h = d / (in(0) * slots);
    const cell_value_t m = (in(1) * weight(consts.frontend_mispredict_weight)) / in(0);
    return percent(h - m);
}

cell_value_t retiring_0(const input_cells_t<inputs::retiring.size()>& in,
                        const cell_value_t& slots,
                        const metric_consts_t& /*consts*/)
{
    // R = OP_RETIRED / OP_SPEC; P = CYC x S; V = 1 - STALL_SLOT / P; 100 x (R x V).
    const cell_value_t r = in(1) / in(2);
    const cell_value_t p = in(0) * slots;
    const cell_value_t v = one_minus(in(3) / p);
    return percent(r * v);
}

cell_value_t retiring_1(const input_cells_t<inputs::retiring.size()>& in,
                        const cell_value_t& slots,
                        const metric_consts_t& /*consts*/)
{
    // P = CYC x S; V = 1 - STALL_SLOT / P; R = OP_RETIRED / OP_SPEC; (V x R) x 100.
    const cell_value_t p = in(0) * slots;
    const cell_value_t v = one_minus(in(3) / p);
    const cell_value_t r = in(1) / in(2);
    return (v * r) * hundred;
}

// X(metric with its variant, display group, input list): expanded into the class that evaluates the
// steps above, its factory, its table definition and its catalogue row.
#define CORVANE_TOP_DOWN_METRICS(X) \
    X(backend_bound_0, 6, inputs::backend_bound_0) \
    X(backend_bound_1, 6, inputs::backend_bound_1) \
    X(bad_speculation_0, 3, inputs::bad_speculation_0) \
    X(bad_speculation_2, 3, inputs::bad_speculation_2) \
    X(frontend_bound_0, 4, inputs::frontend_bound_0) \
    X(frontend_bound_1, 4, inputs::frontend_bound_mispredicted) \
    X(frontend_bound_2, 4, inputs::frontend_bound_mispredicted) \
    X(retiring_0, 2, inputs::retiring) \
    X(retiring_1, 2, inputs::retiring)

#define CORVANE_DEFINE_CLASS(metric, group, input_list)                                                   \
    class metric_##metric##_processor_t final : public i_metric_processor_t {                              \
    public:                                                                                                \
        using columns_t = input_columns_t<input_list.size()>;                                              \
        metric_##metric##_processor_t(const metric_consts_t* consts, const columns_t& columns)             \
            : consts_(consts), columns_(columns)                                                           \
        {                                                                                                  \
        }                                                                                                  \
        cell_value_t compute(const counter_value_t* values, std::uint64_t count,                           \
                             const cell_value_t& slots_override) const override                            \
        {                                                                                                  \
            return metric(input_cells_t<input_list.size()>(values, count, columns_),                       \
                          slot_count(*consts_, slots_override), *consts_);                                 \
        }                                                                                                  \
                                                                                                           \
    private:                                                                                               \
        const metric_consts_t* consts_;                                                                    \
        columns_t columns_;                                                                                \
    };

CORVANE_TOP_DOWN_METRICS(CORVANE_DEFINE_CLASS)
#undef CORVANE_DEFINE_CLASS


}

#define CORVANE_DEFINE_FACTORY(metric, group, input_list)                                                 \
    std::unique_ptr<i_metric_processor_t> make_metric_##metric##_processor(                                \
        const metric_consts_t* consts, const metric_event_keys_t& event_keys,                              \
        const report_counter_columns_t& counter_columns, std::uint32_t cycles_key)                         \
    {                                                                                                      \
        CORVANE_CHECK(consts != nullptr);                                                                  \
        return make_processor<metric_##metric##_processor_t>(input_list, event_keys, counter_columns,      \
                                                             cycles_key, consts);                          \
    }                                                                                                      \
    const metric_props_t metric_##metric##_props{&make_metric_##metric##_processor, group};

CORVANE_TOP_DOWN_METRICS(CORVANE_DEFINE_FACTORY)
#undef CORVANE_DEFINE_FACTORY

#define CORVANE_CATALOGUE_ROW(metric, group, input_list)                                                  \
    metric_processor_info_t{"metric_" #metric "_processor_t", metric_name_of(#metric), &metric_##metric##_props, \
                            input_list.cycles, input_list.events},

std::span<const metric_processor_info_t> top_down_metric_processors()
{
    static const metric_processor_info_t rows[] = {CORVANE_TOP_DOWN_METRICS(CORVANE_CATALOGUE_ROW)};
    return rows;
}
#undef CORVANE_CATALOGUE_ROW

}
