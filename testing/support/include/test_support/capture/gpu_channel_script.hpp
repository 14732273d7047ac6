#pragma once

#include "test_support/capture/swtrace_stream_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

class wunex_packet_writer_t;

/// The driver's messages and the packets around them on one GPU channel, ordered by time (equal
/// times in the order they were added) before they are written. The stream starts with a stream
/// header (compatibility 5 << 22, versions 1.0, the thread id word `thread`), the counter names and
/// the directories of the user-space (class 0 stream 0) and kernel-driver (class 0 stream 1)
/// timelines, both before any message so that neither driver's events wait for the other. Each
/// batch of one driver's messages is cut into two sequence-numbered timeline packets, so that a
/// message straddles them; a batch ends where the other driver speaks or a packet comes.
class gpu_channel_script_t {
public:
    /// The counter ids and the names the driver announces for them.
    using counter_names_t = std::vector<std::pair<std::uint16_t, std::string>>;

    static constexpr std::uint8_t user_space = 0;
    static constexpr std::uint8_t kernel_driver = 1;
    /// The time of a message that carries none (api names), written before every timed one.
    static constexpr std::uint64_t no_time = ~std::uint64_t{0};

    /// Message times are offsets from t0, which the timestamps carry added.
    gpu_channel_script_t(std::uint64_t t0, std::uint32_t thread, counter_names_t counter_names);

    void message(std::uint64_t time, std::uint8_t stream, std::string name, std::vector<swtrace_field_t> fields);
    /// A user-space message of the thread.
    void call(std::uint64_t time, std::string name, std::vector<swtrace_field_t> fields);
    void packet(std::uint64_t time, std::function<void(wunex_packet_writer_t&)> write);

    /// The channel's bytes after its first line.
    std::string bytes();
    /// Where each packet of the last bytes() starts in them.
    const std::vector<std::size_t>& packet_starts() const noexcept { return packet_starts_; }

private:
    static constexpr std::uint8_t packet_item = 0xff;

    struct item_t {
        std::uint64_t time;
        std::uint8_t stream;
        std::string name;
        std::vector<swtrace_field_t> fields;
        std::function<void(wunex_packet_writer_t&)> write;
    };

    static std::uint64_t sort_time(const item_t& item) { return item.time == no_time ? 0 : item.time + 1; }

    std::uint64_t t0_;
    std::uint32_t thread_;
    counter_names_t counter_names_;
    std::vector<item_t> items_;
    std::vector<std::size_t> packet_starts_;
};

}
