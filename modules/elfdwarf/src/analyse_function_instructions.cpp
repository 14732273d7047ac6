/*
 * Turns one function of an ELF image into its metadata record, in two phases. The first resolves
 * what depends on the order of functions (file offset, inlined ranges, entry line); the second
 * writes the symbol with its bytes, then splits the function into regions of one instruction
 * family and each analysed region into runs. The second phase touches only the prepared function
 * and the encoding state, whose mapping position and line cursor move forward, so functions must
 * reach it in ascending address order. Offsets of runs count from their region, while line, inline
 * and frame lookups count from the function's start.
 */
#include "analyse_function_instructions.hpp"

#include "elf_dispatch.hpp"
#include "is_whole_t32_range.hpp"

#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>

namespace corvane::elfdwarf::detail {

using analysis::images::frame_location_t;
using analysis::images::instruction_family_t;
using analysis::images::opcode_properties_t;

namespace {

/// File offset of an address in a section without file contents: through the first program
/// header whose memory range holds the section, else the symbol's own offset.
std::uint64_t nobits_file_offset(const function_preparation_t& preparation, const elf_symbol_t& symbol)
{
    const std::uint64_t section_address = symbol.section.address();
    return with_elf_object(preparation.image, [&](const auto& elf) -> std::uint64_t {
        auto headers = elf.getELFFile().program_headers();
        if (!headers) {
            throw exception_t(llvm::toString(headers.takeError()), preparation.log_name);
        }
        // The header is matched by the section's address, not the symbol's, so symbols of one
        // section go through the same header. Comparing the difference with memsz avoids the
        // overflow that vaddr + memsz could have.
        for (const auto& header : *headers) {
            const std::uint64_t vaddr = header.p_vaddr;
            const std::uint64_t memsz = header.p_memsz;
            if (section_address >= vaddr && section_address - vaddr < memsz) {
                // With a header at vaddr 0x20000000 and offset 0x10000, a symbol at 0x20001010
                // gets 0x1010 + 0x10000 = 0x11010.
                return symbol.address - vaddr + header.p_offset;
            }
        }
        return symbol.file_offset;
    });
}

/// Position-ordered state of one function while its runs are written.
class function_runs_t {
public:
    // Keeps references to the encoding and the inline cursor, so both must outlive this object;
    // the entry line is copied.
    function_runs_t(function_encoding_t& encoding,
                    std::uint64_t address,
                    entry_line_t entry_line,
                    inline_cursor_t& inlines,
                    const fde_t* fde)
        : encoding_(encoding), address_(address), entry_line_(entry_line), inlines_(inlines)
    {
        if (fde != nullptr) {
            // The rows may lie in the encoding's fde_rows buffer, so the span is good only until
            // the next function's rows are fetched. Without an FDE the span stays empty and the
            // size 0.
            const std::span<const fde_row_t> rows = rows_of(*fde, encoding.fde_rows);
            rows_ = fde_row_span_t {rows.data(), rows.size()};
            fde_size_ = fde->size;
        }
    }

    /// One detailed run of an instruction at region offset o of a region starting at pos.
    void detailed(std::uint64_t pos, std::uint64_t o, std::uint64_t size)
    {
        // Two offsets are in play: p counts from the function's start and drives the lookups, o
        // counts from the region's start and is what gets written. For a function at 0x1000 with a
        // region at 0x1010, o = 4 gives p = 0x14.
        const std::uint64_t p = pos - address_ + o;
        opcode_properties_t properties;
        properties.pos = o;
        properties.size = size;
        properties.has_details = true;
        // A null cursor means line rows are not used; the run then keeps the default line fields,
        // as it does when no range covers p.
        if (entry_line_.cursor != nullptr) {
            if (const auto range = entry_line_.cursor->find(address_, p)) {
                properties.source_file_uid = range->source_file_uid;
                properties.line_no = range->line_no;
            }
        }
        if (const auto inlined = inlines_.find(p)) {
            properties.inlined_subroutine_uid = inlined->inlined_subroutine_uid;
        }
        if (const auto row = find_fde_row(p, fde_size_, rows_)) {
            properties.cfa = row->cfa;
            properties.frame_pointer = row->frame_pointer;
            properties.link_register = row->link_register;
        }
        encoding_.writer.write_opcode_properties(properties);
    }

