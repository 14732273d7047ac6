/*
 * Walks a .eh_frame or .debug_frame section entry by entry and hands each FDE, joined with its
 * CIE's program and alignment factors, to a callback. Fields are read through a bounds-checked
 * cursor whose failure flag sticks, so several reads can share one test. CIEs are remembered as
 * they are met, and an FDE can refer only to one already read. Both programs are decoded to the
 * end before the callback sees them, and the spans it receives point into the section's bytes.
 * Input outside the supported form yields false, possibly after some FDEs were already delivered.
 */
#include "frame_section_reader.hpp"

#include <llvm/BinaryFormat/Dwarf.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

/// The top two bits of an opcode byte name advance_loc, offset and restore, whose first operand
/// is in the low six bits.
constexpr std::uint8_t primary_opcode_mask = 0xc0;
// Byte 0x8e, for instance, splits into 0x80, which is DW_CFA_offset, and register 14.
constexpr std::uint8_t primary_operand_mask = 0x3f;

/// Reads little-endian fields from a span; any read past its end clears ok and reads nothing.
class field_reader_t {
public:
    explicit field_reader_t(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Once false it stays false, and later reads return zero or an empty view without moving the
    // position.
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

    // Size may be at most 8, or the shift would leave the 64-bit value. Comparing with the bytes
    // left avoids an overflowing sum. The bytes 34 12 give 0x1234.
    std::uint64_t fixed(std::size_t size)
    {
        if (!ok_ || size > bytes_.size() - pos_) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value |= std::uint64_t {bytes_[pos_ + i]} << (8 * i);
        }
        pos_ += size;
        return value;
    }

    // Moves the field's sign bit up to bit 63 and shifts it back arithmetically: for two bytes
    // holding 0xfffe, unused is 48 and the result is -2. Size must be 1 to 8.
    std::int64_t fixed_signed(std::size_t size)
    {
        const std::uint64_t value = fixed(size);
        const unsigned unused = static_cast<unsigned>(64 - 8 * size);
        return unused == 0 ? static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value << unused) >> unused;
    }

    /// LEB128 values of up to 9 bytes, which always fit; longer (if valid) ones are left to LLVM.
    std::uint64_t uleb() { return leb(false); }

    std::int64_t sleb() { return static_cast<std::int64_t>(leb(true)); }

    // The view excludes the NUL and points into the underlying bytes. Text with no NUL before the
    // end counts as a failed read.
    std::string_view c_string()
    {
        for (std::size_t i = pos_; ok_ && i < bytes_.size(); ++i) {
            if (bytes_[i] == 0) {
                const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + pos_), i - pos_);
                pos_ = i + 1;
                return text;
            }
        }
        ok_ = false;
        return {};
    }

    // Takes 64 bits so that a length from the input is compared in full before it is narrowed to
    // size_t.
    void skip(std::uint64_t size)
    {
        if (!ok_ || size > bytes_.size() - pos_) {
            ok_ = false;
            return;
        }
        pos_ += static_cast<std::size_t>(size);
    }

