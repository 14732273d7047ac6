#pragma once

namespace corvane {

/// Whether the processor runs the BMI1 and BMI2 instructions (pext, bzhi, blsmsk), checked once.
/// Decoders with a copy compiled for them choose it by this; false on other architectures.
bool processor_has_bmi2() noexcept;

}
