/*
 * Finds the uid of the stream track for a GPU, process, context and queue, and sends the consumer
 * the definitions that are still missing. A lookup walks nested maps from device to PID to context
 * to queue, so a parent track is defined before its children. One counter supplies the uids, and
 * each new context sets aside a block of them for its reserved streams. The GPU family and queue
 * kind decide whether a queue lands in that block or gets a fresh uid of its own.
 */
#include "data-source/perfetto/renderstages/cam_hierarchy_manager.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perfetto/renderstages/render_stage_job.hpp"

#include <optional>
#include <string>

namespace corvane::ds::perfetto::renderstages {
namespace {

/// Index of a context's reserved stream; names in the same order.
enum class stream_t : std::uint32_t {
    // The values are offsets into a context's uid block and indexes into stream_names, so
    // reordering them changes both the uids and the names shown.
    compute = 0,
    geometry = 1,
    non_fragment = 2,
    fragment = 3,
    transfer = 4,
    geometry_and_binning_phase = 5,
    main_phase = 6,
};

// Its length has to match reserved_streams in the header, or a stream's uid could run into the
// uids handed out after the block.
constexpr std::array<const char*, 7> stream_names{
    "Compute stream",   "Geometry stream", "Non-fragment stream",        "Fragment stream",
    "Transfer stream", "Geometry and binning phase stream", "Main phase stream",
};

/// The reserved stream of a queue kind on a GPU family; none for a track of the queue's own.
/// Families 1 to 4 split work the same way.
std::optional<stream_t> reserved_stream(vosk_gpu_family_t family, queue_type_t kind)
{
    enum class column_t { family_0, families_1_to_4, family_5, family_6 };
    column_t column = column_t::family_0;
    switch (family) {
    case 0:
        column = column_t::family_0;
        break;
    case 1:
    case 2:
    case 3:
    case 4:
        column = column_t::families_1_to_4;
        break;
    case 5:
        column = column_t::family_5;
        break;
    case 6:
        column = column_t::family_6;
        break;
    default:
        // The family is checked before the kind, so a bad family fails even for kinds that map the
        // same way on all families.
        CORVANE_FAIL("Invalid vosk_gpu_family_t");
    }
    // The arguments follow the column order. A vertex queue, for example, gets offset 1 on family
    // 0, offset 2 on families 1 to 4, offset 1 on family 5 and offset 5 on family 6.
    const auto pick = [column](stream_t f0, stream_t f1_4, stream_t f5, stream_t f6) {
        switch (column) {
        case column_t::family_0:
            return f0;
        case column_t::families_1_to_4:
            return f1_4;
        case column_t::family_5:
            return f5;
        case column_t::family_6:
            return f6;
        }
        return f0;
    };
    using enum stream_t;
    switch (kind) {
    case queue_type_t::other:
        return std::nullopt;
    case queue_type_t::compute:
        return compute;
    case queue_type_t::vertex:
        return pick(geometry, non_fragment, geometry, geometry_and_binning_phase);
    case queue_type_t::fragment:
        return pick(fragment, fragment, fragment, main_phase);
    case queue_type_t::non_fragment:
        return pick(non_fragment, non_fragment, geometry, geometry_and_binning_phase);
    case queue_type_t::binning_phase:
        return pick(geometry_and_binning_phase, non_fragment, geometry, geometry_and_binning_phase);
    case queue_type_t::main_phase:
        return pick(main_phase, fragment, fragment, main_phase);
    case queue_type_t::transfer:
        return transfer;
    }
    CORVANE_FAIL("Invalid queue_type_t");
}

}

std::uint32_t cam_hierarchy_manager_t::define_track(std::uint32_t parent_uid, const std::string& name)
{
    const std::uint32_t uid = ++track_counter_;
    consumer_.define_track(vosk_timeline_view_uid, parent_uid, uid, name);
    return uid;
}

std::uint32_t cam_hierarchy_manager_t::get_or_create_stream_track(std::uint64_t gpu_id, std::uint32_t pid,
                                                                 std::uint64_t context, std::uint64_t hw_queue_iid,
                                                                 queue_type_t kind, std::string_view queue_name)
{
    if (!view_defined_) {
        consumer_.define_view(vosk_timeline_view_uid, "Vosk Timeline");
        view_defined_ = true;
    }

    auto [device, new_device] = devices_.try_emplace(gpu_id);
    if (new_device) {
        device->second.uid = define_track(no_cam_uid, "Device " + format_handle(gpu_id));
    }
    auto [process, new_process] = device->second.pids.try_emplace(pid);
    if (new_process) {
        process->second.uid = define_track(device->second.uid, "PID " + std::to_string(pid));
    }
    auto [node, new_context] = process->second.contexts.try_emplace(context);
    context_node_t& context_node = node->second;
    if (new_context) {
        context_node.uid = define_track(process->second.uid, "Context " + format_handle(context));
        // The block is set aside without defining its tracks. On the very first call device, PID
        // and context take uids 1, 2 and 3, the block is 4 to 10, and the next new track gets 11.
        context_node.first_reserved_uid = track_counter_ + 1;
        track_counter_ += reserved_streams;
    }

    // A known queue keeps its first track: the kind and name passed with later calls are ignored.
    const auto known = context_node.streams.find(hw_queue_iid);
    if (known != context_node.streams.end()) {
        return known->second;
    }
    std::uint32_t uid = 0;
    std::string name;
    if (const auto stream = reserved_stream(family_, kind)) {
        const auto index = static_cast<std::uint32_t>(*stream);
        // With a block starting at 4, a fragment queue on family 0 gets 4 + 3 = 7. Two queues that
        // map to the same stream share this uid.
        uid = context_node.first_reserved_uid + index;
        name = stream_names[index];
    } else {
        uid = ++track_counter_;
        name = "Stream " + format_handle(hw_queue_iid);
        if (!queue_name.empty()) {
            name += " (";
            name += queue_name;
            name += ")";
        }
    }
    context_node.streams.emplace(hw_queue_iid, uid);
    consumer_.define_track(vosk_timeline_view_uid, context_node.uid, uid, name);
    return uid;
}

}
