/*
 * Chooses a protocol processor from the first byte of an external timeline stream and forwards the
 * stream to it. The first non-empty chunk settles the choice through the factory, and later chunks
 * and the final finish go to the same processor. Both supported protocols obtain their generator
 * through the machine state, while an unrecognised byte selects a dummy processor.
 */
#include "zqcformat/external/estate_vosk_uds_data.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"
#include "zqcformat/external/vosk_uds_encapsulated_protocol.hpp"
#include "zqcformat/external/vosk_uds_swtrace_protocol.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external {
namespace {

constexpr std::uint8_t encapsulated_stream = 0;
constexpr std::uint8_t swtrace_stream = 3;

}

template <class Sink>
std::unique_ptr<pass_two::external_protocol_processor_t> estate_vosk_uds_data_impl_factory_t<Sink>::create(
    std::uint8_t first_byte, external_machine_state_t<Sink>& machine, Sink& sink)
{
    if (first_byte == encapsulated_stream) {
        return std::make_unique<vosk_uds_encapsulated_protocol_t<Sink>>(sink, machine.properties,
                                                                        opencl::get_or_create_opencl_generator(machine));
    }
    if (first_byte == swtrace_stream) {
        // Without encapsulation there is no stream header, hence no mapping version and no
        // job-slot activity.
        return std::make_unique<vosk_uds_swtrace_protocol_t<Sink>>(0, sink, nullptr,
                                                                   opencl::get_or_create_opencl_generator(machine));
    }
    // Each sink type compiles only its own branch, so the warning call exists for pass two alone.
    // The byte is promoted to an integer and printed as a number: a first byte of 7 reads "version
    // 7".
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        sink.add_warning(analysis::warning_t{"Protocol Error", analysis::warning_category_t::pellux_protocol,
                                             analysis::warning_severity_t::medium,
                                             "The Vosk protocol version " + std::to_string(first_byte)
                                                 + " is not supported"});
    } else {
        sink.set_untimed_output();
    }
    return std::make_unique<dummy_protocol_t>();
}

template <class Sink>
void estate_vosk_uds_data_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    // An empty chunk leaves the choice open, because bytes[0] may be read only when length is at
    // least 1.
    if (implementation_ == nullptr) {
        if (length == 0) {
            return;
        }
        auto implementation =
            estate_vosk_uds_data_impl_factory_t<Sink>::create(static_cast<std::uint8_t>(bytes[0]), machine_, sink_);
        CORVANE_CHECK(implementation != nullptr);
        implementation_ = std::move(implementation);
    }
    // The byte that made the choice is not stripped; the processor receives the whole chunk,
    // bytes[0] included.
    implementation_->consume(bytes, length);
}

template <class Sink>
void estate_vosk_uds_data_t<Sink>::finish()
{
    // No processor exists if every chunk was empty, and then there is nothing to finish.
    if (implementation_ != nullptr) {
        implementation_->finish();
    }
}

template struct estate_vosk_uds_data_impl_factory_t<pass_one_sink_t>;
template struct estate_vosk_uds_data_impl_factory_t<pass_two_sink_t>;
template class estate_vosk_uds_data_t<pass_one_sink_t>;
template class estate_vosk_uds_data_t<pass_two_sink_t>;

}
