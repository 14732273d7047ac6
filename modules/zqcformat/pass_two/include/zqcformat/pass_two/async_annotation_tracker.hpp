#pragma once

#include "zqcformat/pass_two/annotation_tracker_base.hpp"

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Turns asynchronous slices (begun and ended by cookie, free to overlap) into annotation texts:
/// each (group name, thread) pair is a track whose group is named once, and every cookie open at
/// the same time has a channel of its own, counted down from the largest 32-bit number and named
/// when first used. A slice is its text on the channel; an empty text on it ends the slice, and
/// the channel is then free for the next cookie.
template <class Annotations>
class async_annotation_tracker_t : private annotation_tracker_base_t<Annotations> {
    using base_t = annotation_tracker_base_t<Annotations>;
    using typename base_t::key_t;
    using base_t::write;
    using base_t::write_closing;

public:
    /// The interner's namespace for the group names of this tracker.
    static constexpr std::int32_t name_space = 0;

    async_annotation_tracker_t(annotation_name_interner_t& names, Annotations& annotations) noexcept
        : base_t(names, annotations)
    {
    }

    /// A begin for a cookie that is already open writes its text on the same channel.
    void begin(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie, std::uint32_t colour,
               std::string_view group_name, std::string_view text)
    {
        const std::uint64_t id = this->group_id(name_space, group_name);
        auto [it, created] = tracks_.try_emplace(key_t{id, u});
        track_t& track = it->second;
        if (created) {
            track.name = std::string(group_name);
        }
        if (!track.named) {
            track.named = true;
            write(t, analysis::db::write::annotation_group_name_record_t{u, id, 0, track.name});
        }
        std::int32_t channel = 0;
        if (const auto open = track.open.find(cookie); open != track.open.end()) {
            channel = open->second;
        } else if (!track.free_channels.empty()) {
            channel = track.free_channels.back();
            track.free_channels.pop_back();
            track.open.emplace(cookie, channel);
        } else {
            channel = track.next_channel--;
            write(t, analysis::db::write::annotation_channel_name_record_t{u, id, channel, 0, track.name});
            track.open.emplace(cookie, channel);
        }
        write(t, analysis::db::write::annotation_text_record_t{u, id, channel, colour, text});
    }

    /// An end for a cookie not open in the thread's track writes nothing.
    void end(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie, std::string_view group_name)
    {
        const std::uint64_t id = this->group_id(name_space, group_name);
        const auto it = tracks_.find(key_t{id, u});
        if (it == tracks_.end()) {
            return;
        }
        track_t& track = it->second;
        const auto open = track.open.find(cookie);
        if (open == track.open.end()) {
            return;
        }
        const std::int32_t channel = open->second;
        track.open.erase(open);
        track.free_channels.push_back(channel);
        std::sort(track.free_channels.begin(), track.free_channels.end());
        write_closing(t, it->first, channel);
    }

    /// Ends every slice still open at t_end, track by track in (group id, thread) order and by
    /// cookie within a track.
    void end_of_stream(std::int64_t t_end)
    {
        for (auto& [key, track] : tracks_) {
            for (const auto& [cookie, channel] : track.open) {
                track.free_channels.push_back(channel);
                write_closing(t_end, key, channel);
            }
            track.open.clear();
            std::sort(track.free_channels.begin(), track.free_channels.end());
        }
    }

private:
    struct track_t {
        std::string name;
        /// Channel by open cookie.
        std::map<std::uint32_t, std::int32_t> open;
        /// Channels whose slices ended, ascending; the largest is taken first.
        std::vector<std::int32_t> free_channels;
        std::int32_t next_channel = std::numeric_limits<std::int32_t>::max();
        bool named = false;
    };

    std::map<key_t, track_t> tracks_;
};

}
