#pragma once

#include "zqcformat/capture/detail/capture_xml_properties.hpp"

#include <cstdint>
#include <memory>

namespace corvane::zqcformat::external {

namespace opencl {
template <class Sink>
class opencl_cam_generator_t;
}

/// What the channel handlers of one machine share within one pass (Sink is pass_one_sink_t or
/// pass_two_sink_t): the capture's counter descriptions, the machine's OpenCL timeline generator
/// and the machine's timeline uid counters. Generation keeps one per machine and pass.
template <class Sink>
struct external_machine_state_t {
    explicit external_machine_state_t(const capture::detail::capture_xml_properties_t& capture_properties) noexcept
        : properties(capture_properties)
    {
    }

    external_machine_state_t(const external_machine_state_t&) = delete;
    external_machine_state_t& operator=(const external_machine_state_t&) = delete;

    const capture::detail::capture_xml_properties_t& properties;
    /// Empty until the machine's first GPU instrumentation channel asks for it; then shared by
    /// every GPU channel of the machine, and flushed once at the end of the pass.
    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> opencl_generator;
    /// The uids of timeline jobs and tracks that renderers of this machine hand out; 0 at the
    /// start of each pass.
    std::uint32_t job_uids = 0;
    std::uint32_t track_uids = 0;
};

}
