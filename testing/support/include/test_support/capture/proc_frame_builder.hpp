#pragma once

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/frame.hpp"
#include "test_support/capture/pea.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// One entry of a counter proc record.
struct proc_counter_entry_t {
    std::int32_t device_no = 0;
    std::int32_t key = 0;
    std::int64_t value = 0;
};

/// A proc frame (type 11): the device number, then tagged records in the order they are added.
class proc_frame_builder_t {
public:
    explicit proc_frame_builder_t(std::uint32_t device_no = 0);

    /// Tag 1: the attribute's raw bytes (`pea.size` of them), then the key.
    proc_frame_builder_t& pea(const pea_t& attribute, std::int32_t key);
    /// Tag 1 with attribute bytes of the caller's choice (a body that disagrees with its size).
    proc_frame_builder_t& pea_bytes(const std::string& attribute_bytes, std::int32_t key);
    /// Tag 2: (sample id, key) pairs.
    proc_frame_builder_t& keys(const std::vector<std::pair<std::uint64_t, std::int32_t>>& ids);
    proc_frame_builder_t& tracepoint_format(const std::string& text);
    proc_frame_builder_t& memmap(std::uint32_t pid, std::uint32_t tid, const std::string& maps);
    proc_frame_builder_t& comm(std::uint32_t pid, std::uint32_t tid, const std::string& image, const std::string& comm);
    /// Tag 6: the keys, then the read_format value block as raw little-endian words.
    proc_frame_builder_t& legacy_keys(const std::vector<std::int32_t>& keys, const std::vector<std::uint64_t>& words);
    proc_frame_builder_t& online(std::int64_t timestamp, std::uint32_t device_no);
    proc_frame_builder_t& offline(std::int64_t timestamp, std::uint32_t device_no);
    proc_frame_builder_t& kallsyms(const std::string& text);
    /// Tag 10: the entries, then a device number of -1 unless the record runs to the frame end.
    proc_frame_builder_t& counter(std::int64_t timestamp, const std::vector<proc_counter_entry_t>& entries,
                                  bool terminated = true);
    proc_frame_builder_t& ftrace_header_page(const std::string& text);
    proc_frame_builder_t& ftrace_header_event(const std::string& text);
    proc_frame_builder_t& metric_event_key(std::int32_t metric_key, std::uint64_t event_code, std::int32_t event_key,
                                           std::uint32_t type);
    /// A bare tag, for tags outside the table.
    proc_frame_builder_t& tag(std::int64_t tag);
    proc_frame_builder_t& raw(const std::string& bytes);

    frame_t frame() const { return frame_t{bytes_.data()}; }

private:
    byte_writer_t bytes_;
};

}
