/*
 * Turns call-frame entries into fde_t records with a function's address, size, largest frame size
 * and unwind rows. extract_fdes walks entries LLVM has parsed: cfi_interpreter_t runs their
 * programs, and llvm_rows_t takes over when it gives up or the caller asks for the unwind table.
 * extract_fdes_directly works from section bytes, keeps only the frame size and a replay
 * description, and returns false where the other route would turn to LLVM. rows_of later runs such
 * a description again to produce the rows. Both row builders must convert rules alike, or one
 * program would give different rows depending on the route.
 */
#include "fde.hpp"
#include "frame_section_reader.hpp"

#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugFrame.h>
#include <llvm/Support/Casting.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <iterator>
#include <optional>

#include <cstdlib>

namespace corvane::elfdwarf::detail {

using analysis::images::frame_location_t;
using analysis::images::image_architecture_t;
using llvm::dwarf::UnwindLocation;

namespace {

// These are DWARF register numbers, which can differ from the architecture's own encoding: on
// x86_64 rbp is 6 and the return address is column 16. link_register_slot is the distance in bytes
// from the saved frame pointer to the saved return address when the two lie side by side.
struct registers_t {
    std::uint32_t frame_pointer;
    std::uint32_t link_register;
    std::int64_t link_register_slot;
};

// An architecture without a value here still gets frame sizes, but no rows are produced for it.
std::optional<registers_t> registers_of(image_architecture_t architecture)
{
    switch (architecture) {
    case image_architecture_t::aarch32:
        return registers_t {11, 14, 4};
    case image_architecture_t::aarch64:
        return registers_t {29, 30, 8};
    case image_architecture_t::x86_64:
        return registers_t {6, 16, 8};
    default:
        return std::nullopt;
    }
}

frame_location_t location(frame_location_t::type_t type, std::int64_t offset, std::uint32_t reg = 0)
{
    frame_location_t result;
    result.type = type;
    result.offset = offset;
    result.reg = reg;
    return result;
}

// Only the magnitude counts, so offsets of -16 and 16 both give 16. A CFA without an offset, such
// as an expression, gives 0 and so cannot raise a maximum.
std::uint32_t stack_frame_size_of(bool has_offset, std::int64_t offset)
{
    return static_cast<std::uint32_t>(has_offset ? std::llabs(offset) : 0);
}

/// The rows of an FDE as LLVM's unwind table gives them, for what the interpreter below leaves
/// to it: it names the errors, and it takes the rare programs the interpreter does not model.
class llvm_rows_t {
public:
    llvm_rows_t(const registers_t* registers, image_architecture_t architecture)
        : registers_(registers), architecture_(architecture)
    {
    }

    // Expects result.address to be set already, since row offsets are counted from it. An error
    // from LLVM leaves as an exception_t before any row has been added.
    void append(const llvm::dwarf::FDE& fde, const std::string& context, fde_t& result) const
    {
        auto unwind = llvm::dwarf::UnwindTable::create(&fde);
        if (!unwind) {
            throw exception_t(llvm::toString(unwind.takeError()), context);
        }
        for (const llvm::dwarf::UnwindRow& row : *unwind) {
            // Without an address there is nothing to count the row's offset from.
            if (!row.hasAddress()) {
                continue;
            }
            const UnwindLocation& cfa = row.getCFAValue();
            const bool has_offset =
                cfa.getLocation() == UnwindLocation::RegPlusOffset || cfa.getLocation() == UnwindLocation::CFAPlusOffset;
            // The size is raised before the registers_ test, so that architectures without a
            // register table get one too.
            result.stack_frame_size = std::max(result.stack_frame_size, stack_frame_size_of(has_offset, cfa.getOffset()));
            if (registers_ == nullptr) {
                continue;
            }
            fde_row_t converted;
            converted.offset = row.getAddress() - result.address;
            // A row can only express the CFA as a register plus an offset. Expressions, and
            // register rules with a dereference or an address space, are therefore recorded as
            // undefined.
            converted.cfa = is_plain_register_rule(cfa)
                ? location(frame_location_t::type_t::register_offset, cfa.getOffset(), cfa.getRegister())
                : location(frame_location_t::type_t::undefined, 0);
            converted.frame_pointer = register_location(row, registers_->frame_pointer, 0);
            std::int64_t slot = registers_->link_register_slot;
            // On x86_64 the return address lies just below the CFA. With rbp saved and CFA =
            // rbp+16 it is at -8, which is 8 - 16; with rbp not saved and CFA = rsp+8 it is again
            // at -8, which is now 0 - 8. The slot has to follow the frame pointer's rule for both
            // to be recognised as a frame record.
            if (architecture_ == image_architecture_t::x86_64 && !has_saved_rule(row, registers_->frame_pointer)) {
                slot = 0;
            }
            converted.link_register = register_location(row, registers_->link_register, slot);
            result.rows.push_back(converted);
        }
    }

private:
    // Comparing with a freshly made plain rule also rejects a dereferenced one and one with an
    // address space, neither of which getLocation() tells apart.
    static bool is_plain_register_rule(const UnwindLocation& rule)
    {
        return rule.getLocation() == UnwindLocation::RegPlusOffset
            && rule == UnwindLocation::createIsRegisterPlusOffset(rule.getRegister(), rule.getOffset());
    }

