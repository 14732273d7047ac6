/*
 * Tallies channel handler callbacks in plain counters and discards their payloads. The pass-two
 * sink hands time mapping to a recording sink, then files each event under its variant index. The
 * text queries join those counts with kind names learned from the first event of each kind.
 */
#include "counting_channel_sinks.hpp"

#include <utility>

namespace corvane::tools {

using zqcformat::state::delta_timestamp_t;

void counting_pass_one_sink_t::extend(const zqcformat::state::timestamp_tuple_t& /*time*/)
{
    ++extends;
}

void counting_pass_one_sink_t::set_untimed_output()
{
    ++untimed_outputs;
}

void counting_pass_one_sink_t::add_cut(std::uint64_t /*offset*/, std::optional<zqcformat::state::timestamp_tuple_t> time)
{
    ++cuts;
    // An untimed cut counts in both totals: three cuts, one without a time, give cuts 3 and
    // untimed_cuts 1.
    if (!time) {
        ++untimed_cuts;
    }
}

delta_timestamp_t counting_pass_two_sink_t::map(const zqcformat::state::timestamp_tuple_t& time) const
{
    return mapping_.map(time);
}

void counting_pass_two_sink_t::push_event(delta_timestamp_t time, zqcformat::external::channel_event_t event)
{
    const std::size_t kind = event.index();
    // The test sees the count before the increment, so only the first event of a kind pays for
    // formatting; its name is the line up to the first space.
    if (events[kind]++ == 0) {
        const std::string line = test_support::channels::format_event(time, event);
        names_[kind] = line.substr(0, line.find(' '));
    }
    if (time == delta_timestamp_t::before_start) {
        ++before_start;
    }
}

void counting_pass_two_sink_t::add_warning(analysis::warning_t /*warning*/)
{
    ++warnings;
}

void counting_pass_two_sink_t::write_view_definition(std::uint32_t /*view_uid*/, std::uint64_t /*task_key*/,
                                                     const std::string& /*name*/)
{
    ++view_definitions;
}

void counting_pass_two_sink_t::write_track_definition(std::uint32_t /*view_uid*/, std::uint64_t /*task_key*/,
                                                      std::uint32_t /*parent_track_uid*/, std::uint32_t /*track_uid*/,
                                                      const std::string& /*name*/)
{
    ++track_definitions;
}

std::uint64_t counting_pass_two_sink_t::events_of(const std::string& kind) const
{
    for (std::size_t i = 0; i < kind_count; ++i) {
        if (names_[i] == kind) {
            return events[i];
        }
    }
    // A kind not pushed yet has no stored name, so it reads as zero.
    return 0;
}

std::string counting_pass_two_sink_t::kinds_text() const
{
    std::string text;
    for (std::size_t i = 0; i < kind_count; ++i) {
        if (events[i] != 0) {
            // The separator precedes all but the first entry: counts 2, 0, 5 give two entries and
            // one space.
            text += (text.empty() ? "" : " ") + names_[i] + "=" + std::to_string(events[i]);
        }
    }
    return text;
}

}
