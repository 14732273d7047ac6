#include "bench_data_files.hpp"

#include "test_support/capture/byte_writer.hpp"

#include <ios>

namespace corvane::tools {

namespace {

constexpr std::uint64_t file_limit = 256ULL << 20;

}

void bench_data_files_t::frame(const test::frame_t& frame)
{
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

}
