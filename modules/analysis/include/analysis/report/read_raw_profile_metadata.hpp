#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/images/image_instance_uid.hpp"
#include "analysis/images/report_image_entry.hpp"
#include "analysis/images/symbol_uid.hpp"
#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "image_metadata/inlined_subroutine_uid.hpp"

#include "core/cancellation_predicate.hpp"
#include "db/codec/db_metadata_record.hpp"

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::db::read {
class db_page_mmap_file_t;
}

namespace corvane::analysis::report {

struct kernel_symbol_record_t {
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;
    /// Empty for the kernel itself.
    std::string module;
    std::string name;

    friend bool operator==(const kernel_symbol_record_t&, const kernel_symbol_record_t&) = default;
};

struct image_symbol_record_t {
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;
    profile::global_symbol_uid_t inlined_into_uid = profile::global_symbol_uid_t::unknown;
    images::image_instance_uid_t image_uid = images::image_instance_uid_t::unknown;
    images::symbol_uid_t symbol_uid = images::symbol_uid_t::unknown_symbol;
    images::inlined_subroutine_uid_t inlined_subroutine_uid = images::inlined_subroutine_uid_t::unknown_name;

    friend bool operator==(const image_symbol_record_t&, const image_symbol_record_t&) = default;
};

/// What a report database's metadata tokens say, before the symbols are looked up in the
/// report's image map.
struct profile_metadata_records_t {
    /// The first image_symbol token of each image names the image the report was built against.
    images::report_image_entries_t image_records;
    std::unordered_set<profile::global_symbol_uid_t> unknown_image_symbols;
    /// In token order.
    std::vector<kernel_symbol_record_t> kernel_symbols;
    /// In token order.
    std::vector<image_symbol_record_t> image_symbols;
    raw_profile_metadata_t::column_map_t columns;
    raw_profile_metadata_t::counter_map_t counters;
    raw_profile_metadata_t::column_set_t nesting_counter_columns;
    profile::backtrace_column_uid_t metric_sample_counter_uid = profile::backtrace_column_uid_t::invalid;
};

/// Decodes the tokens (record references of the samples directory, whose bytes lie in data)
/// in order. Metric counter columns are titled from the capture's metric definitions. Empty
/// when cancelled before a token.
std::optional<profile_metadata_records_t> read_raw_profile_metadata(const db::db_metadata_t& model,
                                                                    const cancellation_predicate_t& cancelled,
                                                                    const corvane::db::read::db_page_mmap_file_t& data,
                                                                    std::span<const corvane::db::db_record_reference_t> tokens);

}
