#pragma once

#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInstrAnalysis.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCObjectFileInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>

#include <memory>
#include <string>

namespace corvane::elfdwarf::detail {

/// The LLVM MC objects that disassembly and instruction analysis of one image need. AArch32
/// A-profile images get an A32 and a T32 disassembler side by side. Members are released in
/// reverse order.
struct instruction_analysis_context_t {
    /// Fills the context for the triple and feature string; throws exception_t with the log name
    /// as context when the target is unknown or an object cannot be created.
    void create(const std::string& triple, const std::string& features, const std::string& log_name);

    /// The primary subtarget's disassembler (T32 when the primary is Thumb); may be null.
    const llvm::MCDisassembler* primary_disassembler() const noexcept
    {
        return primary_is_thumb ? thumb_disassembler.get() : disassembler.get();
    }

    std::unique_ptr<const llvm::MCRegisterInfo> register_info;
    std::unique_ptr<const llvm::MCAsmInfo> asm_info;
    std::unique_ptr<const llvm::MCSubtargetInfo> subtarget_info;
    std::unique_ptr<const llvm::MCSubtargetInfo> second_subtarget_info;
    std::unique_ptr<llvm::MCContext> mc_context;
    std::unique_ptr<llvm::MCObjectFileInfo> object_file_info;
    std::unique_ptr<const llvm::MCDisassembler> disassembler;
    std::unique_ptr<const llvm::MCDisassembler> thumb_disassembler;
    std::unique_ptr<const llvm::MCInstrInfo> instr_info;
    std::unique_ptr<const llvm::MCInstrAnalysis> instr_analysis;
    bool primary_is_thumb = false;
};

}
