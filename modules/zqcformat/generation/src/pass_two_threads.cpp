#include "zqcformat/generation/pass_two_threads.hpp"

namespace corvane::zqcformat::capture {
namespace {

/// Block counter values per perf record from which the second thread pays for itself.
constexpr std::uint64_t values_per_record = 2;

}

bool runs_consumer_thread(pass_two_threads_t threads, std::uint64_t block_counter_values, std::uint64_t perf_records,
                          unsigned hardware_threads) noexcept
{
    if (threads == pass_two_threads_t::one || hardware_threads <= 1) {
        return false;
    }
    if (threads == pass_two_threads_t::two) {
        return true;
    }
    // Divided rather than multiplied, so that no count overflows.
    return block_counter_values != 0 && block_counter_values / values_per_record >= perf_records;
}

}
