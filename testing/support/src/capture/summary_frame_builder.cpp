/*
 * Assembles the bytes of a summary frame through chained calls: the constructor writes the frame
 * type, message adds the clock readings and attributes, and core adds one tagged entry per core.
 * The bytes keep the call order. summary_frame_at runs the usual sequence, a message followed by
 * its cores.
 */
#include "test_support/capture/summary_frame_builder.hpp"

namespace corvane::test {

summary_frame_builder_t::summary_frame_builder_t()
{
    bytes_.byte(static_cast<std::uint8_t>(frame_type_t::summary));
}

summary_frame_builder_t& summary_frame_builder_t::message(const summary_message_t& message)
{
    bytes_.packed(1).summary_text(message.canary);
    bytes_.packed(message.wallclock_time).packed(message.boot_time).packed(message.monotonic_time);
    // An unset value writes nothing, not even a placeholder, so the attributes then directly
    // follow monotonic_time.
    if (message.clock_monotonic_start) {
        bytes_.packed(*message.clock_monotonic_start);
    }
    for (const auto& [key, value] : message.attributes) {
        bytes_.summary_text(key).summary_text(value);
    }
    // The attributes carry no count, so this closing entry marks their end; without it the list
    // stays open.
    if (message.end_with_empty_key) {
        bytes_.summary_text("");
    }
    return *this;
}

summary_frame_builder_t& summary_frame_builder_t::core(std::uint32_t no, std::uint32_t cpuid, const std::string& name)
{
    bytes_.packed(3).packed(no).packed(cpuid).summary_text(name);
    return *this;
}

summary_frame_builder_t& summary_frame_builder_t::cores(std::uint32_t count, std::uint32_t cpuid, const std::string& name)
{
    // Cores are numbered from 0 and share cpuid and name; a count of 0 adds none.
    for (std::uint32_t no = 0; no < count; ++no) {
        core(no, cpuid, name);
    }
    return *this;
}

summary_frame_builder_t& summary_frame_builder_t::raw(const std::string& bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

frame_t summary_frame_at(std::int64_t start, std::uint32_t count, std::uint32_t cpuid, const std::string& name)
{
    summary_message_t message;
    message.monotonic_time = start;
    message.clock_monotonic_start = start;
    return summary_frame_builder_t().message(message).cores(count, cpuid, name).frame();
}

}