private:
    // Collects seven bits per byte, lowest first, so 80 01 gives 128. When signed, bit 6 of the
    // last byte fills everything above it, so a lone 7f gives -1. The fill shifts by at most 63,
    // which stays defined.
    std::uint64_t leb(bool sign_extended)
    {
        std::uint64_t value = 0;
        for (unsigned shift = 0; shift < 63; shift += 7) {
            const std::uint8_t byte = static_cast<std::uint8_t>(fixed(1));
            if (!ok_) {
                return 0;
            }
            value |= std::uint64_t {byte & 0x7fu} << shift;
            if ((byte & 0x80) == 0) {
                if (sign_extended && (byte & 0x40) != 0) {
                    value |= ~std::uint64_t {0} << (shift + 7);
                }
                return value;
            }
        }
        ok_ = false;
        return 0;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

/// A pointer by its DW_EH_PE encoding, relative to pc_base when pc-relative. LLVM ignores the
/// indirect bit here, and so does this; encodings it would not decode are refused.
std::optional<std::uint64_t> encoded_pointer(field_reader_t& in, std::uint8_t encoding, std::uint64_t pc_base)
{
    std::uint64_t value = 0;
    // The low four bits choose how the value is stored. DW_EH_PE_omit (0xff) matches no case and
    // is refused here.
    switch (encoding & 0x0f) {
    case llvm::dwarf::DW_EH_PE_absptr:
    case llvm::dwarf::DW_EH_PE_udata8:
    case llvm::dwarf::DW_EH_PE_sdata8:
        value = in.fixed(8);
        break;
    case llvm::dwarf::DW_EH_PE_uleb128:
        value = in.uleb();
        break;
    case llvm::dwarf::DW_EH_PE_sleb128:
        value = static_cast<std::uint64_t>(in.sleb());
        break;
    case llvm::dwarf::DW_EH_PE_udata2:
        value = in.fixed(2);
        break;
    case llvm::dwarf::DW_EH_PE_udata4:
        value = in.fixed(4);
        break;
    case llvm::dwarf::DW_EH_PE_sdata2:
        value = static_cast<std::uint64_t>(in.fixed_signed(2));
        break;
    case llvm::dwarf::DW_EH_PE_sdata4:
        value = static_cast<std::uint64_t>(in.fixed_signed(4));
        break;
    default:
        return std::nullopt;
    }
    // These bits choose what the value is relative to. For encoding 0x1b, a stored -16 with a base
    // of 0x1000 gives 0xff0; the unsigned sum wraps, which is what makes negative distances work.
    switch (encoding & 0x70) {
    case llvm::dwarf::DW_EH_PE_absptr:
        break;
    case llvm::dwarf::DW_EH_PE_pcrel:
        value += pc_base;
        break;
    default:
        return std::nullopt;
    }
    // A failed read returns zero, which would otherwise pass for a real pointer.
    if (!in.ok()) {
        return std::nullopt;
    }
    return value;
}

// What FDEs need from their CIE. The offset within the section is the key they refer to it by. The
// encodings keep their defaults when the augmentation has no 'R' or 'L', and has_augmentation
// tells whether an FDE carries an augmentation length of its own.
struct cie_t {
    std::size_t offset = 0;
    frame_program_t program;
    std::uint8_t fde_encoding = llvm::dwarf::DW_EH_PE_absptr;
    std::uint8_t lsda_encoding = llvm::dwarf::DW_EH_PE_omit;
    bool has_augmentation = false;
};

// Ends because each successful decode removes at least the opcode byte. An empty program is whole.
bool decodes_whole(std::span<const std::uint8_t> program)
{
    cfi_instruction_t instruction;
    while (!program.empty()) {
        if (!next_cfi_instruction(program, instruction)) {
            return false;
        }
    }
    return true;
}

/// The CIE's fields after its id; none when outside the plain form.
std::optional<cie_t> read_cie(field_reader_t& in, const frame_section_t& section, std::size_t entry_start)
{
    cie_t cie;
    cie.offset = entry_start;
    const auto version = static_cast<std::uint8_t>(in.fixed(1));
    if (version != 1 && version != 3 && version != 4) {
        return std::nullopt;
    }
    const std::string_view augmentation = in.c_string();
    // Version 4 adds an address size and a segment selector size; only 8-byte addresses without
    // segments are taken.
    if (version >= 4 && (in.fixed(1) != 8 || in.fixed(1) != 0)) {
        return std::nullopt;
    }
    cie.program.code_alignment = in.uleb();
    cie.program.data_alignment = in.sleb();
    // The return address register is one byte in version 1 and ULEB128 later. It is read only to
    // move past it.
    if (version == 1) {
        in.fixed(1);
    }
    else {
        in.uleb();
    }
    if (!in.ok() || cie.program.code_alignment == 0 || cie.program.data_alignment == 0) {
        return std::nullopt;
    }
    // The cursor now stands at the first instruction, where the caller takes the rest of the entry
    // as the program.
    if (augmentation.empty()) {
        return cie;
    }
    // A .debug_frame CIE has no augmentation data to skip, and the old forms without 'z' are rare.
    if (!section.eh_frame || augmentation.front() != 'z') {
        return std::nullopt;
    }
    cie.has_augmentation = true;
    const std::uint64_t length = in.uleb();
    if (!in.ok() || length > in.rest().size()) {
        return std::nullopt;
    }
    const std::size_t end = in.pos() + static_cast<std::size_t>(length);
    bool personality = false;
    // The data follows in the order of the letters, so for "zPLR" the personality is read first,
    // then the two encodings.
    for (const char c : augmentation.substr(1)) {
        switch (c) {
        case 'L':
            cie.lsda_encoding = static_cast<std::uint8_t>(in.fixed(1));
            break;
        case 'P': {
            const auto encoding = static_cast<std::uint8_t>(in.fixed(1));
            // The personality is decoded only to step over it, since its length depends on its
            // encoding; the value is dropped.
            if (personality || encoding == llvm::dwarf::DW_EH_PE_omit
                || !encoded_pointer(in, encoding, section.address + in.pos())) {
                return std::nullopt;
            }
            personality = true;
            break;
        }
        case 'R':
            cie.fde_encoding = static_cast<std::uint8_t>(in.fixed(1));
            break;
        // These letters are flags with no data to read.
        case 'S':
        case 'B':
        case 'G':
            break;
        default:
            return std::nullopt;
        }
    }
    // Ending anywhere but at the declared end would make the program start at the wrong byte. An
    // omitted FDE encoding would leave FDEs without a start address.
    if (!in.ok() || in.pos() != end || cie.fde_encoding == llvm::dwarf::DW_EH_PE_omit) {
        return std::nullopt;
    }
    return cie;
}

}

