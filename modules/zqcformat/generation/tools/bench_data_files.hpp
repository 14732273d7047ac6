#pragma once

#include "test_support/capture/frame.hpp"
#include "test_support/capture_writer.hpp"

#include <boost/filesystem/fstream.hpp>

#include <cstdint>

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

}
