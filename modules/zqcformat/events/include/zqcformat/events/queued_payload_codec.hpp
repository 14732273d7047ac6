#pragma once

#include <cstddef>

namespace corvane::zqcformat::pass_two {

/// How the event queue keeps a payload while it waits. By default the payload object itself
/// lives in a pooled block. A specialisation with packed = true writes the payload into
/// size(payload) bytes instead and reads it back into one reused object when it is handed on, so a
/// payload made of vectors costs neither a heap block per vector nor their unused room:
///   static std::size_t size(const Payload&);
///   static void write(const Payload&, std::byte* out);        // out holds size() bytes
///   static void read(const std::byte* in, Payload& into);      // into's room is reused
/// A specialisation must be visible wherever the queue is instantiated for its payload.
template <class Payload>
struct queued_payload_codec_t {
    static constexpr bool packed = false;
};

}
