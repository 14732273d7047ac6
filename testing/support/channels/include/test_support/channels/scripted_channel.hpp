#pragma once

// Channel handler doubles for both passes, over a scripted protocol of the tests' own: a stream
// is a run of messages, each ended by ';'. A message begins with its time part, then an optional
// space and free text for the test:
//   t<N>[,<M>...]  timed: the message's times on the daemon's monotonic clock (capture nanoseconds)
//   u              untimed
//   w              untimed, with a capture warning
// Messages may straddle the pieces of the stream; the doubles keep partial messages.

#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/pass_one/external_frame_intermediate_index_builder.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

struct scripted_message_t {
    std::vector<std::uint64_t> times;
    bool warning = false;
    /// What follows the time part and its space.
    std::string text;
};

/// Parses one message without its ';'; anything else than the time parts above throws
/// std::invalid_argument.
scripted_message_t parse_scripted_message(std::string_view message);

/// Cuts the stream into messages as its pieces arrive.
class scripted_message_splitter_t {
public:
    /// Calls `on_message` with each message the piece completes and the offset in the piece just
    /// past its ';'.
    void consume(const std::byte* bytes, std::size_t length,
                 const std::function<void(const scripted_message_t&, std::size_t)>& on_message);

    /// The bytes of an unfinished message.
    [[nodiscard]] const std::string& pending() const noexcept { return pending_; }

private:
    std::string pending_;
};

/// The pass-one double: reports each message's end as a cut, with its last time and the earlier
/// ones extending the builder's bounds, and flags the messages that raise a warning. `log`, when
/// given, receives "consume <n>" and "finish" lines.
class scripted_pass_one_channel_t final : public zqcformat::pass_two::external_protocol_processor_t {
public:
    explicit scripted_pass_one_channel_t(zqcformat::state::external_frame_intermediate_index_builder_t& builder,
                                         std::vector<std::string>* log = nullptr)
        : builder_(builder), log_(log)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override;
    void finish() override;

private:
    zqcformat::state::external_frame_intermediate_index_builder_t& builder_;
    std::vector<std::string>* log_;
    scripted_message_splitter_t splitter_;
};

/// The warning a "w" message raises: "Test Warning" with the message's text.
analysis::warning_t scripted_warning(const scripted_message_t& message);

/// The pass-two double: hands each message and its mapped first time (before_start without one)
/// to the test's action, which pushes what it likes through the enqueuer; a "w" message first
/// adds its warning directly to the capture warnings table. `log`, when given, receives
/// "<name> <message text>" per message and "<name> finished".
template <class Enqueuer>
class scripted_pass_two_channel_t final : public zqcformat::pass_two::external_protocol_processor_t {
public:
    using action_t = std::function<void(const scripted_message_t&, zqcformat::state::delta_timestamp_t, Enqueuer&)>;

    scripted_pass_two_channel_t(Enqueuer& enqueuer, std::string name, action_t action,
                                std::vector<std::string>* log = nullptr)
        : enqueuer_(enqueuer), name_(std::move(name)), action_(std::move(action)), log_(log)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override
    {
        splitter_.consume(bytes, length, [this](const scripted_message_t& message, std::size_t) {
            if (log_ != nullptr) {
                log_->push_back(name_ + " " + message.text);
            }
            if (message.warning) {
                enqueuer_.add_warning(scripted_warning(message));
            }
            const auto time = message.times.empty()
                                  ? zqcformat::state::delta_timestamp_t::before_start
                                  : enqueuer_.mapper().map(zqcformat::state::clock_source_t::monotonic_delta,
                                                           message.times.front());
            if (action_) {
                action_(message, time, enqueuer_);
            }
        });
    }

    void finish() override
    {
        if (log_ != nullptr) {
            log_->push_back(name_ + " finished");
        }
    }

private:
    Enqueuer& enqueuer_;
    std::string name_;
    action_t action_;
    std::vector<std::string>* log_;
    scripted_message_splitter_t splitter_;
};

}
