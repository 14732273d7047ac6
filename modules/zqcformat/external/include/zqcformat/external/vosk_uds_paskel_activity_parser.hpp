#pragma once

#include "data-source/wunex/detail/paskel_processor.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstdint>
#include <optional>

namespace corvane::zqcformat::external {

/// The job-slot activity of one encapsulated GPU stream: owns the stream's merge of both drivers'
/// timelines and hands what it yields to the pass. Pass two queues one activity switch per change
/// on the job slot's capture counter; pass one only widens the frame's time bounds. The stream's
/// timeline decoders share one parser.
template <class Sink>
class vosk_uds_paskel_activity_parser_t final : public ds::wunex::i_paskel_event_consumer_t {
public:
    /// Attributed activity is charged to the stream's thread id word.
    vosk_uds_paskel_activity_parser_t(Sink& sink, std::uint32_t thread_id_word,
                                      const capture::detail::capture_xml_properties_t& properties);
    /// A parser of a stream whose header has not given a thread id word yet (it is 0 until then).
    vosk_uds_paskel_activity_parser_t(Sink& sink, const capture::detail::capture_xml_properties_t& properties);

    [[nodiscard]] ds::wunex::paskel_processor_t& processor() noexcept { return processor_; }

    /// Applies what the processor still holds; each of the stream's timeline decoders calls it
    /// when it finishes, so only the first call finds events.
    void flush();

    void on_job_slot_activity(std::uint32_t counter_key, std::uint64_t timestamp,
                              std::optional<pass_two::task_id_t> task, std::uint32_t activity,
                              std::uint32_t reserved) override;

private:
    Sink& sink_;
    ds::wunex::paskel_processor_t processor_;
};

extern template class vosk_uds_paskel_activity_parser_t<pass_one_sink_t>;
extern template class vosk_uds_paskel_activity_parser_t<pass_two_sink_t>;

}
