#pragma once

#include "data-source/perfetto/renderstages/cam_hierarchy_manager.hpp"
#include "data-source/perfetto/renderstages/dependency_tracker.hpp"
#include "data-source/perfetto/renderstages/render_stage_job.hpp"
#include "data-source/perfetto/renderstages/renderstage_cam_track_event_consumer.hpp"
#include "data-source/perfetto/renderstages/sequence_state.hpp"
#include "data-source/perfetto/trace_packet.hpp"
#include "data-source/perfetto/vosk_gpu_family.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::zqcformat::external {

/// Everything of a trace channel behind its framing: the state of every trusted packet sequence
/// (interned data, default clock, whether it can be trusted), and the render-stage timeline that
/// its GPU render-stage events become. Jobs wait until a later render stage is more than a second
/// past their start, so stages that arrive up to a second out of order still reach the timeline
/// in start order. Sink is pass_one_sink_t, where jobs only widen the current message's bounds and
/// definitions and warnings only mark it, or pass_two_sink_t, where they are written. Both passes
/// make the same decisions in the same order, so uids agree.
template <class Sink>
class estate_perfetto_packet_processor_t final : private ds::perfetto::renderstages::renderstage_cam_track_event_consumer_t {
public:
    /// The sink outlives the processor; the family picks the stream track of each queue kind.
    estate_perfetto_packet_processor_t(Sink& sink, ds::perfetto::vosk_gpu_family_t family);

    estate_perfetto_packet_processor_t(const estate_perfetto_packet_processor_t&) = delete;
    estate_perfetto_packet_processor_t& operator=(const estate_perfetto_packet_processor_t&) = delete;

    /// Handles one packet of the stream, in order. A render stage without a timestamp on the raw
    /// monotonic clock throws codec error 19 "missing timestamp".
    void process_packet(const ds::perfetto::trace_packet_t& packet);

    /// The stream has ended: every job still waiting is released, and a stream without any render
    /// stage says so (the warning "No Vosk Timeline data was captured, ...").
    void finish();

private:
    /// A render stage waiting for its turn.
    struct pending_job_t {
        state::timestamp_tuple_t start;
        std::uint32_t sequence_id = 0;
        std::uint64_t context = 0;
        std::uint64_t submission_id = 0;
        std::uint64_t event_id = 0;
        std::uint32_t track_uid = 0;
        /// At least 1.
        std::uint64_t duration = 1;
        std::string name;
        std::string text;
    };

    /// A waiting job in the heap: the earliest start first (every start is on the perf clock id),
    /// and of equal starts the first to arrive. The job itself stays in its slot (pass two only;
    /// pass one needs the start alone), so the heap moves 16-byte entries, four children to a
    /// cache line.
    struct waiting_t {
        std::uint64_t start = 0;
        /// Compared as a serial number, so the count may wrap.
        std::uint32_t arrival = 0;
        std::uint32_t slot = 0;
    };

    void define_view(std::uint32_t view_uid, const std::string& name) override;
    void define_track(std::uint32_t view_uid, std::uint32_t parent_uid, std::uint32_t track_uid,
                      const std::string& name) override;

    ds::perfetto::renderstages::sequence_state_t& sequence(std::uint32_t sequence_id);
    void report_missing_data();
    void add_render_stage(const ds::perfetto::renderstages::sequence_state_t& state,
                          const ds::perfetto::gpu_render_stage_event_t& event, state::timestamp_tuple_t start);
    void add_waiting(pending_job_t job);
    /// Takes the first waiting job out of the heap; its slot stays taken until it is emitted.
    waiting_t take_first();
    /// Emits every waiting job that started more than a second before now.
    void release(std::uint64_t now);
    /// Emits a job taken out of the heap and frees its slot.
    void emit(const waiting_t& waiting);

    Sink& sink_;
    ds::perfetto::renderstages::cam_hierarchy_manager_t hierarchy_;
    ds::perfetto::renderstages::dependency_tracker_t dependencies_;
    /// A four-ary heap rather than a sorted queue: stages up to a second out of order, or a
    /// hostile stream in reverse order, cost a logarithmic insertion instead of a linear one.
    std::vector<waiting_t> pending_jobs_;
    std::vector<pending_job_t> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::uint32_t arrivals_ = 0;
    std::unordered_map<std::uint32_t, ds::perfetto::renderstages::sequence_state_t> sequences_;
    ds::perfetto::renderstages::render_pass_numbers_t render_pass_numbers_;
    state::timestamp_tuple_t last_timestamp_;
    bool rendered_any_ = false;
    /// Set by a skipped packet and cleared by a handled one, so a run of skipped packets reports
    /// missing data once.
    bool missing_data_reported_ = false;
};

extern template class estate_perfetto_packet_processor_t<pass_one_sink_t>;
extern template class estate_perfetto_packet_processor_t<pass_two_sink_t>;

}
