#pragma once

#include "test_support/capture/frame.hpp"
#include "test_support/capture_writer.hpp"

#include <boost/filesystem/fstream.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::tools {

/// Streams the frames of a benchmark capture into its numbered data files, each at most 256 MiB,
/// so that a capture of any size is written without holding it.
class bench_data_files_t {
public:
    explicit bench_data_files_t(const test::capture_writer_t& capture) : capture_(capture) {}

    void frame(const test::frame_t& frame);
    void close();

private:
    void open_next();

    const test::capture_writer_t& capture_;
    boost::filesystem::ofstream out_;
    std::uint32_t next_index_ = 0;
    std::uint64_t written_in_file_ = 0;
};

/// One external channel of a benchmark capture as its bytes grow, handed to the data files in
/// external frames of `frame_size` bytes.
class bench_channel_frames_t {
public:
    static constexpr std::size_t frame_size = 64 * 1024;

    /// `stream_start` is the channel's first line with its "\n".
    bench_channel_frames_t(bench_data_files_t& files, std::int32_t fd, std::string stream_start)
        : files_(files), fd_(fd), pending_(std::move(stream_start))
    {
    }

    void append(const std::string& bytes);
    /// Writes what is left as a last, shorter frame.
    void close();

    /// The channel's bytes after its first line.
    std::uint64_t written() const noexcept { return written_; }

private:
    bench_data_files_t& files_;
    std::int32_t fd_;
    std::string pending_;
    std::uint64_t written_ = 0;
};

}
