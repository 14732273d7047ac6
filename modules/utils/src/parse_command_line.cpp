/*
 * Turns the argument list into options_t in one pass from left to right. Each argument is tried as
 * help, as an option with a value, as --no-output, as a flag from the table and last as a capture
 * directory. Values go through the filter and range parsers, which log bad text and carry on,
 * while a missing value or a bad threshold makes the whole command line invalid. The caller should
 * go on to the captures only when the result is run.
 */
#include "utils/parse_command_line.hpp"

#include "read_decimal.hpp"
#include "utils/help_page.hpp"
#include "utils/parse_between_argument.hpp"
#include "utils/parse_pid_tid_argument.hpp"
#include "utils/parse_unique_id_argument.hpp"

#include "core/log_record.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::trelvis {
namespace {

// Pairs an option name with the options_t member it sets and the value it stores, so a new switch
// needs only a table row.
struct flag_option_t {
    std::string_view name;
    bool options_t::*field;
    bool value;
};

// An on and an off name share one member, so the later one on the command line wins. The
// std::array size must match the number of rows: a missing row would leave an entry with an empty
// name and a null member pointer.
constexpr std::array<flag_option_t, 20> flag_options = {{
    {"--verbose", &options_t::verbose, true},
    {"--clean", &options_t::clean, true},
    {"--no-clean", &options_t::clean, false},
    {"--clean-report", &options_t::clean_report, true},
    {"--no-clean-report", &options_t::clean_report, false},
    {"--serialize", &options_t::serialize, true},
    {"--no-serialize", &options_t::serialize, false},
    {"--print-results", &options_t::print_results, true},
    {"--use-inlines", &options_t::use_inlines, true},
    {"--no-use-inlines", &options_t::use_inlines, false},
    {"--all-images", &options_t::all_images, true},
    {"--no-all-images", &options_t::all_images, false},
    {"--all-jitdumps", &options_t::all_jitdumps, true},
    {"--no-all-jitdumps", &options_t::all_jitdumps, false},
    {"--bottom-up", &options_t::top_down, false},
    {"--no-backtrace", &options_t::backtrace, false},
    {"--no-spe", &options_t::spe, false},
    {"--all-columns", &options_t::all_columns, true},
    {"--list-images", &options_t::list_images, true},
    {"--collect-images", &options_t::collect_images, true},
}};

// Every name here makes the parser consume the next argument, so it also needs a branch in
// apply_value_option.
constexpr std::array<std::string_view, 8> value_options = {
    "--pid", "--tid", "--upid", "--utid", "--between", "--metric-nesting-threshold", "--output", "-o",
};

bool takes_value(std::string_view option)
{
    return std::ranges::find(value_options, option) != value_options.end();
}

/// Applies one value-taking option; false when its value is not acceptable.
bool apply_value_option(std::string_view option, const std::string& value, options_t& options)
{
    if (option == "--pid") {
        parse_pid_tid_argument(value, options.pid_filters, options.pid_name_filters);
    }
    else if (option == "--tid") {
        parse_pid_tid_argument(value, options.tid_filters, options.tid_name_filters);
    }
    else if (option == "--upid") {
        parse_upid_argument(value, options.upid_filters);
    }
    else if (option == "--utid") {
        parse_utid_argument(value, options.utid_filters);
    }
    else if (option == "--between") {
        parse_between_argument(value, options.between);
    }
    else if (option == "--metric-nesting-threshold") {
        // The outer test catches text that is not a number or does not fit; the second rejects
        // negatives, so "0" is accepted and "-1" ends parsing.
        const auto threshold = read_decimal<std::int64_t>(value);
        if (!threshold || *threshold < 0) {
            CORVANE_LOG(error) << "Invalid argument to --metric-nesting-threshold";
            return false;
        }
        options.metric_nesting_threshold = *threshold;
    }
    else {
        // Reached by --output and -o. A name added to value_options without its own branch would
        // land here and overwrite the output path.
        options.csv_path = value;
    }
    return true;
}

}

command_line_result_t parse_command_line(std::span<const std::string> arguments, options_t& options)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool long_form = argument.starts_with("--");
        if (long_form) {
            CORVANE_LOG(debug) << "      - " << argument;
        }

        // Help wins over whatever follows it, but options read before it have already been stored.
        if (argument == "--help" || argument == "-h") {
            write_help_page();
            return command_line_result_t::help_shown;
        }
        if (takes_value(argument)) {
            const bool is_output = argument == "--output" || argument == "-o";
            // The output directory must not look like an option, every other value may.
            if (i + 1 == arguments.size() || (is_output && arguments[i + 1].starts_with('-'))) {
                CORVANE_LOG(error) << "Missing argument to " << argument;
                return command_line_result_t::invalid;
            }
            // The increment steps over the value, so the loop does not read it again as an
            // argument of its own.
            const std::string& value = arguments[++i];
            CORVANE_LOG(debug) << "      - " << value;
            if (!apply_value_option(argument, value, options)) {
                return command_line_result_t::invalid;
            }
            continue;
        }

        if (argument == "--no-output") {
            // An empty path means no CSV files. A later --output sets it again, as the last of the
            // two decides.
            options.csv_path.clear();
            continue;
        }
        const auto flag = std::ranges::find(flag_options, std::string_view(argument), &flag_option_t::name);
        if (flag != flag_options.end()) {
            options.*(flag->field) = flag->value;
            continue;
        }
        // An unknown double-dash argument is logged and skipped; it does not make the command line
        // invalid.
        if (long_form) {
            CORVANE_LOG(error) << "Unexpected argument '" << argument << "'";
            continue;
        }
        options.capture_directories.push_back(argument);
    }
    return command_line_result_t::run;
}

}
