/*
 * Turns the bytes of one jitdump file into records of a shared jitted code map. parse checks the
 * file header, learns the byte order from its magic and lets parse_record dispatch one record
 * after another until a close record or the end of the bytes. Loads and moves end up in the map,
 * debug info waits in pending_debug_info_ for a load at the same address, and unwinding info is
 * only checked.
 */
#include "jitdump/jitdump_parser.hpp"

#include "core/types/byte_buffer_reader.hpp"
#include "jitdump/invalid_jitdump_data.hpp"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <utility>

namespace corvane::jitdump {

namespace {

constexpr std::size_t file_header_size = 40;
constexpr std::size_t record_header_size = 16;
// Both constants are what a little-endian read gives: a file starting with the bytes 44 54 69 4A
// yields magic_little, the reversed bytes yield magic_big.
constexpr std::uint32_t magic_little = 0x4A695444;
constexpr std::uint32_t magic_big = 0x4454694A;
constexpr std::size_t load_fixed_size = 40;
constexpr std::size_t move_size = 48;
constexpr std::size_t debug_info_fixed_size = 16;
// The 16 fixed bytes plus the 16 fixed bytes of one entry, so a shorter record is refused even
// when its count is 0.
constexpr std::size_t debug_info_min_size = 32;
constexpr std::size_t debug_entry_fixed_size = 16;
// Fixed fields plus at least the NUL of an empty file name.
constexpr std::size_t debug_entry_min_size = debug_entry_fixed_size + 1;
constexpr std::size_t unwinding_fixed_size = 24;

enum record_id_t : std::uint32_t {
    code_load = 0,
    code_move = 1,
    code_debug_info = 2,
    code_close = 3,
    code_unwinding_info = 4,
};

// The noreturn attribute lets parse_record finish in its default case without returning a value.
[[noreturn]] void invalid(const char* message)
{
    throw invalid_jitdump_data_t(message);
}

/// The NUL-terminated string starting at offset, or a failure when no NUL follows inside bytes.
std::string_view terminated_string(std::span<const std::byte> bytes, std::size_t offset)
{
    // Has to come before subspan, which requires an offset within the span.
    if (offset >= bytes.size()) {
        invalid("String not null terminated");
    }
    const auto rest = bytes.subspan(offset);
    const auto nul = std::find(rest.begin(), rest.end(), std::byte{0});
    if (nul == rest.end()) {
        invalid("String not null terminated");
    }
    // The view leaves the NUL out, so callers add 1 to its size to step past it.
    return {reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(nul - rest.begin())};
}

}

void jitdump_parser_t::parse(std::span<const std::byte> file_bytes)
{
    if (file_bytes.size() < file_header_size) {
        invalid("Error, invalid jitdump file.");
    }
    byte_buffer_reader_t file(file_bytes);
    const byte_buffer_reader_t raw_header = file.read(file_header_size);
    jitdump_header_t header;
    header.magic = raw_header.read_u32(0);
    if (header.magic == magic_little) {
        header.byte_order = byte_buffer_reader_t::little_endian;
    } else if (header.magic == magic_big) {
        header.byte_order = byte_buffer_reader_t::big_endian;
    } else {
        invalid("Error, incorrect jitdump magic, not a jitdump file.");
    }
    // The magic was read before the byte order was known; the other fields are read from the same
    // bytes in the order it revealed.
    const byte_buffer_reader_t fields(raw_header.bytes(), header.byte_order);
    header.version = fields.read_u32(4);
    header.total_size = fields.read_u32(8);
    if (header.total_size != file_header_size || (header.version != 1 && header.version != 2)) {
        invalid("Error, not a jitdump file.");
    }
    header.elf_mach = fields.read_u32(12);
    header.pid = fields.read_u32(20);
    header.timestamp = fields.read_u64(24);
    header.flags = fields.read_u64(32);

    // Records are read through this reader, so its order must be set before the loop.
    file.set_byte_order(header.byte_order);
    // Stored only after the checks: a rejected header leaves the one of an earlier file in place.
    header_ = header;
    while (file.offset() < file.size()) {
        if (!parse_record(file)) {
            break;
        }
    }
}

bool jitdump_parser_t::parse_record(byte_buffer_reader_t& file)
{
    // A writer killed mid-record leaves a cut header; that is bad data, not a broken invariant.
    if (file.remaining() < record_header_size) {
        invalid("Error, invalid jitdump record, required data is not present.");
    }
    const byte_buffer_reader_t header = file.read(record_header_size);
    const std::uint32_t id = header.read_u32(0);
    const std::uint32_t total_size = header.read_u32(4);
    // Keeps the subtraction below from wrapping around; a total_size of 56 leaves a payload of 40.
    if (total_size < record_header_size) {
        invalid("Error, invalid jitdump record header, corrupt jitdump file.");
    }
    const std::uint64_t timestamp = header.read_u64(8);
    const std::size_t payload_size = total_size - record_header_size;
    if (payload_size > file.remaining()) {
        invalid("Error, invalid jitdump record, required data is not present.");
    }
    switch (id) {
    // Ends the loop in parse, so bytes after a close record are not looked at.
    case code_close:
        return false;
    case code_load: {
        byte_buffer_reader_t payload = file.read(payload_size);
        parse_load(payload, timestamp);
        return true;
    }
    case code_move:
        parse_move(file.read(payload_size), timestamp);
        return true;
    case code_debug_info:
        parse_debug_info(file.read(payload_size));
        return true;
    case code_unwinding_info:
        check_unwinding_info(file.read(payload_size));
        return true;
    default:
        invalid("Error, invalid jitdump record, unrecognized record id.");
    }
}

void jitdump_parser_t::parse_load(byte_buffer_reader_t& payload, std::uint64_t timestamp)
{
    if (payload.size() < load_fixed_size) {
        invalid("Jitdump load record length less than minimum");
    }
    jitted_code_record_t record;
    record.pid = payload.read_u32(0);
    record.tid = payload.read_u32(4);
    record.vma = payload.read_u64(8);
    record.code_addr = payload.read_u64(16);
    record.code_size = payload.read_u64(24);
    record.code_index = payload.read_u64(32);
    record.timestamp = timestamp;
    const auto bytes = payload.bytes();
    record.name = terminated_string(bytes, load_fixed_size);
    const std::size_t code_offset = load_fixed_size + record.name.size() + 1;
    // The NUL was found inside the payload, so code_offset is at most its size and the subtraction
    // cannot wrap, while adding code_size to code_offset could. With a payload of 60 bytes and the
    // name foo, code_offset is 44 and up to 16 bytes of code fit.
    if (record.code_size > bytes.size() - code_offset) {
        invalid("Jitdump load record code size invalid");
    }
    record.code = bytes.subspan(code_offset, static_cast<std::size_t>(record.code_size));
    // parse sets header_ before it reads the first record; the machine and byte order below depend
    // on that order.
    if (!header_) {
        invalid("Expected a jitdump file header before a JIT_CODE_LOAD event");
    }
    record.elf_mach = header_->elf_mach;
    record.byte_order = header_->byte_order;
    // Debug info comes before the load it describes. It is moved out and erased, so a later load
    // at the same address does not receive it again.
    if (const auto pending = pending_debug_info_.find(record.code_addr); pending != pending_debug_info_.end()) {
        record.debug_info = std::move(pending->second);
        pending_debug_info_.erase(pending);
    }
    code_map_.insert_load(static_cast<std::int32_t>(record.pid), std::move(record));
}

void jitdump_parser_t::parse_move(const byte_buffer_reader_t& payload, std::uint64_t timestamp)
{
    if (payload.size() != move_size) {
        invalid("Jitdump move record length does not equal expected length");
    }
    const std::uint32_t pid = payload.read_u32(0);
    const std::uint64_t old_code_addr = payload.read_u64(16);
    // Matches any address inside the old code, not just its start, and sees only what has been
    // stored so far, so the load must be parsed before the move.
    const jitted_code_record_t* old =
        code_map_.find(static_cast<std::int32_t>(pid), timestamp, old_code_addr);
    if (old == nullptr) {
        std::ostringstream message;
        message << "Received JIT_CODE_MOVE for non-existent code at address 0x" << std::hex
                << old_code_addr << std::dec << " for pid " << pid << ", timestamp " << timestamp;
        throw invalid_jitdump_data_t(message.str());
    }
    // Copied because store_move changes the map that old points into. Name, code bytes, tid and
    // debug info carry over; the fields set below come from the move.
    jitted_code_record_t moved = *old;
    moved.timestamp = timestamp;
    moved.vma = payload.read_u64(8);
    moved.code_addr = payload.read_u64(24);
    moved.code_size = payload.read_u64(32);
    moved.code_index = payload.read_u64(40);
    code_map_.store_move(static_cast<std::int32_t>(moved.pid), std::move(moved));
}

void jitdump_parser_t::parse_debug_info(const byte_buffer_reader_t& payload)
{
    if (payload.size() < debug_info_min_size) {
        invalid("Jitdump debug info record length less than minimum");
    }
    jitted_debug_info_t info;
    info.code_addr = payload.read_u64(0);
    const std::uint64_t nr_entry = payload.read_u64(8);
    const auto bytes = payload.bytes();
    std::size_t offset = debug_info_fixed_size;
    // The count comes from the file: reserve only what the record's bytes can hold.
    info.entries.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(nr_entry, (bytes.size() - offset) / debug_entry_min_size)));
    // Each string's NUL lies inside the record, so offset never exceeds its size and the
    // subtraction cannot wrap. A count that is too high throws once the bytes run out. An entry
    // naming a.js advances offset by 16 + 4 + 1 = 21.
    for (std::uint64_t i = 0; i < nr_entry; ++i) {
        if (bytes.size() - offset < debug_entry_fixed_size) {
            invalid("Jitdump debug info entry runs past its record");
        }
        jitted_debug_entry_t entry;
        entry.address = payload.read_u64(offset);
        entry.line = payload.read_u32(offset + 8);
        entry.discriminator = payload.read_u32(offset + 12);
        entry.file_name = terminated_string(bytes, offset + debug_entry_fixed_size);
        offset += debug_entry_fixed_size + entry.file_name.size() + 1;
        info.entries.push_back(entry);
    }
    const std::uint64_t code_addr = info.code_addr;
    // A second record for the same address replaces the one still waiting.
    pending_debug_info_.insert_or_assign(code_addr, std::move(info));
}

// Validates the record without keeping anything from it.
void jitdump_parser_t::check_unwinding_info(const byte_buffer_reader_t& payload)
{
    if (payload.size() < unwinding_fixed_size) {
        invalid("Jitdump unwinding record length less than minimum");
    }
    const std::uint64_t unwinding_size = payload.read_u64(0);
    const std::uint64_t eh_frame_hdr_size = payload.read_u64(8);
    // The header size counts as part of unwinding_size. A payload of 100 bytes allows an
    // unwinding_size of up to 76.
    if (unwinding_size > payload.size() - unwinding_fixed_size || eh_frame_hdr_size > unwinding_size) {
        invalid("Jitdump unwinding record invalid");
    }
}

}
