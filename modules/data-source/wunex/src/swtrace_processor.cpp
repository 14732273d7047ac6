/*
 * Decodes a trace byte stream that may arrive cut at any point, and passes each message that has a
 * mapper to a visitor. A state machine reads a preamble, then a directory declaring the messages,
 * then message ids, each followed by its arguments. The directory fixes how later bytes are read:
 * an id indexes entries_ and mappers_, and the argument kinds in the entry give the width of each
 * value. Partly read fields are kept between calls, so one processor serves one stream and its
 * chunks must come in order.
 */
#include "data-source/wunex/swtrace_processor.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "data-source/wunex/swtproto/argument_list.hpp"

#include <bit>
#include <utility>

namespace corvane::ds::wunex {
namespace {

using swtproto::arg_kind_t;

[[noreturn]] void fail(const char* text)
{
    throw codec_exception_t(codec_error_t::invalid_wunex_data, text);
}

// Strings fall into the default too and get 8, which has no effect because read_argument reads
// them through the text reader.
std::uint8_t width_of(arg_kind_t kind) noexcept
{
    switch (kind) {
    case arg_kind_t::u8:
        return 1;
    case arg_kind_t::u32:
    case arg_kind_t::i32:
        return 4;
    default:
        return 8;
    }
}

// The reader delivers raw bits as an unsigned 64-bit number and the kind decides what they mean.
// For i32 they are cut to 32 bits first, so 0xFFFFFFFF becomes -1; an f64 is reinterpreted bit by
// bit, not converted.
swtproto::value_t number_value(arg_kind_t kind, std::uint64_t bits)
{
    switch (kind) {
    case arg_kind_t::u8:
        return static_cast<std::uint8_t>(bits);
    case arg_kind_t::u32:
        return static_cast<std::uint32_t>(bits);
    case arg_kind_t::u64:
        return bits;
    case arg_kind_t::i32:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    case arg_kind_t::i64:
        return static_cast<std::int64_t>(bits);
    case arg_kind_t::f64:
        return std::bit_cast<double>(bits);
    default:
        CORVANE_FAIL("invalid type");
    }
}

}

swtrace_processor_t::swtrace_processor_t(std::uint32_t mapping_version,
                                         const i_message_mapper_factory_t& mapper_factory) noexcept
    : mapping_version_(mapping_version), mapper_factory_(mapper_factory)
{
}

// Each step must take at least one byte or throw, or the loop would not end. A step that runs out
// of input keeps its partial state, and the next call goes on from there.
void swtrace_processor_t::consume(const std::byte* data, std::size_t length, i_message_visitor_t& visitor)
{
    std::span<const std::byte> bytes(data, length);
    while (!bytes.empty()) {
        switch (state_) {
        case state_t::version:
        case state_t::pointer_size:
        case state_t::thread_id_size:
            read_preamble_byte(static_cast<std::uint8_t>(bytes.front()));
            bytes = bytes.subspan(1);
            break;
        case state_t::directory:
            read_directory(bytes);
            break;
        case state_t::next_message_id:
            if (!next_id_state_) {
                CORVANE_FAIL("!!next_id_state_machine");
            }
            if (next_id_state_->feed(bytes)) {
                const auto id = static_cast<std::uint32_t>(next_id_state_->value());
                // The reader is reused for the next message, so the id is copied out before the
                // reset.
                next_id_state_->reset(4);
                decode_message(id);
            }
            break;
        case state_t::message_arguments:
            read_argument(bytes, visitor);
            break;
        default:
            CORVANE_FAIL("invalid state");
        }
    }
}

void swtrace_processor_t::read_preamble_byte(std::uint8_t byte)
{
    switch (state_) {
    case state_t::version:
        if (byte != 3 && byte != 4) {
            fail("Invalid version received");
        }
        stream_version_ = byte;
        state_ = state_t::pointer_size;
        return;
    case state_t::pointer_size:
        if (byte != 4 && byte != 8) {
            fail("Invalid pointer size received");
        }
        pointer_size_ = byte;
        // Version 3 streams carry no thread id size byte: 4 is assumed and the directory follows
        // at once.
        if (stream_version_ == 3) {
            thread_id_size_ = 4;
            directory_state_.emplace();
            state_ = state_t::directory;
        } else {
            state_ = state_t::thread_id_size;
        }
        return;
    case state_t::thread_id_size:
        if (byte != 4 && byte != 8) {
            fail("Invalid thread id size received");
        }
        thread_id_size_ = byte;
        directory_state_.emplace();
        state_ = state_t::directory;
        return;
    default:
        CORVANE_FAIL("invalid state");
    }
}

// Reads at most one field per call: first the entry count, then id, name, ui_name, types and names
// for each entry in turn. consume calls again while bytes remain.
void swtrace_processor_t::read_directory(std::span<const std::byte>& bytes)
{
    if (!directory_state_) {
        CORVANE_FAIL("!!directory_state_machine");
    }
    directory_state_t& d = *directory_state_;
    using field_t = directory_state_t::field_t;
    if (!d.directory) {
        if (!d.count.feed(bytes)) {
            return;
        }
        d.directory.emplace(static_cast<std::uint32_t>(d.count.value()));
        // A count of zero is complete at once, as no entry would arrive to trigger the check
        // further down.
        if (d.directory->complete()) {
            complete_directory();
        }
        return;
    }
    switch (d.field) {
    case field_t::id:
        if (d.id.feed(bytes)) {
            d.field = field_t::name;
        }
        return;
    case field_t::name:
        if (d.text.feed(bytes)) {
            d.name = d.text.take();
            d.field = field_t::ui_name;
        }
        return;
    case field_t::ui_name:
        if (d.text.feed(bytes)) {
            d.ui_name = d.text.take();
            d.field = field_t::types;
        }
        return;
    case field_t::types:
        if (d.text.feed(bytes)) {
            d.types = d.text.take();
            d.field = field_t::names;
        }
        return;
    case field_t::names:
        if (d.text.feed(bytes)) {
            const std::string names = d.text.take();
            // The argument list can be built only now, since it pairs the type letters with the
            // names just read and takes widths from the preamble.
            swtproto::directory_entry_t entry{static_cast<std::uint32_t>(d.id.value()), std::move(d.name),
                                              std::move(d.ui_name),
                                              swtproto::make_argument_list(d.types, names, pointer_size_,
                                                                           thread_id_size_)};
            d.directory->add_entry(std::move(entry));
            d.name.clear();
            d.ui_name.clear();
            d.id.reset(4);
            d.field = field_t::id;
            // complete_directory destroys the state that d refers to, so the entry fields are
            // reset before this and d must not be used after it.
            if (d.directory->complete()) {
                complete_directory();
            }
        }
        return;
    default:
        CORVANE_FAIL("Invalid state");
    }
}

// mappers_ runs parallel to entries_: the mapper at an index belongs to the entry with that id,
// and is null where the factory maps nothing.
void swtrace_processor_t::complete_directory()
{
    entries_ = directory_state_->directory->take_entries();
    directory_state_.reset();
    next_id_state_.emplace(4);
    state_ = state_t::next_message_id;
    mappers_.clear();
    mappers_.reserve(entries_.size());
    for (const swtproto::directory_entry_t& entry : entries_) {
        mappers_.push_back(mapper_factory_.create(entry, mapping_version_));
    }
}

void swtrace_processor_t::decode_message(std::uint32_t id)
{
    if (id >= entries_.size()) {
        fail("Invalid message id received");
    }
    const swtproto::directory_entry_t& entry = entries_[id];
    const auto& args = entry.args;
    // A message ends only when its last argument has been read, so an entry without arguments
    // could not be finished.
    CORVANE_CHECK(!args.empty());
    for (const swtproto::argument_t& arg : args) {
        if (arg.kind > arg_kind_t::string) {
            CORVANE_FAIL("invalid type");
        }
    }
    message_.id = id;
    message_.values.clear();
    message_.values.reserve(args.size());
    msg_state_.emplace();
    // Points into entries_, which must therefore not change while a message is being read.
    msg_state_->entry = &entry;
    msg_state_->number.reset(width_of(args.front().kind));
    state_ = state_t::message_arguments;
}

void swtrace_processor_t::read_argument(std::span<const std::byte>& bytes, i_message_visitor_t& visitor)
{
    if (!msg_state_) {
        CORVANE_FAIL("!!msg_state_machine");
    }
    message_state_t& m = *msg_state_;
    const auto& args = m.entry->args;
    const arg_kind_t kind = args[m.arg].kind;
    if (kind == arg_kind_t::string) {
        if (!m.text.feed(bytes)) {
            return;
        }
        message_.values.emplace_back(m.text.take());
    } else {
        if (!m.number.feed(bytes)) {
            return;
        }
        message_.values.push_back(number_value(kind, m.number.value()));
    }
    // The number reader needs the width of the next argument before the next call feeds it.
    if (++m.arg < args.size()) {
        m.number.reset(width_of(args[m.arg].kind));
        return;
    }
    // Messages without a mapper are read all the same, so that the stream stays in step.
    if (const auto& mapper = mappers_[message_.id]) {
        mapper->map(message_, visitor);
    }
    message_.values.clear();
    msg_state_.reset();
    state_ = state_t::next_message_id;
}

}
