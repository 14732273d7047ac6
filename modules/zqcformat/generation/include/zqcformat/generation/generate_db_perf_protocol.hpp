#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "captures/zqcformat_progress_step.hpp"
#include "zqcformat/capture/analysis_result.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/generation/channel_handlers.hpp"
#include "zqcformat/generation/pass_two_threads.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/progress_monitor.hpp"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string_view>

namespace corvane::zqcformat::capture::perfprotocol::detail {

/// The run over a checked perf capture: pass one, the indexing steps, the cluster information
/// and the per-CPU device table, then pass two. Gives invalid_capture_path when the capture has
/// no data file and cancelled when the flag is seen set before pass two. The external channels
/// are read by the handlers given, in both passes. Given kernel_symbols, a successful run hands
/// out the table its kernel-symbols.xml reads back as, when that is known without the file.
/// Pass two runs on the threads given.
analysis_result_t generate_db_perf_protocol(const boost::filesystem::path& root,
                                            std::string_view tool_name,
                                            progress_monitor_t<zqcformat_progress_step_t>& progress,
                                            const cancellation_predicate_t& cancelled,
                                            const capture::detail::capture_xml_properties_t& properties,
                                            data_mapping_set_t& data_files,
                                            const channel_handlers_t& channel_handlers,
                                            std::optional<corvane::analysis::db::kernel_symbols_metadata_t>* kernel_symbols = nullptr,
                                            pass_two_threads_t threads = pass_two_threads_t::by_capture);

}
