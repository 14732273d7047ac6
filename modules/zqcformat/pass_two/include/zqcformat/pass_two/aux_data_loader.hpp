#pragma once

#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/pass_one/frame_index.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Finds the bytes of a CPU's AUX ranges in the mapped data files, in place, through the SPE
/// pieces that pass one indexed for the machine. Each CPU's ranges are asked for in stream order.
class aux_data_loader_t {
public:
    using pieces_t = std::map<std::int32_t, std::vector<state::spe_aux_piece_t>>;

    /// Both outlive the loader.
    aux_data_loader_t(capture::data_mapping_set_t& data_files, const pieces_t& pieces) noexcept
        : data_files_(data_files), pieces_(pieces)
    {
    }

    /// One span per piece that the range [offset, offset + length) touches, in order; bytes that
    /// were not captured end the list early (a range before the first piece gives none). An offset
    /// below the CPU's previous one is an assertion failure.
    std::vector<std::span<const std::byte>> load(std::uint32_t cpu, std::uint64_t offset, std::uint64_t length);

private:
    struct cpu_state_t {
        std::size_t next_piece = 0;
        std::uint64_t last_offset = 0;
    };

    capture::data_mapping_set_t& data_files_;
    const pieces_t& pieces_;
    std::unordered_map<std::uint32_t, cpu_state_t> cpus_;
};

}
