/*
 * Lets a test drive a channel with readable text in place of real channel bytes. The splitter
 * gathers bytes up to each ';', parses them and passes the message on with its end position, and
 * the pass-one channel turns that into bounds, a warning flag and a cut.
 */
#include "test_support/channels/scripted_channel.hpp"

#include <charconv>
#include <stdexcept>

namespace corvane::test {
namespace {

std::uint64_t parse_time(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars stops at the first non-digit without an error, so the end check is what
    // rejects "12x".
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw std::invalid_argument("scripted message: bad time " + std::string(text));
    }
    return value;
}

}

// "t5,9 draw" gives the times 5 and 9 and the text "draw"; "u" carries no time and "w" marks a
// warning.
scripted_message_t parse_scripted_message(std::string_view message)
{
    scripted_message_t parsed;
    const std::size_t space = message.find(' ');
    const std::string_view head = message.substr(0, space);
    if (space != std::string_view::npos) {
        parsed.text = std::string(message.substr(space + 1));
    }
    if (head == "u") {
        return parsed;
    }
    if (head == "w") {
        parsed.warning = true;
        return parsed;
    }
    if (head.empty() || head.front() != 't') {
        throw std::invalid_argument("scripted message: bad time part " + std::string(head));
    }
    std::string_view times = head.substr(1);
    // Each comma must be followed by a time, so "t5," throws on the empty rest.
    while (true) {
        const std::size_t comma = times.find(',');
        parsed.times.push_back(parse_time(times.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return parsed;
        }
        times.remove_prefix(comma + 1);
    }
}

void scripted_message_splitter_t::consume(const std::byte* bytes, std::size_t length,
                                          const std::function<void(const scripted_message_t&, std::size_t)>& on_message)
{
    for (std::size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c != ';') {
            pending_.push_back(c);
            continue;
        }
        // pending_ outlives the call, so a message may be split across buffers; the reported end
        // counts from the start of the current buffer.
        const scripted_message_t message = parse_scripted_message(pending_);
        pending_.clear();
        on_message(message, i + 1);
    }
}

void scripted_pass_one_channel_t::consume(const std::byte* bytes, std::size_t length)
{
    if (log_ != nullptr) {
        log_->push_back("consume " + std::to_string(length));
    }
    splitter_.consume(bytes, length, [this](const scripted_message_t& message, std::size_t end) {
        zqcformat::state::external_cut_t cut{end, std::nullopt};
        if (!message.times.empty()) {
            // The last time belongs to the cut and the earlier ones only widen the bounds:
            // "t5,9,12" extends by 5 and 9 and cuts at 12.
            for (std::size_t i = 0; i + 1 < message.times.size(); ++i) {
                builder_.bounds.extend({zqcformat::state::clock_source_t::monotonic_delta, message.times[i]});
            }
            cut.timestamp = zqcformat::state::timestamp_tuple_t{zqcformat::state::clock_source_t::monotonic_delta,
                                                                message.times.back()};
        }
        builder_.has_warning = builder_.has_warning || message.warning;
        builder_.add_cut(cut);
    });
}

// Only logs; text still waiting for its ';' yields no message.
void scripted_pass_one_channel_t::finish()
{
    if (log_ != nullptr) {
        log_->push_back("finish");
    }
}

analysis::warning_t scripted_warning(const scripted_message_t& message)
{
    analysis::warning_t warning;
    warning.title = "Test Warning";
    warning.text = message.text;
    return warning;
}

}
