#pragma once

#include "image_metadata/frame_location.hpp"
#include "image_metadata/image_metadata_header.hpp"
#include "image_metadata/image_symbol.hpp"
#include "image_metadata/instruction_family.hpp"
#include "image_metadata/opcode_run.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <fstream>
#include <span>
#include <vector>

namespace corvane::analysis::images {

/// Writes functions.bin. Feed it in this order: for each function write_symbol, then for each of
/// its regions write_region followed by that region's runs (write_opcode_properties) in position
/// order; then finish once. Feeding it out of order throws assertion_failure_t. A failed write to
/// the stream throws codec_exception_t (could not write metadata) naming the file, so a full disk
/// never leaves a cut file that passes as complete.
class image_metadata_writer_t {
public:
    /// Takes over stream (opened in binary mode on file_path, which only names it in errors) and
    /// writes the format version and the header. With no_opcode_properties set, runs are never
    /// written and every region is closed by one plain run.
    image_metadata_writer_t(std::ofstream stream,
                            boost::filesystem::path file_path,
                            const image_metadata_header_t& header,
                            bool no_opcode_properties);

    /// A writer of whole functions into memory, without version and header: its records are
    /// taken by take_fragment and reach a file through append_fragment of a file's writer, so
    /// that functions can be encoded on several threads and written in their order.
    explicit image_metadata_writer_t(bool no_opcode_properties);

    image_metadata_writer_t(const image_metadata_writer_t&) = delete;
    image_metadata_writer_t& operator=(const image_metadata_writer_t&) = delete;

    /// Closes the previous function and writes this one's record and code bytes, which must
    /// number exactly symbol.size.
    void write_symbol(const image_symbol_t& symbol, std::span<const std::byte> bytes);

    /// Closes the previous region and starts one of size bytes. A data region is closed at once;
    /// a none region that receives no runs is closed by one plain run.
    void write_region(instruction_family_t family, symbol_pos_t size);

    /// Writes the run of one span of the current region; properties.pos must be where the runs
    /// so far end. A size of 0 writes nothing.
    void write_opcode_properties(const opcode_properties_t& properties);

    /// Encodes and writes one run.
    void write_frame_info(const opcode_run_t& run);

    /// Closes the last region and function and flushes the file; the file is complete only
    /// after this returned.
    void finish();

    /// Of a writer into memory: closes the last region and function and hands over the bytes
    /// written since the last call, which are exactly what a file's writer fed the same calls
    /// would have written for these functions. It goes on writing into next (a buffer handed
    /// over before, say, so that its memory is used again).
    std::vector<std::byte> take_fragment(std::vector<std::byte> next = {});

    /// Closes the previous function and writes the bytes of a fragment (whole functions).
    void append_fragment(std::span<const std::byte> fragment);

    /// Encodes location into the front of output; returns the rest.
    static std::span<std::byte> encode_frame_location(std::span<std::byte> output, const frame_location_t& location);

private:
    void close_region();
    /// Closes the last region and checks the function is complete, ready for another one.
    void close_function();
    void check_symbol_closed() const;
    /// Room for a record of at most bound bytes at the end of the buffered output.
    std::span<std::byte> room(std::size_t bound);
    /// Keeps the first used bytes of the room last given.
    void commit(std::size_t used);
    void write_bytes(std::span<const std::byte> bytes);
    /// Of a writer into memory: room for bound more bytes.
    void grow(std::size_t bound);
    void flush_output();
    void write_to_stream(std::span<const std::byte> bytes);
    [[noreturn]] void write_failed() const;

    std::ofstream stream_;
    boost::filesystem::path file_path_;
    /// Records are encoded straight into this buffer and reach the stream in large writes,
    /// instead of one stream call per record.
    static constexpr std::size_t output_capacity = std::size_t {256} << 10;
    std::vector<std::byte> output_;
    std::size_t output_used_ = 0;
    std::vector<std::byte> oversized_;
    /// Set for a writer into memory: its buffer grows instead of reaching a stream.
    bool to_memory_ = false;
    symbol_pos_t current_symbol_size_ = 0;
    symbol_pos_t cumulative_region_end_pos_in_symbol_ = 0;
    symbol_pos_t current_region_size_ = 0;
    symbol_pos_t cumulative_opcode_end_pos_in_region_ = 0;
    bool current_region_can_be_empty_ = false;
    bool no_opcode_properties_;
};

}
