/*
 * Registers LLVM's target info, machine-code descriptions and disassemblers for AArch64, ARM and
 * X86, which LLVM needs before it can create a disassembler for them.
 */
#include "elfdwarf/register_llvm_targets.hpp"

#include <llvm-c/Target.h>

namespace corvane::elfdwarf {

void register_llvm_targets()
{
    LLVMInitializeAArch64TargetInfo();
    LLVMInitializeAArch64TargetMC();
    LLVMInitializeAArch64Disassembler();
    LLVMInitializeARMTargetInfo();
    LLVMInitializeARMTargetMC();
    LLVMInitializeARMDisassembler();
    LLVMInitializeX86TargetInfo();
    LLVMInitializeX86TargetMC();
    LLVMInitializeX86Disassembler();
}

}