// Decodes one instruction from the front of program, which advances only on success; instruction
// is overwritten either way. Operands stay raw, with no alignment factor applied. An empty program
// returns false, so callers test for the end first.
bool next_cfi_instruction(std::span<const std::uint8_t>& program, cfi_instruction_t& instruction)
{
    namespace dw = llvm::dwarf;
    field_reader_t in(program);
    const auto opcode = static_cast<std::uint8_t>(in.fixed(1));
    instruction = cfi_instruction_t {};
    // Non-zero top bits mean the operand is packed into the opcode: 0x41 is DW_CFA_advance_loc
    // with a delta of 1. Of the three such forms only DW_CFA_offset has a second operand.
    if (const std::uint8_t primary = opcode & primary_opcode_mask) {
        instruction.opcode = primary;
        instruction.operands[0] = opcode & primary_operand_mask;
        if (primary == dw::DW_CFA_offset) {
            instruction.operands[1] = in.uleb();
        }
    }
    else {
        instruction.opcode = opcode;
        switch (opcode) {
        case dw::DW_CFA_nop:
        case dw::DW_CFA_remember_state:
        case dw::DW_CFA_restore_state:
        case dw::DW_CFA_GNU_window_save:
            break;
        case dw::DW_CFA_set_loc:
            instruction.operands[0] = in.fixed(8);
            break;
        case dw::DW_CFA_advance_loc1:
            instruction.operands[0] = in.fixed(1);
            break;
        case dw::DW_CFA_advance_loc2:
            instruction.operands[0] = in.fixed(2);
            break;
        case dw::DW_CFA_advance_loc4:
            instruction.operands[0] = in.fixed(4);
            break;
        case dw::DW_CFA_restore_extended:
        case dw::DW_CFA_undefined:
        case dw::DW_CFA_same_value:
        case dw::DW_CFA_def_cfa_register:
        case dw::DW_CFA_def_cfa_offset:
        case dw::DW_CFA_GNU_args_size:
            instruction.operands[0] = in.uleb();
            break;
        // Signed operands are stored as their two's complement bits, so a user of this opcode must
        // cast back to a signed type.
        case dw::DW_CFA_def_cfa_offset_sf:
            instruction.operands[0] = static_cast<std::uint64_t>(in.sleb());
            break;
        case dw::DW_CFA_offset_extended:
        case dw::DW_CFA_register:
        case dw::DW_CFA_def_cfa:
        case dw::DW_CFA_val_offset:
            // Two separate statements keep the reads in encoding order.
            instruction.operands[0] = in.uleb();
            instruction.operands[1] = in.uleb();
            break;
        case dw::DW_CFA_offset_extended_sf:
        case dw::DW_CFA_def_cfa_sf:
        case dw::DW_CFA_val_offset_sf:
            instruction.operands[0] = in.uleb();
            instruction.operands[1] = static_cast<std::uint64_t>(in.sleb());
            break;
        // The expression's bytes are skipped and not kept; only the opcode tells that one was
        // there.
        case dw::DW_CFA_def_cfa_expression:
            in.skip(in.uleb());
            break;
        case dw::DW_CFA_expression:
        case dw::DW_CFA_val_expression:
            instruction.operands[0] = in.uleb();
            in.skip(in.uleb());
            break;
        // The length of an unknown instruction is unknown too, so nothing after it could be
        // decoded.
        default:
            return false;
        }
    }
    if (!in.ok()) {
        return false;
    }
    program = in.rest();
    return true;
}

