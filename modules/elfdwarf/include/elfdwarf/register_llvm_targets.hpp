#pragma once

namespace corvane::elfdwarf {

/// Registers the AArch64, AArch32 (A32 and Thumb, both byte orders) and X86 targets with LLVM:
/// target information, MC layer and disassembler, for image analysis to look up.
void register_llvm_targets();

}