    static frame_location_t register_location(const llvm::dwarf::UnwindRow& row, std::uint32_t reg, std::int64_t slot)
    {
        using type_t = frame_location_t::type_t;
        const UnwindLocation& cfa = row.getCFAValue();
        const std::optional<UnwindLocation> rule = row.getRegisterLocations().getRegisterLocation(reg);
        // A register without a rule is taken to be untouched by the function, just like one
        // explicitly marked as the same.
        if (!rule) {
            return location(type_t::same_value, 0);
        }
        const std::int64_t o = rule->getOffset();
        switch (rule->getLocation()) {
        case UnwindLocation::Unspecified:
        case UnwindLocation::Same:
            return location(type_t::same_value, 0);
        case UnwindLocation::CFAPlusOffset:
            // CFAPlusOffset has two meanings: the value is saved in memory at CFA+o, or the value
            // is CFA+o itself. Equality with the dereferencing form picks out the first.
            if (*rule == UnwindLocation::createAtCFAPlusOffset(rule->getOffset())) {
                // On AArch64 with CFA = x29+16, x29 saved at -16 matches 0 - 16 and x30 saved at
                // -8 matches 8 - 16, so both become frame_record. Any other offset stays an
                // explicit cfa_offset.
                return location(o == slot - cfa.getOffset() ? type_t::frame_record : type_t::cfa_offset, o);
            }
            // The value is CFA+o, so it is expressed through the CFA's own register: with CFA =
            // r7+16 and o = -8 it is r7+8. This works only when the CFA is itself a plain register
            // rule.
            if (is_plain_register_rule(cfa)) {
                return location(type_t::register_offset, o + cfa.getOffset(), cfa.getRegister());
            }
            return location(type_t::undefined, 0);
        case UnwindLocation::RegPlusOffset:
            if (is_plain_register_rule(*rule)) {
                return location(type_t::register_offset, o, rule->getRegister());
            }
            return location(type_t::undefined, 0);
        case UnwindLocation::Undefined:
        case UnwindLocation::DWARFExpr:
        case UnwindLocation::Constant:
            return location(type_t::undefined, 0);
        }
        CORVANE_FAIL("Unexpected llvm::dwarf::UnwindLocation::Location");
    }

    // Unspecified and Same both count as not saved. cfi_interpreter_t::emit() makes the same test
    // on its none and same kinds, and the two have to agree.
    static bool has_saved_rule(const llvm::dwarf::UnwindRow& row, std::uint32_t reg)
    {
        const std::optional<UnwindLocation> rule = row.getRegisterLocations().getRegisterLocation(reg);
        return rule && rule->getLocation() != UnwindLocation::Unspecified && rule->getLocation() != UnwindLocation::Same;
    }

    const registers_t* registers_;
    image_architecture_t architecture_;
};

/// Runs the CIE's and the FDE's call-frame programs keeping only what the image metadata records:
/// the CFA and the rules of the frame pointer and the link register (and, on AArch64, of the
/// return-address state that DW_CFA_AARCH64_negate_ra_state toggles), in a state of fixed size,
/// so that no row costs an allocation. Rows are those of LLVM's unwind table for the same
/// programs. Whatever it does not model (an error, a register number beyond its set, an address
/// space, a vendor opcode) it reports as unsupported, and the caller asks LLVM instead.
class cfi_interpreter_t {
public:
    cfi_interpreter_t(const registers_t* registers, image_architecture_t architecture)
        : registers_(registers), architecture_(architecture)
    {
        if (registers != nullptr) {
            tracked_[frame_pointer] = registers->frame_pointer;
            tracked_[link_register] = registers->link_register;
        }
        if (architecture == image_architecture_t::aarch64) {
            tracked_[return_address_state] = aarch64_ra_state;
        }
    }

