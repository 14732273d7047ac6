#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "captures/capture_directory.hpp"
#include "captures/zqcformat_progress_step.hpp"
#include "zqcformat/capture/analysis_result.hpp"
#include "zqcformat/generation/pass_two_threads.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/cancellation_predicate.hpp"

#include <optional>

namespace corvane::zqcformat::capture {

namespace perfprotocol::detail {
struct channel_handlers_t;
}

/// Generates the capture database of one capture on the calling thread: checks the capture and
/// its description, runs pass one over the numbered data files, the indexing steps and pass two.
/// Expected outcomes are result codes: a capture that is no supported perf capture leaves the
/// folder untouched, and every result other than success (logged like success) raises the
/// cancellation flag so that image processing beside it stops early. Malformed input throws.
analysis_result_t generate_db(cancellation_predicate_t& cancelled,
                              const corvane::analysis::capture_directory_t& directory,
                              abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>& progress);

/// The same, and on success hands out in kernel_symbols the table that the kernel-symbols.xml it
/// wrote reads back as, when that is known without reading the file (otherwise it stays none).
/// Serialized, pass two runs on this thread alone.
analysis_result_t generate_db_handing_kernel_symbols(
    cancellation_predicate_t& cancelled, const corvane::analysis::capture_directory_t& directory,
    abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>& progress,
    std::optional<corvane::analysis::db::kernel_symbols_metadata_t>& kernel_symbols, bool serialize = false);

/// The same with the external channels read by the handlers given in place of this build's, the
/// kernel symbols handed out when kernel_symbols is given, and pass two on the threads given.
analysis_result_t generate_db_with_channel_handlers(
    cancellation_predicate_t& cancelled, const corvane::analysis::capture_directory_t& directory,
    abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>& progress,
    const perfprotocol::detail::channel_handlers_t& channel_handlers,
    std::optional<corvane::analysis::db::kernel_symbols_metadata_t>* kernel_symbols = nullptr,
    pass_two_threads_t threads = pass_two_threads_t::by_capture);

}
