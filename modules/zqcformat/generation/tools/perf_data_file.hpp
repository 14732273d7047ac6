#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::tools {

/// One event of a perf.data file: its perf_event_attr bytes (as long as its size field says)
/// and the sample ids the recording gave it.
struct perf_file_attr_t {
    std::string bytes;
    std::vector<std::uint64_t> ids;

    std::uint64_t sample_type() const;
    std::uint64_t flag_bits() const;
};

/// One kernel record of the data section: its 64-bit words, the header first.
struct perf_file_record_t {
    std::vector<std::uint64_t> words;

    std::uint32_t type() const noexcept { return static_cast<std::uint32_t>(words.front()); }
};

/// What the converter takes from a perf.data file.
struct perf_data_file_t {
    std::vector<perf_file_attr_t> attrs;
    /// The kernel's records (types below 64), in file order.
    std::vector<perf_file_record_t> records;
    /// Records of the perf tool's own types (64 and above) that were left out.
    std::uint64_t dropped_records = 0;
    /// The recording's command line, when the file has it.
    std::vector<std::string> cmdline;
};

/// Reads a perf.data file written by `perf record` to a file (not a pipe). Throws
/// std::runtime_error for anything that is not such a file, for compressed records and for a
/// section or record that runs past its end.
perf_data_file_t read_perf_data_file(const boost::filesystem::path& file);

}