    /// Appends the rows of the FDE to result; false when the programs hold something it leaves
    /// to LLVM (result is then unchanged).
    bool append(const llvm::dwarf::FDE& fde, fde_t& result)
    {
        const llvm::dwarf::CIE* cie = fde.getLinkedCIE();
        if (cie == nullptr) {
            return false;
        }
        // Two empty programs describe no state at all, so there is no row to add and no reason to
        // ask LLVM.
        if (cie->cfis().empty() && fde.cfis().empty()) {
            return true;
        }
        return append_rows(fde.getInitialLocation(), llvm_program_t {cie->cfis()}, llvm_program_t {fde.cfis()}, result);
    }

    /// Runs the programs of an FDE read straight from the section's bytes, whose programs decode
    /// whole: rows() then holds its rows, and stack_frame_size has grown to theirs. False when
    /// the programs hold something it leaves to LLVM.
    bool replay(const frame_description_t& fde, llvm::Triple::ArchType arch, std::uint32_t& stack_frame_size)
    {
        // Cleared ahead of the early return, so that an FDE with empty programs does not show the
        // rows of the one before it.
        rows_.clear();
        if (fde.cie_program.bytes.empty() && fde.program.bytes.empty()) {
            return true;
        }
        // The initial location is passed as the base as well, which makes row offsets count from
        // the start of the function.
        return run_programs(fde.initial_location, fde.initial_location, byte_program_t {fde.cie_program, arch},
                            byte_program_t {fde.program, arch}, stack_frame_size);
    }

    // The vector is reused by the next append() or replay(), so copy what has to last. After a
    // failed run it may hold only part of the rows.
    const std::vector<fde_row_t>& rows() const noexcept { return rows_; }

private:
    // These indexes are shared by tracked_ and state_t::rules: rules[i] holds the rule of the
    // register whose number is tracked_[i].
    static constexpr std::size_t frame_pointer = 0;
    static constexpr std::size_t link_register = 1;
    static constexpr std::size_t return_address_state = 2;
    static constexpr std::uint32_t aarch64_ra_state = 34;
    /// Register numbers below this are modelled; none of the tracked ones is above.
    static constexpr std::uint32_t modelled_registers = 256;
    // This is the first number set_rule() and restore_rule() refuse, so a slot of tracked_ left at
    // this value matches no register.
    static constexpr std::uint32_t untracked = modelled_registers;

    // none means that no rule is in force, while same was stated by an instruction; a row shows
    // both as same_value. at_cfa is a value saved in memory at CFA+offset, is_cfa a value equal to
    // CFA+offset.
    enum class rule_kind_t : std::uint8_t { none, undefined, same, at_cfa, is_cfa, in_register, expression, constant };
    struct rule_t {
        rule_kind_t kind = rule_kind_t::none;
        std::uint32_t reg = 0;
        /// The offset of at_cfa and is_cfa, the value of constant.
        std::int32_t offset = 0;
    };
    enum class cfa_kind_t : std::uint8_t { unspecified, register_offset, expression };
    struct cfa_t {
        cfa_kind_t kind = cfa_kind_t::unspecified;
        std::uint32_t reg = 0;
        std::int32_t offset = 0;
    };
    // Holds all that DW_CFA_remember_state has to save. Rules are kept for three registers, but
    // has_rule notes every modelled register, because a rule on an untracked one still calls for a
    // closing row in run_programs().
    struct state_t {
        cfa_t cfa;
        std::array<rule_t, 3> rules;
        std::bitset<modelled_registers> has_rule;
    };

    // Number 300 is refused, which fails the whole run. On AArch64 an untracked number such as 19
    // sets its bit in has_rule and leaves the rules alone.
    bool set_rule(std::uint64_t number, rule_t rule)
    {
        const auto reg = static_cast<std::uint32_t>(number);
        if (reg >= modelled_registers) {
            return false;
        }
        state_.has_rule.set(reg);
        for (std::size_t i = 0; i < tracked_.size(); ++i) {
            if (tracked_[i] == reg) {
                state_.rules[i] = rule;
            }
        }
        return true;
    }