// Visits FDEs in section order. A false return, whether from the input or from visit, may follow
// earlier visits, so a caller has to discard what it gathered.
bool read_frame_section(const frame_section_t& section, const std::function<bool(const frame_description_t&)>& visit)
{
    const std::span<const std::uint8_t> bytes = section.bytes;
    std::vector<cie_t> cies;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        field_reader_t header(bytes.subspan(pos));
        const std::uint64_t length = header.fixed(4);
        // 0xffffffff announces the 64-bit DWARF format and the values just below it are reserved;
        // neither is handled.
        if (!header.ok() || length >= 0xfffffff0) {
            return false;
        }
        if (length == 0) {
            // A terminator: LLVM reads nothing after it either.
            return true;
        }
        // The length counts from here, not from the entry's start.
        const std::size_t id_pos = start + 4;
        if (length > bytes.size() - id_pos) {
            return false;
        }
        const std::size_t end = id_pos + static_cast<std::size_t>(length);
        // Limited to this entry, so a damaged field cannot read on into the next one.
        field_reader_t in(bytes.subspan(id_pos, end - id_pos));
        const std::uint64_t id = in.fixed(4);
        if (!in.ok()) {
            return false;
        }
        // The id value that marks a CIE differs between the two section kinds.
        const std::uint64_t cie_id = section.eh_frame ? 0 : 0xffffffff;
        if (id == cie_id) {
            std::optional<cie_t> cie = read_cie(in, section, start);
            if (!cie) {
                return false;
            }
            cie->program.bytes = in.rest();
            if (!decodes_whole(cie->program.bytes)) {
                return false;
            }
            cies.push_back(*cie);
            pos = end;
            continue;
        }
        // In .eh_frame the id is the distance back from the id field to the CIE, so a larger one
        // would wrap. With the field at 0x34, an id of 0x34 means the CIE at offset 0.
        if (section.eh_frame && id > id_pos) {
            return false;
        }
        const std::uint64_t cie_offset = section.eh_frame ? id_pos - id : id;
        // Entries are in section order, so a binary search finds the CIE among those read.
        const auto found = std::lower_bound(cies.begin(), cies.end(), cie_offset,
                                            [](const cie_t& cie, std::uint64_t offset) { return cie.offset < offset; });
        // The offset must be the exact start of a CIE already read, so an FDE placed before its
        // CIE is refused.
        if (found == cies.end() || found->offset != cie_offset) {
            return false;
        }
        const cie_t& cie = *found;
        frame_description_t fde;
        fde.cie_program = cie.program;
        // Gives the address of the field about to be read, so it must be evaluated before that
        // read. With the section at 0x2000, id_pos 0x34 and the 4-byte id consumed, it is 0x2038.
        const auto pc_base = [&] { return section.address + id_pos + in.pos(); };
        if (section.eh_frame) {
            const std::optional<std::uint64_t> location = encoded_pointer(in, cie.fde_encoding, pc_base());
            // The range is a length stored in the same encoding; a base of 0 keeps a pc-relative
            // encoding from adding an address to it.
            const std::optional<std::uint64_t> range = encoded_pointer(in, cie.fde_encoding, 0);
            if (!location || !range) {
                return false;
            }
            fde.initial_location = *location;
            fde.address_range = *range;
            if (cie.has_augmentation) {
                const std::uint64_t augmentation = in.uleb();
                if (!in.ok() || augmentation > in.rest().size()) {
                    return false;
                }
                const std::size_t augmentation_end = in.pos() + static_cast<std::size_t>(augmentation);
                // The LSDA pointer is decoded only to confirm that it fills the augmentation data
                // exactly.
                if (cie.lsda_encoding != llvm::dwarf::DW_EH_PE_omit && !encoded_pointer(in, cie.lsda_encoding, pc_base())) {
                    return false;
                }
                if (in.pos() != augmentation_end) {
                    return false;
                }
            }
        }
        else {
            fde.initial_location = in.fixed(8);
            fde.address_range = in.fixed(8);
        }
        if (!in.ok()) {
            return false;
        }
        // An FDE has no alignment factors of its own and uses its CIE's. The program runs to the
        // end of the entry, padding included.
        fde.program = frame_program_t {in.rest(), cie.program.code_alignment, cie.program.data_alignment};
        // Decoding comes first, so visit never receives a program that stops decoding partway.
        if (!decodes_whole(fde.program.bytes) || !visit(fde)) {
            return false;
        }
        pos = end;
    }
    // A section may also end without a terminator, and an empty one succeeds without any visit.
    return true;
}

}
