#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Emptied call-chain buffers on their way back from the consumer of pass two's queue to the
/// perf decoder. A backtrace that the queue takes over as it is carries its chain's buffer away,
/// so without this the decoder allocates a chain per sample and the queue frees it once handed
/// on; the consumer gives the buffer back here instead and the next sample's decode reuses it.
/// At most max_kept buffers of at most largest_kept words each are kept, so what a burst of
/// handed-on samples brings back beyond that is freed as before and the memory stays flat.
/// Not thread-safe: one belongs to one machine's pass two.
class call_chain_buffers_t {
public:
    /// As many as the queue keeps backtraces unpacked: past that it packs them and their buffers
    /// stay with the decoder, so a flush never brings back more.
    static constexpr std::size_t max_kept = 4096;
    /// Room for the deepest chain perf records by default; a longer one is freed as before.
    static constexpr std::size_t largest_kept = 256;

    call_chain_buffers_t();

    call_chain_buffers_t(const call_chain_buffers_t&) = delete;
    call_chain_buffers_t& operator=(const call_chain_buffers_t&) = delete;

    /// Keeps chain's buffer, emptied, and leaves chain without one; leaves chain as it is when
    /// it has no room, room above largest_kept, or max_kept buffers are kept already.
    void give_back(std::vector<std::uint64_t>& chain) noexcept;

    /// Gives chain the buffer given back last, when chain has no room of its own and one is kept.
    void take(std::vector<std::uint64_t>& chain) noexcept;

    [[nodiscard]] std::size_t kept() const noexcept { return kept_.size(); }

private:
    std::vector<std::vector<std::uint64_t>> kept_;
};

}