    bool restore_rule(std::uint64_t number)
    {
        const auto reg = static_cast<std::uint32_t>(number);
        if (reg >= modelled_registers) {
            return false;
        }
        // Goes back to what the CIE's program established. If that set no rule, the bit is cleared
        // and a tracked rule returns to none, as though the FDE had never touched the register.
        state_.has_rule[reg] = initial_.has_rule[reg];
        for (std::size_t i = 0; i < tracked_.size(); ++i) {
            if (tracked_[i] == reg) {
                state_.rules[i] = initial_.rules[i];
            }
        }
        return true;
    }

    // Records the state in force from address_ onwards, so it has to run before address_ moves and
    // before the instructions of the next range change the state.
    void emit()
    {
        const cfa_t& cfa = state_.cfa;
        frame_size_ = std::max(frame_size_, stack_frame_size_of(cfa.kind == cfa_kind_t::register_offset, cfa.offset));
        if (registers_ == nullptr) {
            return;
        }
        fde_row_t row;
        row.offset = address_ - base_;
        row.cfa = cfa.kind == cfa_kind_t::register_offset
            ? location(frame_location_t::type_t::register_offset, cfa.offset, cfa.reg)
            : location(frame_location_t::type_t::undefined, 0);
        row.frame_pointer = register_location(state_.rules[frame_pointer], 0);
        std::int64_t slot = registers_->link_register_slot;
        const rule_kind_t fp = state_.rules[frame_pointer].kind;
        // Makes the same choice as llvm_rows_t::append(): while rbp is not saved, the return
        // address is expected at 0 - cfa.offset.
        if (architecture_ == image_architecture_t::x86_64 && (fp == rule_kind_t::none || fp == rule_kind_t::same)) {
            slot = 0;
        }
        row.link_register = register_location(state_.rules[link_register], slot);
        rows_.push_back(row);
    }

    // Reads the current CFA from state_, so the result is right only for the row being emitted. An
    // is_cfa rule of -16 under CFA = r7+32 becomes r7+16.
    frame_location_t register_location(const rule_t& rule, std::int64_t slot) const
    {
        using type_t = frame_location_t::type_t;
        const cfa_t& cfa = state_.cfa;
        const std::int64_t o = rule.offset;
        switch (rule.kind) {
        case rule_kind_t::none:
        case rule_kind_t::same:
            return location(type_t::same_value, 0);
        case rule_kind_t::at_cfa:
            return location(o == slot - cfa.offset ? type_t::frame_record : type_t::cfa_offset, o);
        case rule_kind_t::is_cfa:
            if (cfa.kind == cfa_kind_t::register_offset) {
                return location(type_t::register_offset, o + cfa.offset, cfa.reg);
            }
            return location(type_t::undefined, 0);
        case rule_kind_t::in_register:
            return location(type_t::register_offset, 0, rule.reg);
        case rule_kind_t::undefined:
        case rule_kind_t::expression:
        case rule_kind_t::constant:
            return location(type_t::undefined, 0);
        }
        CORVANE_FAIL("Unexpected rule kind");
    }

    template <typename program_t>
    bool append_rows(std::uint64_t initial_location, const program_t& cie, const program_t& fde, fde_t& result)
    {
        rows_.clear();
        // Rows collect in rows_ and reach result only after a complete run, which is what keeps
        // result unchanged on failure.
        if (!run_programs(initial_location, result.address, cie, fde, result.stack_frame_size)) {
            return false;
        }
        result.rows.insert(result.rows.end(), rows_.begin(), rows_.end());
        return true;
    }

