#pragma once

#include <cstddef>

namespace corvane::zqcformat::pass_two {

/// The handler of one external channel: it receives the channel's pieces in stream order (a
/// message may straddle pieces, so the handler keeps partial data) and is finished once after the
/// last one.
class external_protocol_processor_t {
public:
    virtual ~external_protocol_processor_t() = default;

    /// The next piece of the channel's stream.
    virtual void consume(const std::byte* bytes, std::size_t length) = 0;

    /// The channel's stream has ended.
    virtual void finish() {}
};

}
