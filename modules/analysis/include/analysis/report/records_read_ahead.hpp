#pragma once

#include "analysis/images/const_image_map.hpp"
#include "analysis/images/function_record_map.hpp"
#include "analysis/report/ordered_task_runner.hpp"

#include "core/executor_interface.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::analysis::report {

/// Decodes the records of function record maps ahead, side by side on an executor's workers, the
/// largest functions.bin first and a large one in pieces of its file, while the caller goes on. A
/// question that needs a map's records meanwhile waits for them, or decodes them itself when no
/// worker has started, and gets what it would have got without reading ahead: the maps keep
/// what their decoding threw for the questions that need the records. Without an executor of
/// concurrency above 1 nothing is read ahead.
class records_read_ahead_t {
public:
    /// maps: each once; those already decoded are skipped.
    records_read_ahead_t(std::vector<const images::function_record_map_t*> maps, executor_interface_t* executor);
    /// Stops the workers after the pieces they decode and waits for them; the rest is decoded on
    /// first use.
    ~records_read_ahead_t();
    records_read_ahead_t(const records_read_ahead_t&) = delete;
    records_read_ahead_t& operator=(const records_read_ahead_t&) = delete;

    /// Decodes on this thread whatever no worker has started, the last piece first, and waits for
    /// every piece: afterwards every map is decoded or holds its error.
    void finish();

private:
    std::vector<std::pair<const images::function_record_map_t*, std::size_t>> pieces_;
    std::optional<ordered_task_runner_t<bool>> reading_;
};

/// The maps of the plain images that the paths name by file name, as a sample's lookup finds
/// them, each once, in the order of the paths.
std::vector<const images::function_record_map_t*> image_maps_named_by(const images::const_image_map_t& images,
                                                                        const std::set<std::string>& paths);

}