    /// Fills rows_ with the rows of the programs, row offsets counted from base.
    template <typename program_t>
    bool run_programs(std::uint64_t initial_location, std::uint64_t base, const program_t& cie, const program_t& fde,
                      std::uint32_t& stack_frame_size)
    {
        // Starting from the caller's size means the run can only raise it. The new maximum is
        // written back at the very end, so a failed run leaves the caller's value alone.
        frame_size_ = stack_frame_size;
        state_ = state_t {};
        address_ = initial_location;
        base_ = base;
        if (!run(cie, false)) {
            return false;
        }
        // DW_CFA_restore returns to the state the CIE's program left, so it has to be captured
        // before the FDE's program changes it.
        initial_ = state_;
        if (!run(fde, true)) {
            return false;
        }
        // A row is emitted when the location moves on, so the last range still lacks one. For
        // def_cfa, advance by 4, def_cfa_offset, the advance emits the row at 0 and this emits the
        // row at 4. A state with neither a CFA nor any rule gives no closing row.
        if (state_.has_rule.any() || state_.cfa.kind != cfa_kind_t::unspecified) {
            emit();
        }
        stack_frame_size = frame_size_;
        return true;
    }

    /// A program as LLVM parsed it, with its operands as LLVM gives them.
    struct llvm_program_t {
        const llvm::dwarf::CFIProgram& program;

        struct instruction_t {
            const llvm::dwarf::CFIProgram& program;
            const llvm::dwarf::CFIProgram::Instruction& instruction;

            std::uint8_t opcode() const { return instruction.Opcode; }
            bool has_expression() const { return instruction.Expression.has_value(); }
            bool unsigned_operand(std::uint32_t index, std::uint64_t& value) const
            {
                auto operand = instruction.getOperandAsUnsigned(program, index);
                if (!operand) {
                    // An llvm::Error has to be handled before it is destroyed, or LLVM aborts in
                    // builds that check for it. The false result is all the interpreter needs.
                    llvm::consumeError(operand.takeError());
                    return false;
                }
                value = *operand;
                return true;
            }
            bool signed_operand(std::uint32_t index, std::int64_t& value) const
            {
                auto operand = instruction.getOperandAsSigned(program, index);
                if (!operand) {
                    llvm::consumeError(operand.takeError());
                    return false;
                }
                value = *operand;
                return true;
            }
        };

        llvm::Triple::ArchType arch() const { return program.triple(); }

        template <typename visit_t>
        bool each(visit_t&& visit) const
        {
            for (const llvm::dwarf::CFIProgram::Instruction& instruction : program) {
                if (!visit(instruction_t {program, instruction})) {
                    return false;
                }
            }
            return true;
        }
    };

    /// A program decoded from its bytes, with the operands scaled by the CIE's factors as LLVM
    /// scales them (both factors are non-zero here).
    struct byte_program_t {
        const frame_program_t& program;
        llvm::Triple::ArchType architecture;

        struct instruction_t {
            const frame_program_t& program;
            cfi_instruction_t decoded;

            std::uint8_t opcode() const { return decoded.opcode; }
            bool has_expression() const { return true; }
            bool unsigned_operand(std::uint32_t index, std::uint64_t& value) const
            {
                namespace dw = llvm::dwarf;
                value = decoded.operands[index];
                switch (decoded.opcode) {
                case dw::DW_CFA_advance_loc:
                case dw::DW_CFA_advance_loc1:
                case dw::DW_CFA_advance_loc2:
                case dw::DW_CFA_advance_loc4:
                    // Advances are stored in units of the code alignment: a raw 3 with a factor of
                    // 4 moves the location by 12 bytes.
                    value *= program.code_alignment;
                    return true;
                default:
                    // Registers and addresses; the interpreter asks no other operand unsigned.
                    return true;
                }
            }
            bool signed_operand(std::uint32_t index, std::int64_t& value) const
            {
                namespace dw = llvm::dwarf;
                const std::uint64_t raw = decoded.operands[index];
                // DW_CFA_def_cfa with a raw 16 stays 16, while DW_CFA_offset with a raw 2 and a
                // data alignment of -8 becomes -16. The _sf forms of the CFA instructions take the
                // default branch and are factored too: a raw -2 gives 16.
                switch (decoded.opcode) {
                case dw::DW_CFA_def_cfa:
                case dw::DW_CFA_def_cfa_offset:
                    // Plain offsets.
                    value = static_cast<std::int64_t>(raw);
                    return true;
                default:
                    // Data offsets, factored; wrapping as LLVM's product does.
                    value = static_cast<std::int64_t>(raw * static_cast<std::uint64_t>(program.data_alignment));
                    return true;
                }
            }
        };

        llvm::Triple::ArchType arch() const { return architecture; }

