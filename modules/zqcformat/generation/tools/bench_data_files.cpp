/*
 * Writes length-prefixed frames into numbered files and cuts a growing channel into fixed-size
 * frames on the way. The channel must be closed before the data files, since a frame written after
 * their close opens another file.
 */
#include "bench_data_files.hpp"

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/external_frame_builder.hpp"

#include <ios>

namespace corvane::tools {

namespace {

constexpr std::uint64_t file_limit = 256ULL << 20;

}

void bench_data_files_t::frame(const test::frame_t& frame)
{
    // The 4 is the length prefix. Testing before writing keeps a frame whole within one file.
    if (!out_.is_open() || written_in_file_ + frame.payload.size() + 4 > file_limit) {
        open_next();
    }
    test::byte_writer_t length;
    length.u32_le(static_cast<std::uint32_t>(frame.payload.size()));
    out_.write(length.data().data(), 4);
    out_.write(frame.payload.data(), static_cast<std::streamsize>(frame.payload.size()));
    if (!out_) {
        throw std::ios_base::failure("could not write the benchmark capture");
    }
    written_in_file_ += frame.payload.size() + 4;
}

void bench_data_files_t::close()
{
    out_.close();
    if (!out_) {
        throw std::ios_base::failure("could not write the benchmark capture");
    }
}

void bench_data_files_t::open_next()
{
    if (out_.is_open()) {
        close();
    }
    out_.open(capture_.data_file_path(next_index_++), std::ios::binary | std::ios::trunc);
    written_in_file_ = 0;
}

void bench_channel_frames_t::append(const std::string& bytes)
{
    pending_ += bytes;
    // Leaves out the first line, which the constructor put straight into pending_.
    written_ += bytes.size();
    std::size_t start = 0;
    // With 150,000 bytes pending, two frames go out and 18,928 bytes wait for the next call.
    for (; pending_.size() - start >= frame_size; start += frame_size) {
        files_.frame(test::external_frame_builder_t().data(fd_, pending_.substr(start, frame_size)).frame());
    }
    pending_.erase(0, start);
}

void bench_channel_frames_t::close()
{
    if (!pending_.empty()) {
        files_.frame(test::external_frame_builder_t().data(fd_, pending_).frame());
    }
    pending_.clear();
}

}
