#pragma once

#include <cstdint>
#include <string>

namespace corvane::ds::perfetto::renderstages {

/// Receives the view and track definitions of the render-stage timeline as the hierarchy makes
/// them; each pass decides where they go.
class renderstage_cam_track_event_consumer_t {
public:
    virtual ~renderstage_cam_track_event_consumer_t() = default;

    virtual void define_view(std::uint32_t view_uid, const std::string& name) = 0;
    /// A parent uid of 0xFFFFFFFF places the track at the top of the view.
    virtual void define_track(std::uint32_t view_uid, std::uint32_t parent_uid, std::uint32_t track_uid,
                              const std::string& name) = 0;
};

}
