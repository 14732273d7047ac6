/*
 * Encodes a header, symbols, regions and runs of opcode properties as packed bytes, either into a
 * file stream or, in memory mode, into fragments that append_fragment can add behind a writer's
 * own records. Calls follow a fixed order: write_symbol, then write_region until the regions cover
 * the symbol, with write_opcode_properties filling a region before the next one starts. Running
 * end positions enforce this, and starting the next item closes the one before. Records are
 * encoded into space that room reserves for their largest size, and commit then keeps only the
 * part used.
 */
#include "image_metadata/image_metadata_writer.hpp"

#include "record_encoder.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

namespace corvane::analysis::images {
namespace {

// The count in front of the text is taken at its longest, so "main" reserves max_packed_int_size +
// 4 bytes.
constexpr std::size_t string_bound(const std::string& text)
{
    return max_packed_int_size + text.size();
}

constexpr std::size_t frame_location_bound = 1 + 2 * max_packed_int_size;
// Worst case of a detailed run: a flag byte, four packed integers and three frame locations. At
// ten bytes per packed integer this is 1 + 40 + 3 * 21 = 104. A field added to write_frame_info
// must be counted here too.
constexpr std::size_t run_bound = 1 + 4 * max_packed_int_size + 3 * frame_location_bound;

void check_location_type(const frame_location_t& location)
{
    // The limit is the highest type accepted, so a type numbered after register_offset is refused
    // until this line is changed.
    if (static_cast<std::uint8_t>(location.type) > static_cast<std::uint8_t>(frame_location_t::type_t::register_offset)) {
        CORVANE_FAIL("Unexpected frame_location_t::type_t");
    }
}

}

image_metadata_writer_t::image_metadata_writer_t(std::ofstream stream,
                                                 boost::filesystem::path file_path,
                                                 const image_metadata_header_t& header,
                                                 bool no_opcode_properties)
    : stream_(std::move(stream)), file_path_(std::move(file_path)), no_opcode_properties_(no_opcode_properties)
{
    // The version byte goes to the stream at once, so that a stream that failed to open fails here.
    const char version = 2;
    stream_.write(&version, 1);
    if (!stream_.good()) {
        write_failed();
    }
    output_.resize(output_capacity);

    record_encoder_t out(room(6 * max_packed_int_size + string_bound(header.target_triple)
                              + string_bound(header.target_features) + 2));
    out.put_int(static_cast<std::int32_t>(header.architecture));
    out.put_u64(header.image_hash);
    out.put_u64(header.debug_hash);
    out.put_string(header.target_triple);
    out.put_string(header.target_features);
    out.put_u64(header.member_offset);
    out.put_u64(header.image_size);
    out.put_byte(header.kernel ? 1 : 0);
    out.put_byte(header.read_debug_info ? 1 : 0);
    commit(out.used());
}

// Writes neither version byte nor header, so that a fragment can follow records already in a file.
image_metadata_writer_t::image_metadata_writer_t(bool no_opcode_properties)
    : to_memory_(true), no_opcode_properties_(no_opcode_properties)
{
    output_.resize(output_capacity);
}

// Regions must cover the symbol exactly: a 16-byte symbol with regions of 12 and 4 passes, with 12
// alone it fails.
void image_metadata_writer_t::check_symbol_closed() const
{
    if (cumulative_region_end_pos_in_symbol_ != current_symbol_size_) {
        CORVANE_FAIL("cumulative_region_end_pos_in_symbol == current_symbol_size");
    }
}

// A region ends either fully covered by runs or, where permitted, with none at all, and then one
// plain run is written for its whole size. The counters stay as they are, so the caller must reset
// them or a second call would write that run again.
void image_metadata_writer_t::close_region()
{
    if (cumulative_opcode_end_pos_in_region_ == current_region_size_) {
        return;
    }
    if (!(current_region_can_be_empty_ && cumulative_opcode_end_pos_in_region_ == symbol_pos_t{0})) {
        CORVANE_FAIL("(cumulative_opcode_end_pos_in_region == current_region_size) || (current_region_can_be_empty && "
                     "(cumulative_opcode_end_pos_in_region == symbol_pos_t {0}))");
    }
    opcode_run_t run;
    run.size = current_region_size_;
    run.plain = true;
    write_frame_info(run);
}

void image_metadata_writer_t::write_symbol(const image_symbol_t& symbol, std::span<const std::byte> bytes)
{
    // Must come first: it may still write the last run of the previous symbol, which belongs
    // before this record.
    close_function();

    // The raw bytes follow the record without a count of their own, so the size field has to
    // describe them exactly.
    if (bytes.size() != symbol.size) {
        CORVANE_FAIL("bytes.size() == to_underlying_type(symbol.size)");
    }

    // Seven packed integers and the mapping flag, counting the optional mapping as present; the
    // names are added on top.
    std::size_t bound = 7 * max_packed_int_size + 1 + string_bound(symbol.names.name)
                        + string_bound(symbol.names.unmangled_name);
    for (const auto& alias : symbol.aliases) {
        bound += string_bound(alias.name) + string_bound(alias.unmangled_name);
    }
    record_encoder_t out(room(bound));
    out.put_u64(symbol.file_offset);
    out.put_u64(symbol.address);
    out.put_u64(symbol.size);
    out.put_u64(symbol.stack_frame_size);
    out.put_string(symbol.names.name);
    out.put_string(symbol.names.unmangled_name);
    out.put_u64(symbol.aliases.size());
    for (const auto& alias : symbol.aliases) {
        out.put_string(alias.name);
        out.put_string(alias.unmangled_name);
    }
    out.put_byte(symbol.source_line_mapping ? 1 : 0);
    if (symbol.source_line_mapping) {
        out.put_u64(symbol.source_line_mapping->source_file_uid);
        out.put_u32(symbol.source_line_mapping->line_no);
    }
    commit(out.used());
    write_bytes(bytes);

    // From here on write_region has to account for this many bytes before the next symbol,
    // fragment or finish.
    current_symbol_size_ = symbol.size;
}

void image_metadata_writer_t::write_region(instruction_family_t family, symbol_pos_t size)
{
    close_region();
    current_region_size_ = 0;
    cumulative_opcode_end_pos_in_region_ = 0;
    current_region_can_be_empty_ = false;

    // The remaining room is computed without overflow: the regions never exceed the symbol.
    if (size > current_symbol_size_ - cumulative_region_end_pos_in_symbol_) {
        CORVANE_FAIL("(cumulative_region_end_pos_in_symbol + size) <= current_symbol_size");
    }
    // An empty region leaves no record, but it has still closed the region before it.
    if (size > 0) {
        record_encoder_t out(room(max_packed_int_size + 1));
        out.put_u64(size);
        out.put_byte(static_cast<std::uint8_t>(family));
        commit(out.used());
        cumulative_region_end_pos_in_symbol_ += size;
    }
    current_region_size_ = size;

    // Only these families need explicit runs. For the others, or when properties are turned off,
    // close_region may supply a single plain run.
    const bool needs_runs = family == instruction_family_t::a32 || family == instruction_family_t::a64
                            || family == instruction_family_t::t32;
    if (needs_runs && !no_opcode_properties_) {
        return;
    }
    current_region_can_be_empty_ = true;
    // A data region gets its plain run at once. Clearing the counters afterwards makes
    // close_region see 0 == 0 and write nothing more.
    if (family == instruction_family_t::data) {
        if (size != 0) {
            opcode_run_t run;
            run.size = size;
            run.plain = true;
            write_frame_info(run);
        }
        current_region_size_ = 0;
        cumulative_opcode_end_pos_in_region_ = 0;
        current_region_can_be_empty_ = false;
    }
}

void image_metadata_writer_t::write_opcode_properties(const opcode_properties_t& properties)
{
    if (no_opcode_properties_) {
        return;
    }
    // Runs must be contiguous from the region's start: in an 8-byte region, a run at 0 of size 4
    // must be followed by one at 4.
    if (cumulative_opcode_end_pos_in_region_ != properties.pos) {
        CORVANE_FAIL("cumulative_opcode_end_pos_in_region == properties.pos");
    }
    // Subtracting cannot wrap, since the end position never passes the region size, whereas adding
    // a huge size could.
    if (properties.size > current_region_size_ - cumulative_opcode_end_pos_in_region_) {
        CORVANE_FAIL("(cumulative_opcode_end_pos_in_region + properties.size) <= current_region_size");
    }
    if (properties.size > 0) {
        opcode_run_t run;
        run.size = properties.size;
        run.plain = !properties.has_details;
        if (properties.has_details) {
            run.source_file_uid = properties.source_file_uid;
            run.line_no = properties.line_no;
            run.inlined_subroutine_uid = properties.inlined_subroutine_uid;
            run.cfa = properties.cfa;
            run.frame_pointer = properties.frame_pointer;
            run.link_register = properties.link_register;
        }
        write_frame_info(run);
    }
    cumulative_opcode_end_pos_in_region_ += properties.size;
}

// The first byte tells the two layouts apart: 1 is followed by the size alone, 0 by the size,
// source fields and three frame locations.
void image_metadata_writer_t::write_frame_info(const opcode_run_t& run)
{
    record_encoder_t out(room(run_bound));
    if (run.plain) {
        out.put_byte(1);
        out.put_u64(run.size);
    }
    else {
        check_location_type(run.cfa);
        check_location_type(run.frame_pointer);
        check_location_type(run.link_register);
        out.put_byte(0);
        out.put_u64(run.size);
        out.put_u64(run.source_file_uid);
        out.put_u32(run.line_no);
        out.put_u64(static_cast<std::uint64_t>(run.inlined_subroutine_uid));
        out.advance_to(encode_frame_location(out.rest(), run.cfa));
        out.advance_to(encode_frame_location(out.rest(), run.frame_pointer));
        out.advance_to(encode_frame_location(out.rest(), run.link_register));
    }
    commit(out.used());
}

void image_metadata_writer_t::close_function()
{
    check_symbol_closed();
    // Runs before the resets, because it needs the region's counters to decide whether a plain run
    // is still due.
    close_region();
    current_symbol_size_ = 0;
    cumulative_region_end_pos_in_symbol_ = 0;
    current_region_size_ = 0;
    cumulative_opcode_end_pos_in_region_ = 0;
    current_region_can_be_empty_ = false;
}

// Hands over the bytes gathered so far and goes on in the caller's buffer, so a used vector can be
// passed back to save an allocation.
std::vector<std::byte> image_metadata_writer_t::take_fragment(std::vector<std::byte> next)
{
    CORVANE_CHECK(to_memory_);
    close_function();
    std::vector<std::byte> fragment = std::exchange(output_, std::move(next));
    // The vector's size is the room available, not the bytes written, so the unused tail is cut
    // off here.
    fragment.resize(output_used_);
    output_used_ = 0;
    output_.resize(std::max(output_.capacity(), output_capacity));
    return fragment;
}

void image_metadata_writer_t::append_fragment(std::span<const std::byte> fragment)
{
    // A pending plain run has to be written before the fragment, and an uncovered symbol is
    // refused.
    close_function();
    write_bytes(fragment);
}

void image_metadata_writer_t::finish()
{
    CORVANE_CHECK(!to_memory_);
    close_function();
    // Buffered bytes reach the file only now; a full disk shows here at the latest.
    flush_output();
    stream_.flush();
    // Closing can fail as well, so the state is tested again afterwards; after a failed flush the
    // close is skipped and the same test reports it.
    if (stream_.good()) {
        stream_.close();
    }
    if (!stream_.good()) {
        write_failed();
    }
}

// Returns the space behind the encoded location, which lets write_frame_info chain three of them.
// For register_offset with register 29 and offset -16 it puts the type, 29 and -16.
std::span<std::byte> image_metadata_writer_t::encode_frame_location(std::span<std::byte> output,
                                                                    const frame_location_t& location)
{
    check_location_type(location);
    record_encoder_t out(output);
    out.put_byte(static_cast<std::uint8_t>(location.type));
    switch (location.type) {
        case frame_location_t::type_t::undefined:
        case frame_location_t::type_t::same_value:
            break;
        case frame_location_t::type_t::frame_record:
        case frame_location_t::type_t::cfa_offset:
            out.put_int(location.offset);
            break;
        case frame_location_t::type_t::register_offset:
            out.put_u32(location.reg);
            out.put_int(location.offset);
            break;
    }
    return out.rest();
}

// Gives space for one record of at most bound bytes; nothing counts as written until commit.
// Growing or flushing happens here, so a span from an earlier call must not be used afterwards.
std::span<std::byte> image_metadata_writer_t::room(std::size_t bound)
{
    if (bound > output_.size() - output_used_) {
        if (to_memory_) {
            grow(bound);
            return std::span<std::byte>(output_).subspan(output_used_, bound);
        }
        flush_output();
    }
    if (bound > output_.size()) {
        // A record with names longer than the buffer: it gets a buffer of its own.
        oversized_.resize(bound);
        return oversized_;
    }
    return std::span<std::byte>(output_).subspan(output_used_, bound);
}

void image_metadata_writer_t::commit(std::size_t used)
{
    // A non-empty oversized_ marks a record that did not fit the buffer. Room has flushed by then,
    // so writing it directly keeps the order, and clearing it sends later records back to the
    // buffer.
    if (output_used_ == 0 && !oversized_.empty()) {
        write_to_stream(std::span<const std::byte>(oversized_.data(), used));
        oversized_.clear();
        return;
    }
    output_used_ += used;
}

void image_metadata_writer_t::grow(std::size_t bound)
{
    // Doubling keeps repeated copying rare, and the second term covers a large request: size 1000
    // with 900 used and 1500 wanted gives 2400.
    output_.resize(std::max(2 * output_.size(), output_used_ + bound));
}

void image_metadata_writer_t::write_bytes(std::span<const std::byte> bytes)
{
    if (to_memory_) {
        if (bytes.size() > output_.size() - output_used_) {
            grow(bytes.size());
        }
    }
    else {
        if (bytes.size() > output_.size() - output_used_) {
            flush_output();
        }
        // Bytes that would fill the whole buffer skip the copy. Nothing is buffered at this point,
        // since any earlier bytes would have forced the flush above.
        if (bytes.size() >= output_.size()) {
            write_to_stream(bytes);
            return;
        }
    }
    std::copy(bytes.begin(), bytes.end(), output_.begin() + static_cast<std::ptrdiff_t>(output_used_));
    output_used_ += bytes.size();
}

void image_metadata_writer_t::flush_output()
{
    const std::size_t used = output_used_;
    // Reset before writing, so that a write that throws does not leave the same bytes to be
    // written again.
    output_used_ = 0;
    write_to_stream(std::span<const std::byte>(output_.data(), used));
}

void image_metadata_writer_t::write_to_stream(std::span<const std::byte> bytes)
{
    if (bytes.empty()) {
        return;
    }
    stream_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream_.good()) {
        write_failed();
    }
}

void image_metadata_writer_t::write_failed() const
{
    std::ostringstream text;
    text << file_path_ << " could not be written";
    throw codec_exception_t(codec_error_t::could_not_write_metadata, text.str());
}

}
