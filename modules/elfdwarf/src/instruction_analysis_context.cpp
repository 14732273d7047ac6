/*
 * Builds the chain of LLVM machine-code objects needed to disassemble and analyse instructions for
 * one target. Each object is built from earlier ones, so the order of creation matters, and a
 * failed step throws with the log name. Most targets get one disassembler; ARM targets may get
 * two, one for each instruction set, with primary_is_thumb telling which of them matches the given
 * features.
 */
#include "instruction_analysis_context.hpp"

#include "elfdwarf/exception.hpp"

#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/TargetParser/Triple.h>

namespace corvane::elfdwarf::detail {

namespace {

// Passes the pointer through, so that the caller's unique_ptr never takes a null from a factory
// that failed or that the target does not provide.
template <typename T>
T* created(T* object, const char* failure, const std::string& log_name)
{
    if (object == nullptr) {
        throw exception_t(failure, log_name);
    }
    return object;
}

}

void instruction_analysis_context_t::create(const std::string& triple_text,
                                            const std::string& features,
                                            const std::string& log_name)
{
    std::string error;
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple_text, error);
    if (target == nullptr) {
        throw exception_t("Failed to find target: " + error, log_name);
    }
    const llvm::Triple triple(triple_text);
    register_info.reset(created(target->createMCRegInfo(triple_text), "Could not create MCRegisterInfo", log_name));
    const llvm::MCTargetOptions options;
    asm_info.reset(created(target->createMCAsmInfo(*register_info, triple_text, options),
                           "Could not create MCAsmInfo",
                           log_name));
    instr_info.reset(created(target->createMCInstrInfo(), "Could not create MCInstrInfo", log_name));
    instr_analysis.reset(
        created(target->createMCInstrAnalysis(instr_info.get()), "Could not create MCInstrAnalysis", log_name));
    subtarget_info.reset(created(target->createMCSubtargetInfo(triple_text, "", features),
                                 "Could not create MCSubtargetInfo",
                                 log_name));
    // The context keeps the raw pointers it is given, so the objects behind them must live at
    // least as long as it does.
    mc_context = std::make_unique<llvm::MCContext>(triple, asm_info.get(), register_info.get(), subtarget_info.get());
    object_file_info.reset(created(target->createMCObjectFileInfo(*mc_context, false, false),
                                   "Could not create MCObjectFileInfo",
                                   log_name));
    // The object file info is created from the context and then registered with it, so this takes
    // a second step.
    mc_context->setObjectFileInfo(object_file_info.get());
    std::unique_ptr<const llvm::MCDisassembler> primary(created(
        target->createMCDisassembler(*subtarget_info, *mc_context), "Could not create MCDisassembler", log_name));

    if (!triple.isARM() && !triple.isThumb()) {
        disassembler = std::move(primary);
        primary_is_thumb = false;
        return;
    }
    // M-class cores run Thumb code only, so they count as Thumb even without the thumb-mode
    // feature, and need no second disassembler.
    const bool mclass = subtarget_info->checkFeatures("+mclass");
    primary_is_thumb = mclass || subtarget_info->checkFeatures("+thumb-mode");
    (primary_is_thumb ? thumb_disassembler : disassembler) = std::move(primary);
    if (mclass) {
        return;
    }
    // The mode is appended last so that it overrides an earlier setting: "+v7" becomes
    // "+v7,+thumb-mode", and empty features give "+thumb-mode" without a leading comma.
    const std::string second_features =
        (features.empty() ? std::string() : features + ",") + (primary_is_thumb ? "-thumb-mode" : "+thumb-mode");
    // Kept as a member because the second disassembler refers to it for as long as it is used.
    second_subtarget_info.reset(created(target->createMCSubtargetInfo(triple_text, "", second_features),
                                        "Could not create MCSubtargetInfo",
                                        log_name));
    std::unique_ptr<const llvm::MCDisassembler> second(
        created(target->createMCDisassembler(*second_subtarget_info, *mc_context),
                "Could not create MCDisassembler",
                log_name));
    (primary_is_thumb ? disassembler : thumb_disassembler) = std::move(second);
}

}
