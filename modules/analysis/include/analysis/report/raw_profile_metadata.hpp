#pragma once

#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/report_column.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace corvane::analysis::images {
class function_record_map_t;
struct mapped_symbol_t;
struct symbol_names_t;
}

namespace corvane::analysis::report {

/// The names behind one global symbol uid of a report.
struct report_symbol_t {
    /// The function the symbol belongs to: the function it was inlined into, or itself.
    profile::global_symbol_uid_t function_uid = profile::global_symbol_uid_t::unknown;
    std::string image;
    std::string symbol;
    /// The inlined subroutine whose code the symbol stands for; empty when not inlined.
    std::string inlined_from;
    /// Where the names came from, owned by the report's image map; null for kernel symbols and
    /// symbols of no image.
    const images::function_record_map_t* image_record = nullptr;
    const images::mapped_symbol_t* symbol_record = nullptr;
    const images::symbol_names_t* inlined_record = nullptr;
};

/// The records of the image map that a symbol's names were taken from.
struct report_symbol_records_t {
    const images::function_record_map_t* image = nullptr;
    const images::mapped_symbol_t* symbol = nullptr;
    const images::symbol_names_t* inlined = nullptr;
};

/// What a loaded report knows of its numbers: the symbols by global symbol uid and the raw
/// columns with the counters they hold. Entries do not move once added, so views of their names
/// stay valid as long as the metadata.
class raw_profile_metadata_t {
public:
    using symbol_map_t = std::unordered_map<profile::global_symbol_uid_t, report_symbol_t>;
    using column_map_t = std::unordered_map<profile::backtrace_column_uid_t, report_column_t>;
    using counter_map_t = std::unordered_map<std::uint32_t, profile::backtrace_column_uid_t>;
    using column_set_t = std::unordered_set<profile::backtrace_column_uid_t>;

    /// A function uid of unknown stands for the symbol itself; a uid added twice is a broken
    /// invariant ("Duplicate symbol uid detected").
    const report_symbol_t& add_symbol(profile::global_symbol_uid_t uid,
                                      profile::global_symbol_uid_t function_uid,
                                      std::string image,
                                      std::string symbol,
                                      std::string inlined_from,
                                      report_symbol_records_t records = {});

    /// A column visible by default; a uid added twice is a broken invariant ("Duplicate column
    /// uid detected").
    void add_column(profile::backtrace_column_uid_t uid, std::string group, std::string title);

    const report_symbol_t* find_symbol(profile::global_symbol_uid_t uid) const;
    const report_column_t* find_column(profile::backtrace_column_uid_t uid) const;

    const symbol_map_t& get_symbols() const noexcept { return symbols; }
    const column_map_t& get_columns() const noexcept { return columns; }
    profile::backtrace_column_uid_t get_metric_sample_counter_uid() const noexcept
    {
        return metric_sample_counter_uid;
    }

    /// Counter key -> the column holding that sampled metric counter.
    counter_map_t counters;
    /// The metric counter columns that count returns, which measure how deeply calls nest.
    column_set_t nesting_counter_columns;
    /// The column that counts metric samples; invalid when the report has none.
    profile::backtrace_column_uid_t metric_sample_counter_uid = profile::backtrace_column_uid_t::invalid;
    column_map_t columns;

private:
    symbol_map_t symbols;
};

}
