#pragma once

namespace corvane {

/// Whether the processor runs the BMI1 and BMI2 instructions (pext, bzhi, blsmsk), checked once.
/// Decoders with a copy compiled for them choose it by this; false on other architectures.
bool processor_has_bmi2() noexcept;

/// Whether the processor also runs AVX2 and popcnt besides BMI1 and BMI2, checked once: the
/// 32-byte decoders and encoders are chosen by this; false on other architectures.
bool processor_has_avx2_bmi2() noexcept;

}
