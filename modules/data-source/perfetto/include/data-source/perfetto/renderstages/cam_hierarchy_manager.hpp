#pragma once

#include "data-source/perfetto/renderstages/renderstage_cam_track_event_consumer.hpp"
#include "data-source/perfetto/renderstages/sequence_state.hpp"
#include "data-source/perfetto/vosk_gpu_family.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace corvane::ds::perfetto::renderstages {

/// The view every render-stage track and job belongs to.
inline constexpr std::uint32_t vosk_timeline_view_uid = 20220613;
/// A parent track uid that places a track at the top of the view; a job without dependency.
inline constexpr std::uint32_t no_cam_uid = 0xFFFFFFFFu;

/// The track tree of the render-stage timeline: Device, PID and Context tracks, and below each
/// context its stream tracks. Tracks are defined through the consumer the first time they are
/// needed (the view before the first of them); uids count from 1 in that order.
class cam_hierarchy_manager_t {
public:
    /// The consumer outlives the manager. The family picks which stream track each queue kind
    /// lies on.
    cam_hierarchy_manager_t(renderstage_cam_track_event_consumer_t& consumer, vosk_gpu_family_t family) noexcept
        : consumer_(consumer), family_(family)
    {
    }

    cam_hierarchy_manager_t(const cam_hierarchy_manager_t&) = delete;
    cam_hierarchy_manager_t& operator=(const cam_hierarchy_manager_t&) = delete;

    /// The stream track of a hardware queue of a context, defining the view and every track on
    /// the way that is new. A queue of a kind that the family maps to one of the context's
    /// reserved streams defines that stream again (same uid and name) when it is a new queue; a
    /// queue of another kind gets a track of its own, "Stream <iid>" and " (<name>)" when named.
    /// A family outside 0 to 6 is the assertion failure "Invalid vosk_gpu_family_t".
    std::uint32_t get_or_create_stream_track(std::uint64_t gpu_id, std::uint32_t pid, std::uint64_t context,
                                             std::uint64_t hw_queue_iid, queue_type_t kind,
                                             std::string_view queue_name);

private:
    /// The reserved streams of every context, in the order of their uids.
    static constexpr std::size_t reserved_streams = 7;

    struct context_node_t {
        std::uint32_t uid = 0;
        std::uint32_t first_reserved_uid = 0;
        std::unordered_map<std::uint64_t, std::uint32_t> streams;
    };
    struct pid_node_t {
        std::uint32_t uid = 0;
        std::unordered_map<std::uint64_t, context_node_t> contexts;
    };
    struct device_node_t {
        std::uint32_t uid = 0;
        std::unordered_map<std::uint32_t, pid_node_t> pids;
    };

    std::uint32_t define_track(std::uint32_t parent_uid, const std::string& name);

    renderstage_cam_track_event_consumer_t& consumer_;
    vosk_gpu_family_t family_;
    std::uint32_t track_counter_ = 0;
    bool view_defined_ = false;
    std::unordered_map<std::uint64_t, device_node_t> devices_;
};

}