        template <typename visit_t>
        bool each(visit_t&& visit) const
        {
            // Decoding takes instructions off the front of this local span until it is empty, so
            // the program keeps its full extent and can be run again.
            std::span<const std::uint8_t> bytes = program.bytes;
            instruction_t instruction {program, {}};
            while (!bytes.empty()) {
                if (!next_cfi_instruction(bytes, instruction.decoded) || !visit(instruction)) {
                    return false;
                }
            }
            return true;
        }
    };

    /// Runs one program; in_fde tells the FDE's own program from the CIE's initial instructions.
    template <typename program_t>
    bool run(const program_t& program, bool in_fde)
    {
        // Each program starts with an empty stack, so the FDE cannot restore a state that the
        // CIE's program remembered.
        remembered_.clear();
        return program.each([&](const auto& instruction) { return step(program.arch(), instruction, in_fde); });
    }

    // False abandons the whole run, possibly with state_ and rows_ half changed. That is why
    // run_programs() resets the state at its start and its callers clear rows_ first.
    template <typename instruction_t>
    bool step(llvm::Triple::ArchType arch, const instruction_t& instruction, bool in_fde)
    {
        namespace dw = llvm::dwarf;
        const auto unsigned_operand = [&](std::uint32_t index, std::uint64_t& value) {
            return instruction.unsigned_operand(index, value);
        };
        const auto signed_operand = [&](std::uint32_t index, std::int64_t& value) {
            return instruction.signed_operand(index, value);
        };
        std::uint64_t reg = 0;
        std::int64_t offset = 0;
        switch (instruction.opcode()) {
        case dw::DW_CFA_set_loc:
            // The new location has to lie beyond the current one. An equal or lower one is
            // refused, as the row about to be closed would cover no bytes or run backwards.
            if (!unsigned_operand(0, reg) || reg <= address_) {
                return false;
            }
            emit();
            address_ = reg;
            return true;
        case dw::DW_CFA_advance_loc:
        case dw::DW_CFA_advance_loc1:
        case dw::DW_CFA_advance_loc2:
        case dw::DW_CFA_advance_loc4:
            // The row is closed with the rules as they stood before the advance; instructions that
            // follow describe the next range.
            emit();
            if (!unsigned_operand(0, reg)) {
                return false;
            }
            address_ += reg;
            return true;
        case dw::DW_CFA_restore:
        case dw::DW_CFA_restore_extended:
            // While the CIE's own program runs there is no initial state to go back to yet, so a
            // restore there is refused.
            return in_fde && unsigned_operand(0, reg) && restore_rule(reg);
        case dw::DW_CFA_offset:
        case dw::DW_CFA_offset_extended:
        case dw::DW_CFA_offset_extended_sf:
            return unsigned_operand(0, reg) && signed_operand(1, offset)
                && set_rule(reg, rule_t {rule_kind_t::at_cfa, 0, static_cast<std::int32_t>(offset)});
        case dw::DW_CFA_nop:
        // Neither instruction touches the CFA or a register's rule, so there is nothing to update.
        case dw::DW_CFA_GNU_args_size:
            return true;
        case dw::DW_CFA_remember_state:
            remembered_.push_back(state_);
            return true;
        case dw::DW_CFA_restore_state:
            if (remembered_.empty()) {
                return false;
            }
            // The CFA and the register rules come back; the address stays.
            state_ = remembered_.back();
            remembered_.pop_back();
            return true;
        case dw::DW_CFA_GNU_window_save:
            return window_save(arch);
        case dw::DW_CFA_undefined:
            return unsigned_operand(0, reg) && set_rule(reg, rule_t {rule_kind_t::undefined});
        case dw::DW_CFA_same_value:
            return unsigned_operand(0, reg) && set_rule(reg, rule_t {rule_kind_t::same});
        case dw::DW_CFA_register: {
            std::uint64_t other = 0;
            return unsigned_operand(0, reg) && unsigned_operand(1, other)
                && set_rule(reg, rule_t {rule_kind_t::in_register, static_cast<std::uint32_t>(other), 0});
        }
        case dw::DW_CFA_val_offset:
        case dw::DW_CFA_val_offset_sf:
            return unsigned_operand(0, reg) && signed_operand(1, offset)
                && set_rule(reg, rule_t {rule_kind_t::is_cfa, 0, static_cast<std::int32_t>(offset)});
        case dw::DW_CFA_expression:
        case dw::DW_CFA_val_expression:
            // The expression is never evaluated: it is enough to know that there is one, since the
            // row then shows the register as undefined.
            return instruction.has_expression() && unsigned_operand(0, reg)
                && set_rule(reg, rule_t {rule_kind_t::expression});
        case dw::DW_CFA_def_cfa_register:
            if (!unsigned_operand(0, reg)) {
                return false;
            }
            // With a register-based CFA only the register is replaced: r7+16 followed by register
            // 6 gives r6+16. After an expression, or with no CFA yet, there is no offset to keep
            // and it starts at 0.
            if (state_.cfa.kind != cfa_kind_t::register_offset) {
                state_.cfa = cfa_t {cfa_kind_t::register_offset, static_cast<std::uint32_t>(reg), 0};
            }
            else {
                state_.cfa.reg = static_cast<std::uint32_t>(reg);
            }
            return true;
        case dw::DW_CFA_def_cfa_offset:
        case dw::DW_CFA_def_cfa_offset_sf:
            // An offset alone has no register to be added to, so it is refused unless the CFA is
            // already a register plus an offset.
            if (!signed_operand(0, offset) || state_.cfa.kind != cfa_kind_t::register_offset) {
                return false;
            }
            state_.cfa.offset = static_cast<std::int32_t>(offset);
            return true;
        case dw::DW_CFA_def_cfa:
        case dw::DW_CFA_def_cfa_sf:
            if (!unsigned_operand(0, reg) || !signed_operand(1, offset)) {
                return false;
            }
            state_.cfa =
                cfa_t {cfa_kind_t::register_offset, static_cast<std::uint32_t>(reg), static_cast<std::int32_t>(offset)};
            return true;
        case dw::DW_CFA_def_cfa_expression:
            if (!instruction.has_expression()) {
                return false;
            }
            state_.cfa = cfa_t {cfa_kind_t::expression, 0, 0};
            return true;
        default:
            return false;
        }
    }

