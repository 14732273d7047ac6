#pragma once

#include "data-source/nevrix/i_cam_renderer.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zqcformat::external {

/// The timeline view that every renderer files its output under.
inline constexpr std::uint32_t nevrix_view_uid = 9999;
inline constexpr const char* nevrix_view_name = "Nevrix timeline";

/// Draws the inference runtime's timeline into the pass's sink: in pass two each call becomes one
/// timeline event at the mapped time of its raw perf-clock timestamp (a job at its start); in pass
/// one a call only widens the channel's bounds by that timestamp. The uids come from the machine's
/// counters, which every renderer of the machine and pass shares and neither pass resets, so the
/// same calls hand out the same uids in both passes and two channels never share one.
template <class Sink>
class cam_renderer_t final : public ds::nevrix::i_cam_renderer_t {
public:
    /// Both outlive the renderer.
    cam_renderer_t(external_machine_state_t<Sink>& machine, Sink& sink) noexcept : machine_(machine), sink_(sink) {}

    std::uint32_t next_track_uid() override { return ++machine_.track_uids; }
    std::uint32_t next_job_uid() override { return ++machine_.job_uids; }

    void define_view(std::uint32_t tid, std::uint64_t timestamp) override;
    void define_track(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t parent_track_uid,
                      std::uint32_t track_uid, std::string_view name) override;
    void job_start(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t track_uid, std::uint32_t job_uid,
                   std::string_view name) override;
    void job_stop(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid) override;
    void job_dependencies(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid,
                          std::uint32_t dependency_job_uid) override;
    void job(std::uint32_t tid, std::uint64_t start, std::uint64_t end, std::uint32_t track_uid, std::uint32_t job_uid,
             std::string name, std::vector<std::uint32_t> dependencies) override;

private:
    external_machine_state_t<Sink>& machine_;
    Sink& sink_;
};

extern template class cam_renderer_t<pass_one_sink_t>;
extern template class cam_renderer_t<pass_two_sink_t>;

}
