#include "analysis/report/spe_columns.hpp"

#include <array>
#include <cstdint>

namespace corvane::analysis::report {
namespace {

constexpr const char* group = "SPE";

/// Row values are read as signed 64-bit integers.
std::int64_t at(std::span<const counter_value_t> row, std::size_t key) noexcept
{
    return static_cast<std::int64_t>(row[key]);
}

/// A product in wrapping 64-bit integer arithmetic.
std::int64_t times(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

/// A difference in wrapping 64-bit integer arithmetic.
std::int64_t minus(std::int64_t a, std::int64_t b) noexcept
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

report_column_t raw(const char* title)
{
    return {group, title, true};
}

spe_column_t derived(const char* title, cell_value_t (*value)(std::span<const counter_value_t>))
{
    spe_column_t column;
    column.group = group;
    column.title = title;
    column.value = value;
    return column;
}

// Keys of the raw counters the formulas read.
constexpr std::size_t time_between_samples = 0;
constexpr std::size_t samples_with_time_delta = 1;
constexpr std::size_t samples = 2;
constexpr std::size_t overflowed_samples = 3;
constexpr std::size_t issue_latency = 5;

const std::array<spe_column_t, 2> processors{
    derived("Avg. Samples Sec",
            [](std::span<const counter_value_t> r) {
                return spe_div(times(at(r, samples_with_time_delta), 1'000'000'000), at(r, time_between_samples));
            }),
    derived("Avg. Latency (Issue)",
            [](std::span<const counter_value_t> r) {
                return spe_div(at(r, issue_latency), minus(at(r, samples), at(r, overflowed_samples)));
            }),
};

const std::array<function_column_t, 0> processors_pc_total{};

const std::array<report_column_t, 6> counter_columns{
    raw("Cumulative time between samples"),
    raw("# Samples where we know the cumulative time delta"),
    raw("# Samples"),
    raw("# Samples where Latency > 4095"),
    raw("Total Latency"),
    raw("Issue Latency"),
};

}

cell_value_t spe_div(std::int64_t x, std::int64_t y)
{
    if (y <= 0) {
        return {};
    }
    return cell_value_t(x) / cell_value_t(y);
}

std::span<const report_column_t> spe_counter_columns() noexcept
{
    return counter_columns;
}

std::span<const spe_column_t> spe_processors() noexcept
{
    return processors;
}

std::span<const function_column_t> spe_processors_pc_total() noexcept
{
    return processors_pc_total;
}

}
