/*
 * Assembles the bytes of a proc frame through chained calls. The constructor writes the frame type
 * and the device number; the message methods then append a packed tag, from 1 to 13, and the
 * fields of that message. Everything lands in one shared buffer in call order, with no check on
 * sequence or repetition, so the caller decides what the frame looks like, and tag and raw allow
 * content that the message methods would not produce.
 */
#include "test_support/capture/proc_frame_builder.hpp"

namespace corvane::test {

proc_frame_builder_t::proc_frame_builder_t(std::uint32_t device_no)
{
    bytes_.byte(static_cast<std::uint8_t>(frame_type_t::proc)).packed(device_no);
}

proc_frame_builder_t& proc_frame_builder_t::pea(const pea_t& attribute, std::int32_t key)
{
    return pea_bytes(attribute.bytes(), key);
}

proc_frame_builder_t& proc_frame_builder_t::pea_bytes(const std::string& attribute_bytes, std::int32_t key)
{
    // Takes the attribute already serialized, so a test can pass bytes that pea_t would not yield.
    // The key follows them directly.
    bytes_.packed(1).bytes(attribute_bytes).packed(key);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::keys(const std::vector<std::pair<std::uint64_t, std::int32_t>>& ids)
{
    // The count is of pairs, not of values: two ids give 2, then id, key, id, key.
    bytes_.packed(2).packed(static_cast<std::int64_t>(ids.size()));
    for (const auto& [id, key] : ids) {
        bytes_.packed_word(id).packed(key);
    }
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::tracepoint_format(const std::string& text)
{
    bytes_.packed(3).nul_text(text);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::memmap(std::uint32_t pid, std::uint32_t tid, const std::string& maps)
{
    bytes_.packed(4).packed(pid).packed(tid).nul_text(maps);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::comm(std::uint32_t pid, std::uint32_t tid, const std::string& image,
                                                 const std::string& comm)
{
    bytes_.packed(5).packed(pid).packed(tid).nul_text(image).nul_text(comm);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::legacy_keys(const std::vector<std::int32_t>& keys,
                                                        const std::vector<std::uint64_t>& words)
{
    // Only the keys are counted. The words follow as fixed eight-byte little-endian values without
    // a count of their own, and nothing here ties their number to that of the keys.
    bytes_.packed(6).packed(static_cast<std::int64_t>(keys.size()));
    for (const std::int32_t key : keys) {
        bytes_.packed(key);
    }
    for (const std::uint64_t word : words) {
        bytes_.u64_le(word);
    }
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::online(std::int64_t timestamp, std::uint32_t device_no)
{
    bytes_.packed(7).packed(timestamp).packed(device_no);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::offline(std::int64_t timestamp, std::uint32_t device_no)
{
    bytes_.packed(8).packed(timestamp).packed(device_no);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::kallsyms(const std::string& text)
{
    bytes_.packed(9).nul_text(text);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::counter(std::int64_t timestamp,
                                                    const std::vector<proc_counter_entry_t>& entries, bool terminated)
{
    bytes_.packed(10).packed(timestamp);
    // No count precedes the entries, so the list is closed by -1 where the next device number
    // would stand. With terminated false it stays open, and whatever is appended next directly
    // follows the last value.
    for (const auto& entry : entries) {
        bytes_.packed(entry.device_no).packed(entry.key).packed(entry.value);
    }
    if (terminated) {
        bytes_.packed(-1);
    }
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::ftrace_header_page(const std::string& text)
{
    bytes_.packed(11).nul_text(text);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::ftrace_header_event(const std::string& text)
{
    bytes_.packed(12).nul_text(text);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::metric_event_key(std::int32_t metric_key, std::uint64_t event_code,
                                                             std::int32_t event_key, std::uint32_t type)
{
    bytes_.packed(13).packed(metric_key).packed(event_code).packed(event_key).packed(type);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::tag(std::int64_t tag)
{
    // Writes a tag with no fields, for an unknown message or one that breaks off early.
    bytes_.packed(tag);
    return *this;
}

proc_frame_builder_t& proc_frame_builder_t::raw(const std::string& bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

}