    // DW_CFA_GNU_window_save has the same opcode value as DW_CFA_AARCH64_negate_ra_state, so only
    // the architecture tells which is meant. The AArch64 meaning is modelled here; on any other
    // architecture the run fails.
    bool window_save(llvm::Triple::ArchType arch)
    {
        switch (arch) {
        case llvm::Triple::aarch64:
        case llvm::Triple::aarch64_be:
        case llvm::Triple::aarch64_32: {
            // arch and the image's architecture are passed in separately. If the image was not
            // given as AArch64 the state is not tracked, and there would be no stored rule to
            // toggle.
            if (tracked_[return_address_state] != aarch64_ra_state) {
                return false;
            }
            // No rule counts as state 0, so the first toggle stores 1, the second 0 and the third
            // 1 again.
            if (!state_.has_rule[aarch64_ra_state]) {
                return set_rule(aarch64_ra_state, rule_t {rule_kind_t::constant, 0, 1});
            }
            rule_t rule = state_.rules[return_address_state];
            // Flipping a bit makes sense only for a known constant. If another instruction gave
            // this register a different kind of rule, the run fails.
            if (rule.kind != rule_kind_t::constant) {
                return false;
            }
            rule.offset ^= 1;
            return set_rule(aarch64_ra_state, rule);
        }
        default:
            return false;
        }
    }

