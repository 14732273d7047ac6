#pragma once

namespace corvane::analysis::db::write {

/// The root of the consumers that the database sink tells about scheduling, exits and values;
/// their owners destroy them through it.
class event_stream_consumer_base_t {
public:
    event_stream_consumer_base_t() = default;
    event_stream_consumer_base_t(const event_stream_consumer_base_t&) = delete;
    event_stream_consumer_base_t& operator=(const event_stream_consumer_base_t&) = delete;
    virtual ~event_stream_consumer_base_t() = default;
};

}
