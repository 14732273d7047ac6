#pragma once

#include "utils/name_regex.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::trelvis {

/// The "--between" window in nanoseconds since capture start; unbounded while set is false.
struct between_range_t {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool set = false;
};

/// Operating-system process or thread id -> excluded.
using pid_tid_filter_map_t = std::unordered_map<std::int32_t, bool>;
/// Unique process or thread id of a capture -> excluded.
using unique_id_filter_map_t = std::unordered_map<std::uint64_t, bool>;
using name_filter_list_t = std::vector<name_regex_t>;

}

namespace corvane {

/// The parsed command line; built once at start-up and read-only afterwards.
struct options_t {
    trelvis::name_filter_list_t pid_name_filters;
    trelvis::name_filter_list_t tid_name_filters;
    trelvis::pid_tid_filter_map_t pid_filters;
    trelvis::pid_tid_filter_map_t tid_filters;
    trelvis::unique_id_filter_map_t upid_filters;
    trelvis::unique_id_filter_map_t utid_filters;
    trelvis::between_range_t between;
    /// Directory of the CSV files; empty means no CSV files are written.
    std::string csv_path = ".";
    std::int64_t metric_nesting_threshold = 1;
    bool clean = false;
    bool clean_report = false;
    bool serialize = false;
    bool all_images = true;
    bool all_jitdumps = true;
    bool top_down = true;
    bool print_results = false;
    bool backtrace = true;
    bool spe = true;
    bool all_columns = false;
    bool use_inlines = false;
    bool list_images = false;
    bool collect_images = false;
    bool verbose = false;
    /// Every argument that is neither an option nor an option's value, in command-line order.
    std::vector<std::string> capture_directories;
};

}
