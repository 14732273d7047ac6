/*
 * Takes eight triples through LLVM's chain of objects, from target lookup to disassembler, and
 * decodes one no-op instruction with each. The chain needs the registration to have run first, and
 * each object is built from the ones before it.
 */
#include "elfdwarf/register_llvm_targets.hpp"

#include <gtest/gtest.h>
#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::elfdwarf {
namespace {

TEST(register_llvm_targets, lets_every_image_architecture_be_disassembled)
{
    // LLVM's registry holds no targets until they are registered, and lookupTarget would then
    // return null.
    register_llvm_targets();
    struct case_t {
        const char* triple;
        std::vector<std::uint8_t> nop;
    };
    // Each big-endian row holds the bytes of the row above in reverse, so both byte orders of an
    // instruction set are decoded: 1f 20 03 d5 becomes d5 03 20 1f.
    const std::vector<case_t> cases = {
        {"aarch64-unknown-linux-gnu", {0x1f, 0x20, 0x03, 0xd5}},
        {"aarch64_be-unknown-linux-gnu", {0xd5, 0x03, 0x20, 0x1f}},
        {"armv7-unknown-linux-gnueabi", {0x00, 0xf0, 0x20, 0xe3}},
        {"armebv7-unknown-linux-gnueabi", {0xe3, 0x20, 0xf0, 0x00}},
        {"thumbv7-unknown-linux-gnueabi", {0x00, 0xbf}},
        {"thumbebv7-unknown-linux-gnueabi", {0xbf, 0x00}},
        {"i686-unknown-linux-gnu", {0x90}},
        {"x86_64-unknown-linux-gnu", {0x90}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.triple);
        std::string error;
        const llvm::Target* target = llvm::TargetRegistry::lookupTarget(c.triple, error);
        // Fatal, as are the null checks below, because the next step dereferences the pointer.
        ASSERT_NE(target, nullptr) << error;

        const llvm::Triple triple(c.triple);
        // The create functions hand over ownership. The context and the disassembler refer to the
        // objects declared before them, and leaving the loop body destroys them in reverse order,
        // users first.
        const std::unique_ptr<llvm::MCRegisterInfo> registers(target->createMCRegInfo(c.triple));
        ASSERT_NE(registers, nullptr);
        const llvm::MCTargetOptions target_options;
        const std::unique_ptr<llvm::MCAsmInfo> asm_info(target->createMCAsmInfo(*registers, c.triple, target_options));
        ASSERT_NE(asm_info, nullptr);
        const std::unique_ptr<llvm::MCSubtargetInfo> subtarget(target->createMCSubtargetInfo(c.triple, "", ""));
        ASSERT_NE(subtarget, nullptr);
        llvm::MCContext context(triple, asm_info.get(), registers.get(), subtarget.get());
        const std::unique_ptr<llvm::MCDisassembler> disassembler(target->createMCDisassembler(*subtarget, context));
        ASSERT_NE(disassembler, nullptr);

        llvm::MCInst instruction;
        std::uint64_t size = 0;
        // Decodes at address 0 and discards any comment text; a SoftFail result would not pass
        // either.
        EXPECT_EQ(disassembler->getInstruction(instruction, size, c.nop, 0, llvm::nulls()),
                  llvm::MCDisassembler::Success);
        // The decoder must consume the whole encoding, such as 2 bytes for Thumb and 4 for A32.
        EXPECT_EQ(size, c.nop.size());
    }
}

}
}
