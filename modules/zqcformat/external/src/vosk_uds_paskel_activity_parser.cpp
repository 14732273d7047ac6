/*
 * Turns job slot activity into sink output: activity switch events in pass two, widened time
 * bounds in pass one. The parser holds a processor and passes itself to it as the receiver when
 * flushing.
 */
#include "zqcformat/external/vosk_uds_paskel_activity_parser.hpp"

#include "zqcformat/events/counter_events.hpp"

#include <type_traits>

namespace corvane::zqcformat::external {

template <class Sink>
vosk_uds_paskel_activity_parser_t<Sink>::vosk_uds_paskel_activity_parser_t(
    Sink& sink, std::uint32_t thread_id_word, const capture::detail::capture_xml_properties_t& properties)
    : sink_(sink), processor_(thread_id_word, properties)
{
}

template <class Sink>
vosk_uds_paskel_activity_parser_t<Sink>::vosk_uds_paskel_activity_parser_t(
    Sink& sink, const capture::detail::capture_xml_properties_t& properties)
    : vosk_uds_paskel_activity_parser_t(sink, 0, properties)
{
}

template <class Sink>
void vosk_uds_paskel_activity_parser_t<Sink>::flush()
{
    processor_.flush(*this);
}

template <class Sink>
void vosk_uds_paskel_activity_parser_t<Sink>::on_job_slot_activity(std::uint32_t counter_key, std::uint64_t timestamp,
                                                                   std::optional<pass_two::task_id_t> task,
                                                                   std::uint32_t activity, std::uint32_t reserved)
{
    const state::timestamp_tuple_t time{state::clock_source_t::perf_clockid, timestamp};
    // Only the branch for the sink at hand is instantiated, so a sink needs just the calls of its
    // own branch.
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        // The activity goes where the GPU software counters put theirs: busy or idle in the
        // counter's slot field, the activity field left at 0.
        sink_.push(sink_.map(time), pass_two::activity_switch_event_t<pass_two::task_id_t>{
                                        std::nullopt, task, pass_two::capture_counter_key_t{counter_key}, activity,
                                        static_cast<std::int32_t>(reserved)});
    }
    else {
        // Pass two places its event at this same time, which keeps it within the bounds gathered
        // here.
        sink_.extend(time);
    }
}

// The member bodies live in this source, so a further sink type needs its own line here or it
// fails to link.
template class vosk_uds_paskel_activity_parser_t<pass_one_sink_t>;
template class vosk_uds_paskel_activity_parser_t<pass_two_sink_t>;

}