    const registers_t* registers_;
    image_architecture_t architecture_;
    std::array<std::uint32_t, 3> tracked_ {untracked, untracked, untracked};
    state_t state_;
    state_t initial_;
    std::vector<state_t> remembered_;
    std::vector<fde_row_t> rows_;
    std::uint64_t address_ = 0;
    std::uint64_t base_ = 0;
    // The largest frame size met in the current run, handed to the caller only if the run
    // succeeds.
    std::uint32_t frame_size_ = 0;
};

}

// Appends to out. The tables are never merged: b is used only when a is null or empty, and with
// neither present out stays as it is.
void extract_fdes(std::vector<fde_t>& out,
                  const llvm::DWARFDebugFrame* a,
                  const llvm::DWARFDebugFrame* b,
                  const std::string& context,
                  image_architecture_t architecture,
                  fde_rows_by_t rows_by)
{
    const llvm::DWARFDebugFrame* table = a != nullptr && !a->empty() ? a : b;
    if (table == nullptr) {
        return;
    }
    // Entries are parsed already, so the count is backed by the section's bytes.
    out.reserve(out.size() + static_cast<std::size_t>(std::distance(table->begin(), table->end())));
    const std::optional<registers_t> registers = registers_of(architecture);
    // Points into registers, which therefore has to outlive both the interpreter and through_llvm.
    // Null makes them gather frame sizes only.
    const registers_t* tracked = registers ? &*registers : nullptr;
    cfi_interpreter_t interpreter(tracked, architecture);
    const llvm_rows_t through_llvm(tracked, architecture);
    for (const llvm::dwarf::FrameEntry& entry : table->entries()) {
        const auto* fde = llvm::dyn_cast<llvm::dwarf::FDE>(&entry);
        // CIEs, and FDEs that start at address 0 or cover no bytes, give no record.
        if (fde == nullptr || fde->getInitialLocation() == 0 || fde->getAddressRange() == 0) {
            continue;
        }
        fde_t result;
        result.address = fde->getInitialLocation();
        result.size = fde->getAddressRange();
        // After a failed append() result still has just its address and size, so LLVM's rows are
        // not added to a partial set. With unwind_table the interpreter is not tried at all.
        if (rows_by == fde_rows_by_t::unwind_table || !interpreter.append(*fde, result)) {
            through_llvm.append(*fde, context, result);
        }
        out.push_back(std::move(result));
    }
}

// False leaves out with the records it had on entry, whether a table could not be read or a
// program holds something the interpreter does not model.
bool extract_fdes_directly(std::vector<fde_t>& out,
                           const frame_section_t& a,
                           const frame_section_t* b,
                           image_architecture_t architecture,
                           llvm::Triple::ArchType arch)
{
    const frame_section_t* used = !a.bytes.empty() ? &a : b;
    // The table passed over is still parsed through LLVM, whose errors end the extraction.
    if (used == &a && b != nullptr && !read_frame_section(*b, [](const frame_description_t&) { return true; })) {
        return false;
    }
    if (used == nullptr) {
        return true;
    }
    const std::size_t before = out.size();
    // No FDE takes fewer than 20 bytes of its section: the list is not moved as it grows.
    out.reserve(before + used->bytes.size() / 20);
    const std::optional<registers_t> registers = registers_of(architecture);
    cfi_interpreter_t interpreter(registers ? &*registers : nullptr, architecture);
    const bool read = read_frame_section(*used, [&](const frame_description_t& fde) {
        // Returning true skips this entry and lets the reading go on. extract_fdes() leaves out
        // the same entries, so both routes list the same functions.
        if (fde.initial_location == 0 || fde.address_range == 0) {
            return true;
        }
        fde_t result;
        result.address = fde.initial_location;
        result.size = fde.address_range;
        // The frame size is needed now; the rows only when the function is written.
        if (!interpreter.replay(fde, arch, result.stack_frame_size)) {
            return false;
        }
        // There are no rows when both programs are empty or the architecture has no register
        // table. Replaying would yield nothing then, so no description is stored and rows_of()
        // returns the empty fde.rows.
        if (!interpreter.rows().empty()) {
            result.replay = fde_replay_t {fde, architecture, arch};
        }
        out.push_back(std::move(result));
        return true;
    });
    // Records added ahead of the failure are withdrawn, so that a caller never sees part of a
    // table.
    if (!read) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    }
    return read;
}

// The span points into fde.rows or into buffer, so it is valid only while that vector lives
// unchanged. A second call with the same buffer can overwrite the rows returned by the first.
std::span<const fde_row_t> rows_of(const fde_t& fde, std::vector<fde_row_t>& buffer)
{
    if (!fde.replay) {
        return fde.rows;
    }
    const std::optional<registers_t> registers = registers_of(fde.replay->architecture);
    cfi_interpreter_t interpreter(registers ? &*registers : nullptr, fde.replay->architecture);
    // replay() needs a size to raise, but this one is dropped: extract_fdes_directly() has already
    // stored it in the record.
    std::uint32_t stack_frame_size = 0;
    // The programs gave these rows once already.
    CORVANE_CHECK(interpreter.replay(fde.replay->description, fde.replay->arch, stack_frame_size));
    buffer.assign(interpreter.rows().begin(), interpreter.rows().end());
    return buffer;
}

}
