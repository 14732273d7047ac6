#include "analysis/report/records_read_ahead.hpp"

#include "analysis/db/executable_path.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace corvane::analysis::report {
namespace {

/// The piece that stands for a map's inlines.xml and sources.xml, read apart from its records.
constexpr std::size_t lists_piece = std::numeric_limits<std::size_t>::max();

/// From this size of functions.bin on, an image's lists are read apart from its records: below
/// it they take too little time to be worth a task.
constexpr std::uint64_t lists_apart_bytes = std::uint64_t {1} << 20;

}

records_read_ahead_t::records_read_ahead_t(std::vector<const images::function_record_map_t*> maps,
                                           executor_interface_t* executor)
{
    if (executor == nullptr || executor->concurrency() <= 1) {
        return;
    }
    std::erase_if(maps, [](const images::function_record_map_t* map) { return map == nullptr || map->records_loaded(); });
    // The longest decodings start first; among equals the order given stays.
    std::stable_sort(maps.begin(), maps.end(), [](const auto* a, const auto* b) {
        return a->functions_bin_size() > b->functions_bin_size();
    });
    for (const images::function_record_map_t* map : maps) {
        const std::size_t count = map->split_records_reading(executor->concurrency());
        pieces_.emplace_back(map, 0);
        // A large image's lists take long enough to read beside its first piece.
        if (map->functions_bin_size() >= lists_apart_bytes && map->split_lists_reading()) {
            pieces_.emplace_back(map, lists_piece);
        }
        for (std::size_t piece = 1; piece < count; ++piece) {
            pieces_.emplace_back(map, piece);
        }
    }
    std::vector<std::vector<std::size_t>> one_piece_each(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        one_piece_each[i].push_back(i);
    }
    try {
        reading_.emplace(
            std::move(one_piece_each),
            [this](std::size_t i) {
                if (pieces_[i].second == lists_piece) {
                    pieces_[i].first->read_lists_ahead();
                } else {
                    pieces_[i].first->read_records_ahead(pieces_[i].second);
                }
                return true;
            },
            executor);
    }
    catch (const std::system_error&) {
        // No thread to read on: each map is decoded on first use.
    }
}

records_read_ahead_t::~records_read_ahead_t() = default;

void records_read_ahead_t::finish()
{
    if (!reading_) {
        return;
    }
    // The last first: this thread decodes pieces too until every piece has started.
    for (std::size_t i = pieces_.size(); i-- > 0;) {
        static_cast<void>(reading_->take(i));
    }
    reading_.reset();
}

std::vector<const images::function_record_map_t*> image_maps_named_by(const images::const_image_map_t& images,
                                                                        const std::set<std::string>& paths)
{
    std::vector<const images::function_record_map_t*> maps;
    std::unordered_set<const images::function_record_map_t*> seen;
    for (const std::string& path : paths) {
        const std::string_view file_name = std::string_view(path).substr(db::executable_path_name_offset(path));
        const auto named = images.images_by_name.find(file_name);
        if (named != images.images_by_name.end() && named->second != nullptr && seen.insert(named->second).second) {
            maps.push_back(named->second);
        }
    }
    return maps;
}

}
