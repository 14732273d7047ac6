/*
 * Collects driver messages and packets in any order and encodes them as one stream in time order.
 * Adding an item just queues it; bytes() sorts the queue, writes the stream header, counter names
 * and both message directories, and then the items. Messages of one driver are batched until the
 * other driver or a packet has its turn, which keeps the arrival order true to the sorted times.
 */
#include "test_support/capture/gpu_channel_script.hpp"

#include "test_support/capture/gpu_driver_messages.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace corvane::test {

gpu_channel_script_t::gpu_channel_script_t(std::uint64_t t0, std::uint32_t thread, counter_names_t counter_names)
    : t0_(t0), thread_(thread), counter_names_(std::move(counter_names))
{
}

void gpu_channel_script_t::message(std::uint64_t time, std::uint8_t stream, std::string name,
                                   std::vector<swtrace_field_t> fields)
{
    // A message's prefix decides whose directory holds it, so sending it on the other driver's
    // stream is refused with an exception.
    if (name.starts_with("DWELK") != (stream == user_space)) {
        throw std::logic_error("GPU capture: " + name + " sent by the wrong driver");
    }
    if (time != no_time) {
        fields.emplace_back("timestamp", t0_ + time);
    }
    items_.push_back({time, stream, std::move(name), std::move(fields), {}});
}

void gpu_channel_script_t::call(std::uint64_t time, std::string name, std::vector<swtrace_field_t> fields)
{
    fields.emplace_back("thread_id", thread_);
    message(time, user_space, std::move(name), std::move(fields));
}

void gpu_channel_script_t::packet(std::uint64_t time, std::function<void(wunex_packet_writer_t&)> write)
{
    // The callback is kept until bytes() runs, so it must not refer to locals that are gone by
    // then.
    items_.push_back({time, packet_item, {}, {}, std::move(write)});
}

std::string gpu_channel_script_t::bytes()
{
    // Stability matters: items with equal times stay in the order in which they were added.
    std::stable_sort(items_.begin(), items_.end(),
                     [](const item_t& a, const item_t& b) { return sort_time(a) < sort_time(b); });
    // Filled anew on each run, so packet_starts() describes the latest bytes() call.
    packet_starts_.clear();
    wunex_packet_writer_t p;
    // Must run right before each packet is written, as it records the current length as that
    // packet's start.
    const auto next_packet = [&] { packet_starts_.push_back(p.bytes().size()); };
    wunex_stream_header_t header;
    header.thread_id = thread_;
    next_packet();
    p.stream_header(header);
    next_packet();
    p.counter_names(counter_names_, 1);
    std::vector<std::string_view> user_names;
    std::vector<std::string_view> kernel_names;
    for (const std::string_view name : gpu_message_names()) {
        (name.starts_with("DWELK") ? user_names : kernel_names).push_back(name);
    }
    swtrace_stream_writer_t streams[] = {swtrace_stream_writer_t{}, swtrace_stream_writer_t{}};
    // Ids count from 0 in each directory, so an id has a meaning only together with its stream.
    streams[user_space].directory(gpu_message_directory(user_names));
    streams[kernel_driver].directory(gpu_message_directory(kernel_names));
    std::uint32_t sequence[] = {0, 0};
    const auto flush = [&](std::uint8_t stream) {
        const std::string batch = streams[stream].take();
        if (batch.empty()) {
            return;
        }
        // Every batch is cut in two regardless of message boundaries, so a reader has to join the
        // parts: 101 bytes become 50 and 51. Sequence numbers run on separately for each stream.
        const std::size_t half = batch.size() / 2;
        next_packet();
        p.timeline(0, stream, std::string_view(batch).substr(0, half), 0, sequence[stream]++);
        next_packet();
        p.timeline(0, stream, std::string_view(batch).substr(half), 0, sequence[stream]++);
    };
    // Sends the directories before any message that needs them.
    flush(user_space);
    flush(kernel_driver);
    for (const item_t& item : items_) {
        if (item.stream == packet_item) {
            flush(user_space);
            flush(kernel_driver);
            next_packet();
            item.write(p);
            continue;
        }
        // Pending messages of the other driver are older in sort order and have to leave first.
        flush(item.stream == user_space ? kernel_driver : user_space);
        streams[item.stream].message(item.name, item.fields);
    }
    flush(user_space);
    flush(kernel_driver);
    return p.take();
}

}
