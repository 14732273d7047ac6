#pragma once

#include "core/executor_interface.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvane::elfdwarf {

/// Workers of an executor that nothing uses at the moment, lent to the extraction of a large
/// image so that its functions are analysed on several threads. It only counts: whoever takes a
/// worker submits its own task to the executor and gives the worker back when that task ends.
class spare_workers_t {
public:
    spare_workers_t(executor_interface_t& executor, std::size_t count) noexcept : executor_(executor), count_(count) {}

    spare_workers_t(const spare_workers_t&) = delete;
    spare_workers_t& operator=(const spare_workers_t&) = delete;

    executor_interface_t& executor() const noexcept { return executor_; }

    /// Takes one worker; false when none is spare.
    bool try_take() noexcept
    {
        std::size_t count = count_.load();
        while (count != 0 && !count_.compare_exchange_weak(count, count - 1)) {
        }
        return count != 0;
    }

    /// Gives back a taken worker, or adds one that has become idle; kept instead while a worker
    /// is owed (reclaim).
    void give_back() noexcept
    {
        std::size_t owed = owed_.load();
        while (owed != 0) {
            if (owed_.compare_exchange_weak(owed, owed - 1)) {
                return;
            }
        }
        count_.fetch_add(1);
    }

    /// Takes back a worker that its owner lent while it waited and needs again: when none is
    /// spare, someone runs on it still, and the next worker given back is kept for it, so that
    /// the count goes on saying how many workers are idle.
    void reclaim() noexcept
    {
        if (!try_take()) {
            owed_.fetch_add(1);
        }
    }

private:
    executor_interface_t& executor_;
    std::atomic<std::size_t> count_;
    std::atomic<std::size_t> owed_{0};
};

/// How an extraction may share out the functions of an image.
struct function_sharing_t {
    /// Null: every function is analysed on the calling thread.
    spare_workers_t* spare = nullptr;
    /// Smaller images are analysed on the calling thread alone.
    std::uint64_t min_image_bytes = std::uint64_t {4} << 20;
    /// Code bytes of the functions handed out at once.
    std::uint64_t chunk_code_bytes = std::uint64_t {64} << 10;
    /// Code bytes of the functions whose DWARF answers one thread reads at once (through contexts
    /// of its own), and .debug_info bytes of the units whose line tables it reads at once; 0
    /// chooses by the image's size and the number of threads.
    std::uint64_t stretch_bytes = 0;
};

}
