/*
 * Turns a capture folder into a database by checking the capture first and then running the perf
 * protocol generation on its data files. The entry points all end in
 * generate_db_with_channel_handlers and differ in the channel handlers, the thread choice and
 * whether kernel symbols are handed back. Any result other than success also raises the caller's
 * cancellation flag, so work sharing that flag stops too.
 */
#include "zqcformat/generation/generate_db.hpp"

#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/generation/channel_handlers.hpp"
#include "zqcformat/generation/check_capture.hpp"
#include "zqcformat/generation/generate_db_perf_protocol.hpp"

#include "core/log_record.hpp"
#include "core/rate_limiting_progress_monitor.hpp"

#include <string_view>

namespace corvane::zqcformat::capture {
namespace {

/// The name pass two writes into state.xml.
constexpr std::string_view tool_name = "trelvis";

}

// Passes neither a place for kernel symbols nor a thread choice, so the declared defaults of the
// called function apply.
analysis_result_t generate_db(cancellation_predicate_t& cancelled,
                              const corvane::analysis::capture_directory_t& directory,
                              abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>& progress)
{
    return generate_db_with_channel_handlers(cancelled, directory, progress,
                                             perfprotocol::detail::channel_handlers_t::production());
}

// Hands the kernel symbols out through the reference, which saves the caller reading them back
// from disk. Serializing puts pass two on one thread; otherwise the capture's own counts decide
// between one and two.
analysis_result_t generate_db_handing_kernel_symbols(
    cancellation_predicate_t& cancelled, const corvane::analysis::capture_directory_t& directory,
    abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>& progress,
    std::optional<corvane::analysis::db::kernel_symbols_metadata_t>& kernel_symbols, bool serialize)
{
    return generate_db_with_channel_handlers(cancelled, directory, progress,
                                             perfprotocol::detail::channel_handlers_t::production(), &kernel_symbols,
                                             serialize ? pass_two_threads_t::one : pass_two_threads_t::by_capture);
}

analysis_result_t generate_db_with_channel_handlers(
    cancellation_predicate_t& cancelled, const corvane::analysis::capture_directory_t& directory,
    abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>& progress,
    const perfprotocol::detail::channel_handlers_t& channel_handlers,
    std::optional<corvane::analysis::db::kernel_symbols_metadata_t>* kernel_symbols, pass_two_threads_t threads)
{
    // An early end reports its step and the run finished when the monitor goes.
    rate_limiting_progress_monitor_t<zqcformat_progress_step_t, zqcformat_progress_step_t::start,
                                     zqcformat_progress_step_t::done>
        monitor(progress);
    checked_capture_t checked = check_capture(directory);
    analysis_result_t result = checked.result;
    // The properties are present only with success, so dereferencing them below depends on this
    // test.
    if (result == analysis_result_t::success) {
        // Created only for a capture that passed the check, and released again before the result
        // is logged.
        data_mapping_set_t data_files(directory.root);
        result = perfprotocol::detail::generate_db_perf_protocol(directory.root, tool_name, monitor, cancelled,
                                                                 *checked.properties, data_files, channel_handlers,
                                                                 kernel_symbols, threads);
    }
    CORVANE_LOG(debug) << "DB Generation result = " << result << " for " << directory.root;
    // This covers a capture refused by the check as well as a failed generation. Image processing
    // running beside generation on the same flag would otherwise carry on for a database that will
    // not exist.
    if (result != analysis_result_t::success) {
        cancelled.cancel();
    }
    return result;
}

}
