#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "captures/zqcformat_progress_step.hpp"
#include "zqcformat/capture/analysis_result.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/capture/detail/spe_target_description_mapper.hpp"
#include "zqcformat/generation/cpu_device_table.hpp"
#include "zqcformat/generation/pass_one_results.hpp"
#include "zqcformat/generation/pass_two_threads.hpp"
#include "zqcformat/pass_two/external_channel_states.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/progress_monitor.hpp"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string_view>

namespace corvane::zqcformat::capture::detail {

/// The last stage of a generation run: the db folder with index.db and data.db, pass two into
/// them, then the metadata files of the folder.
struct generate_db_pass_two_t {
    /// success, cancelled when the replay stopped early (the folder then has no state.xml), or
    /// failed_to_create_db_directory when the folder's path is taken by something else. File
    /// system, decoding and write errors throw, leaving no state.xml either. A completed run ends
    /// by reporting the step done. The SPE mapper, over the same properties, learns which CPUs
    /// delivered SPE data under which description. Each channel of the sorted external index gets
    /// its pass-two handler from `create_channel_state`. Given kernel_symbols, a successful run
    /// sets it to the table kernel-symbols.xml reads back as, when that is known without the file.
    /// Where threads and the capture allow it (runs_consumer_thread), the replay's consumer side
    /// runs on a second thread, with the same database and errors as on one.
    static analysis_result_t run(const boost::filesystem::path& root,
                                 std::string_view tool_name,
                                 progress_monitor_t<zqcformat_progress_step_t>& progress,
                                 const cancellation_predicate_t& cancelled,
                                 const capture_xml_properties_t& properties,
                                 vm_spe_target_description_mapper_t& spe_targets,
                                 data_mapping_set_t& data_files,
                                 perfprotocol::detail::pass_one_results_t& pass_one,
                                 const cpu_device_table_t& devices,
                                 const pass_two::create_external_channel_state_t& create_channel_state,
                                 std::optional<corvane::analysis::db::kernel_symbols_metadata_t>* kernel_symbols = nullptr,
                                 pass_two_threads_t threads = pass_two_threads_t::by_capture);
};

}