    // A run of bytes that did not decode: it takes up its place in the region but gets no line,
    // inline or frame lookup.
    void plain(std::uint64_t o, std::uint64_t size)
    {
        opcode_properties_t properties;
        properties.pos = o;
        properties.size = size;
        properties.has_details = false;
        encoding_.writer.write_opcode_properties(properties);
    }

private:
    function_encoding_t& encoding_;
    std::uint64_t address_;
    entry_line_t entry_line_;
    inline_cursor_t& inlines_;
    fde_row_span_t rows_;
    std::uint64_t fde_size_ = 0;
};

// A stretch of a function with one instruction family. t32_candidate marks a Thumb symbol in an
// image whose default family is A32, where no mapping symbols tell the two apart; the caller then
// treats the region as T32.
struct region_t {
    instruction_family_t family;
    std::uint64_t length;
    bool t32_candidate;
};

// Finds the region starting at pos, which must be below end. The list's position only moves
// forward and persists between functions, so pos must not go back. The length is never 0, because
// each bound used lies above pos; the caller's loop relies on that to advance.
region_t next_region(mapping_symbol_list_t* mapping,
                     instruction_family_t default_family,
                     bool thumb,
                     std::uint64_t pos,
                     std::uint64_t end)
{
    if (mapping == nullptr) {
        return region_t {default_family, end - pos, thumb && default_family == instruction_family_t::a32};
    }
    const std::vector<mapping_symbol_t>& symbols = mapping->symbols;
    // A list that exists but is empty gives the default family without the Thumb hint.
    if (symbols.empty()) {
        return region_t {default_family, end - pos, false};
    }
    // Code ahead of the current mapping symbol has no family of its own and takes the default one
    // up to that symbol.
    if (pos < symbols[mapping->position].address) {
        return region_t {default_family, std::min(symbols[mapping->position].address, end) - pos, false};
    }
    // Moves to the last symbol at or before pos, so of several at one address the last one counts.
    // With A32 at 0x100 and data at 0x120, a function from 0x100 to 0x140 gives two regions of
    // 0x20 bytes.
    while (mapping->position + 1 < symbols.size() && symbols[mapping->position + 1].address <= pos) {
        ++mapping->position;
    }
    const std::size_t following = mapping->position + 1;
    const std::uint64_t region_end = following < symbols.size() ? std::min(symbols[following].address, end) : end;
    return region_t {symbols[mapping->position].family, region_end - pos, false};
}

// Splits a region into runs by asking LLVM for one instruction after another; used where the
// family does not fix or reveal the instruction size. Every pass moves o by at least one byte, so
// the loop ends.
void decode_region(const llvm::MCDisassembler& disassembler,
                   std::span<const std::byte> bytes,
                   std::uint64_t function_address,
                   std::uint64_t pos,
                   std::uint64_t length,
                   function_runs_t& runs)
{
    const std::span<const std::byte> region = bytes.subspan(static_cast<std::size_t>(pos - function_address));
    const std::uint64_t available = std::min<std::uint64_t>(length, region.size());
    CORVANE_CHECK(available == length);
    llvm::MCInst instruction;
    for (std::uint64_t o = 0; o < length;) {
        const llvm::ArrayRef<std::uint8_t> code(reinterpret_cast<const std::uint8_t*>(region.data()) + o,
                                                static_cast<std::size_t>(available - o));
        std::uint64_t inst_size = 0;
        instruction.clear();
        const auto status = disassembler.getInstruction(instruction, inst_size, code, pos + o, llvm::nulls());
        switch (status) {
        case llvm::MCDisassembler::Success:
        // A soft failure still yields an instruction with a size, so it is recorded like a
        // success.
        case llvm::MCDisassembler::SoftFail:
            CORVANE_CHECK(inst_size > 0);
            CORVANE_CHECK(inst_size <= length - o);
            runs.detailed(pos, o, inst_size);
            o += inst_size;
            break;
        case llvm::MCDisassembler::Fail: {
            // The size reported on failure may be 0 or reach past the region, so it is held
            // between 1 and what is left: 0 becomes 1, and 4 with 2 bytes left becomes 2.
            const std::uint64_t run = std::max<std::uint64_t>(std::min(inst_size, length - o), 1);
            runs.plain(o, run);
            o += run;
            break;
        }
        default:
            CORVANE_FAIL("unexpected case llvm::MCDisassembler::DecodeStatus");
        }
    }
}

}

std::uint64_t function_file_offset(const function_preparation_t& preparation,
                                   const elf_symbol_t& symbol,
                                   std::uint64_t size)
{
    const section_record_t& section = symbol.section;
    const std::uint64_t address = symbol.address;
    if (section.has_file_contents()) {
        // The section lies inside the image and pairing keeps every function inside its section.
        CORVANE_CHECK(address >= section.address());
        // Relies on the check before it: with the address at or above the section's start the
        // difference cannot wrap. Together they keep the view that encode_function takes of the
        // bytes inside the section.
        CORVANE_CHECK(size <= section.size() - (address - section.address()));
        return symbol.file_offset;
    }
    // A section without contents can claim any size, and encode_function allocates a zero buffer
    // that large; the image's size serves as the bound.
    if (size > preparation.image.data.size()) {
        throw exception_t("Function " + symbol.name + " without file contents is larger than the image file",
                          preparation.log_name);
    }
    return nobits_file_offset(preparation, symbol);
}

// Runs the file offset first, so that an oversized function throws before any DWARF is read for
// it.
prepared_function_t prepare_function(function_preparation_t& preparation,
                                     const elf_symbol_t& symbol,
                                     std::uint64_t size,
                                     std::vector<analysis::images::symbol_names_t> aliases,
                                     const fde_t* fde)
{
    const section_record_t& section = symbol.section;
    const std::uint64_t address = symbol.address;
    const std::uint64_t file_offset = function_file_offset(preparation, symbol, size);
    inline_cursor_t inlines = collect_inlined_subroutines(preparation.inlines, preparation.log_name, address, symbol.type);
    const entry_line_t entry_line = lookup_entry_line(preparation.lines, section.index(), address, size);
    // An FDE that merely covers the function's start is dropped here, since its rows count from
    // its own address and would be looked up at the wrong offsets.
    return prepared_function_t {symbol,
                                size,
                                std::move(aliases),
                                fde != nullptr && fde->address == address ? fde : nullptr,
                                file_offset,
                                entry_line,
                                std::move(inlines)};
}

// Moves the aliases out of the prepared function, so each one can be encoded only once.
void encode_function(function_encoding_t& encoding, prepared_function_t& function)
{
    const elf_symbol_t& symbol = function.symbol;
    const std::uint64_t size = function.size;
    const section_record_t& section = symbol.section;
    const std::uint64_t section_address = section.address();
    const std::uint64_t address = symbol.address;
    const llvm::MCDisassembler* disasm = encoding.target.primary_disassembler();
    CORVANE_CHECK(disasm != nullptr);

    // Bytes: a view into the image, or zeros for a section without contents.
    std::span<const std::byte> bytes;
    const bool has_contents = section.has_file_contents();
    if (has_contents) {
        bytes = encoding.image.data.subspan(static_cast<std::size_t>(section.file_offset() + (address - section_address)),
                                            static_cast<std::size_t>(size));
    }
    else {
        // The buffer is reused from function to function; assign sets every byte to zero again.
        encoding.zero_buffer.assign(static_cast<std::size_t>(size), std::byte {0});
        bytes = encoding.zero_buffer;
    }

    // Lets the target claim bytes at the symbol's start that are not instructions. An error counts
    // as nothing claimed, and the claim is cut to the function's size.
    std::uint64_t leading_size = 0;
    {
        llvm::SymbolInfoTy info(address, symbol.name, symbol.type);
        std::uint64_t reported = 0;
        const llvm::ArrayRef<std::uint8_t> code(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto handled = disasm->onSymbolStart(info, reported, code, address);
        if (!handled) {
            llvm::consumeError(handled.takeError());
        }
        else if (*handled) {
            leading_size = std::min(reported, size);
        }
    }

    const auto mapping_entry = encoding.mapping_symbols.find(section.index());
    mapping_symbol_list_t* mapping = mapping_entry != encoding.mapping_symbols.end() ? &mapping_entry->second : nullptr;
    // The prepared cursor only says whether line rows apply; lookups go through this encoding's
    // own cursor, so that threads do not share a position.
    entry_line_t entry_line = function.entry_line;
    if (entry_line.cursor != nullptr) {
        entry_line.cursor = encoding.line_cursor;
    }

    analysis::images::image_symbol_t record;
    record.file_offset = function.file_offset;
    record.address = address;
    record.size = size;
    record.stack_frame_size = function.own_fde != nullptr ? function.own_fde->stack_frame_size : 0;
    record.names = analysis::images::symbol_names_t {symbol.name, symbol.unmangled_name};
    record.aliases = std::move(function.aliases);
    if (entry_line.found) {
        record.source_line_mapping = analysis::images::source_line_mapping_t {entry_line.source_file_uid, entry_line.line_no};
    }
    encoding.writer.write_symbol(record, bytes);
    // There is no code to analyse, so one region without a family covers the whole function.
    if (!has_contents) {
        encoding.writer.write_region(instruction_family_t::none, size);
        return;
    }

    function_runs_t runs(encoding, address, entry_line, function.inlines, function.own_fde);
    const std::uint64_t end = address + size;
    for (std::uint64_t pos = address; pos < end;) {
        // Runs at most once: leading_size is not 0, so pos has left the function's address
        // afterwards.
        if (leading_size != 0 && pos == address) {
            encoding.writer.write_region(instruction_family_t::none, leading_size);
            pos += leading_size;
            continue;
        }
        const region_t region = next_region(mapping, encoding.default_family, symbol.thumb, pos, end);
        const std::uint64_t length = region.length;
        bool accepted = true;
        instruction_family_t family = region.t32_candidate ? instruction_family_t::t32 : region.family;
        switch (family) {
        case instruction_family_t::none:
        case instruction_family_t::data:
            break;
        case instruction_family_t::a32:
        case instruction_family_t::a64:
            // A32 and A64 instructions are 4 bytes at 4-byte alignment. A region at 0x1002, or one
            // of 6 bytes, is rejected.
            accepted = pos % 4 == 0 && length % 4 == 0;
            break;
        case instruction_family_t::t32:
            // Besides 2-byte alignment, the region must hold whole instructions, so that a 4-byte
            // one does not run over its end; the walk below checks this again for each
            // instruction.
            accepted = pos % 2 == 0 && length % 2 == 0 && is_whole_t32_range(bytes, address, pos - address, length);
            break;
        default:
            CORVANE_FAIL("Unexpected instruction_family_t");
        }
        // A rejected region keeps its length but loses its family and gets no runs, so the regions
        // still cover the function without a gap.
        if (!accepted) {
            family = instruction_family_t::none;
        }
        encoding.writer.write_region(family, length);
        // With analysis switched off the regions are still written, only their runs are left out.
        if (encoding.analysis_flag && accepted) {
            switch (family) {
            case instruction_family_t::data:
                break;
            case instruction_family_t::a32:
            case instruction_family_t::a64:
                // The fixed width makes decoding needless: 12 bytes give runs at 0, 4 and 8.
                for (std::uint64_t o = 0; o < length; o += 4) {
                    runs.detailed(pos, o, 4);
                }
                break;
            case instruction_family_t::t32: {
                const std::span<const std::byte> region_bytes = bytes.subspan(static_cast<std::size_t>(pos - address));
                for (std::uint64_t o = 0; o < length;) {
                    // The first halfword alone tells whether the instruction takes 2 or 4 bytes. A
                    // 6-byte region holding a 2-byte and then a 4-byte instruction gives runs at 0
                    // and 2.
                    const std::uint64_t opcode_pair_size =
                        t32_instruction_size(read_halfword(region_bytes, static_cast<std::size_t>(o)));
                    CORVANE_CHECK((o + opcode_pair_size) <= length);
                    runs.detailed(pos, o, opcode_pair_size);
                    o += opcode_pair_size;
                }
                break;
            }
            default:
                // Reached for a region whose own family is none; one that was rejected has already
                // been kept out by accepted.
                decode_region(*disasm, bytes, address, pos, length, runs);
                break;
            }
        }
        pos += length;
    }
}

}
