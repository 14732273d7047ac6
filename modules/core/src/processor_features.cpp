/*
 * Tells which instruction sets the running processor has, asking once and keeping the answer;
 * builds for other processors or compilers answer false.
 */
#include "core/processor_features.hpp"

namespace corvane {

bool processor_has_bmi2() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        // Needed in case the first call comes before the program's constructors have run.
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    }();
    return has;
#else
    return false;
#endif
}

bool processor_has_avx2_bmi2() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        __builtin_cpu_init();
        return processor_has_bmi2() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return has;
#else
    return false;
#endif
}

}
