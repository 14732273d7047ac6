#pragma once

#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvane::zqcformat::external {

/// Creates the protocol of a GPU instrumentation stream by its first byte.
template <class Sink>
struct estate_vosk_uds_data_impl_factory_t {
    /// The protocol of a stream this build cannot read: every frame is dropped.
    class dummy_protocol_t final : public pass_two::external_protocol_processor_t {
    public:
        void consume(const std::byte* /*bytes*/, std::size_t /*length*/) override {}
    };

    /// 0: encapsulated packets; 3: a bare software-trace stream of mapping version 0, without
    /// job-slot activity; anything else: the dummy protocol, with the "Protocol Error" warning
    /// "The Vosk protocol version <byte> is not supported" in pass two and untimed output in
    /// pass one. Both GPU protocols share the machine's OpenCL generator, created here on the
    /// machine's first request.
    static std::unique_ptr<pass_two::external_protocol_processor_t> create(std::uint8_t first_byte,
                                                                           external_machine_state_t<Sink>& machine,
                                                                           Sink& sink);
};

/// The handler of a "VOSK_GRAPHICS 1" channel: the stream's first byte picks its protocol for
/// good, and every frame (that byte included) goes to it.
template <class Sink>
class estate_vosk_uds_data_t final : public pass_two::external_protocol_processor_t {
public:
    /// Both outlive the handler.
    estate_vosk_uds_data_t(external_machine_state_t<Sink>& machine, Sink& sink) noexcept
        : machine_(machine), sink_(sink)
    {
    }

    /// An empty frame before the first byte chooses nothing.
    void consume(const std::byte* bytes, std::size_t length) override;
    /// Finishes the protocol, when one was chosen.
    void finish() override;

private:
    std::unique_ptr<pass_two::external_protocol_processor_t> implementation_;
    external_machine_state_t<Sink>& machine_;
    Sink& sink_;
};

extern template struct estate_vosk_uds_data_impl_factory_t<pass_one_sink_t>;
extern template struct estate_vosk_uds_data_impl_factory_t<pass_two_sink_t>;
extern template class estate_vosk_uds_data_t<pass_one_sink_t>;
extern template class estate_vosk_uds_data_t<pass_two_sink_t>;

}
