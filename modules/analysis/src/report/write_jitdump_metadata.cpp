#include "analysis/report/write_jitdump_metadata.hpp"

#include "core/assertion_failure.hpp"
#include "image_metadata/image_metadata_writer.hpp"
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <string>

namespace corvane::analysis::report {

namespace {

using images::instruction_family_t;

constexpr std::uint32_t elf_machine_a32 = 40;
constexpr std::uint32_t elf_machine_aarch64 = 183;
constexpr std::uint64_t opcode_size = 4;

instruction_family_t family_of(std::uint32_t elf_mach) noexcept
{
    switch (elf_mach) {
    case elf_machine_a32:
        return instruction_family_t::a32;
    case elf_machine_aarch64:
        return instruction_family_t::a64;
    default:
        return instruction_family_t::none;
    }
}

/// Source file names to uids 1, 2, 3, ... in order of first sight.
class source_numbering_t {
public:
    std::uint64_t uid(std::string_view file_name)
    {
        const auto [it, inserted] = table_.try_emplace(std::string(file_name), table_.size() + 1);
        return it->second;
    }

    const images::source_table_t& table() const noexcept { return table_; }

private:
    images::source_table_t table_;
};

/// The function's source line: the first entry's file, with the smallest line any entry of that
/// file gives.
images::source_line_mapping_t function_line(const jitdump::jitted_debug_info_t& debug, source_numbering_t& sources)
{
    if (debug.entries.empty()) {
        return {0, 0};
    }
    const std::string_view file = debug.entries.front().file_name;
    std::uint32_t line = debug.entries.front().line;
    for (const jitdump::jitted_debug_entry_t& entry : debug.entries) {
        if (entry.file_name == file) {
            line = std::min(line, entry.line);
        }
    }
    return {sources.uid(file), line};
}

/// One run per 4-byte opcode of the first size bytes, each with the line of the debug entry
/// at its address. The entries are in ascending address order (the collector sorts them), so
/// the search for an opcode's entry stops at the first entry past its address.
void write_opcodes(images::image_metadata_writer_t& writer,
                   std::uint64_t size,
                   const images::jitted_symbol_record_t& record,
                   source_numbering_t& sources)
{
    const std::vector<jitdump::jitted_debug_entry_t>* const entries =
        record.debug_info.has_value() ? &record.debug_info->entries : nullptr;
    std::size_t from = 0;
    for (std::uint64_t k = 0; k < size; k += opcode_size) {
        images::opcode_properties_t opcode;
        opcode.pos = k;
        opcode.size = opcode_size;
        opcode.has_details = true;
        if (entries != nullptr) {
            const std::uint64_t address = record.debug_info->code_addr + k;
            for (std::size_t i = from; i < entries->size() && (*entries)[i].address <= address; ++i) {
                if ((*entries)[i].address == address) {
                    opcode.source_file_uid = sources.uid((*entries)[i].file_name);
                    opcode.line_no = (*entries)[i].line;
                    from = i;
                    break;
                }
            }
        }
        writer.write_opcode_properties(opcode);
    }
}

void write_function(images::image_metadata_writer_t& writer,
                    const images::jitted_symbol_record_t& record,
                    source_numbering_t& sources)
{
    images::image_symbol_t symbol;
    symbol.file_offset = record.synthetic_address;
    symbol.address = record.code_addr;
    symbol.size = record.code.size();
    symbol.names.name = std::string(record.name);
    if (record.debug_info.has_value()) {
        for (const jitdump::jitted_debug_entry_t& entry : record.debug_info->entries) {
            sources.uid(entry.file_name);
        }
        symbol.source_line_mapping = function_line(*record.debug_info, sources);
    }
    writer.write_symbol(symbol, record.code);
    if (symbol.size == 0) {
        return;
    }
    const instruction_family_t family = family_of(record.elf_mach);
    if (family == instruction_family_t::none) {
        writer.write_region(family, symbol.size);
        return;
    }
    // Code whose size is no multiple of the opcode size ends in bytes that are no whole
    // instruction: they get a region of no family of their own.
    const std::uint64_t whole = symbol.size - symbol.size % opcode_size;
    if (whole > 0) {
        writer.write_region(family, whole);
        write_opcodes(writer, whole, record, sources);
    }
    if (whole < symbol.size) {
        writer.write_region(instruction_family_t::none, symbol.size - whole);
    }
}

}

void write_jitdump_metadata(const boost::filesystem::path& metadata_dir,
                            const boost::filesystem::path& source_dir,
                            std::span<const images::jitted_symbol_record_t> records,
                            const images::image_metadata_header_t& header)
{
    CORVANE_CHECK(boost::filesystem::create_directories(metadata_dir) || boost::filesystem::exists(metadata_dir));
    const boost::filesystem::path file_path = boost::filesystem::absolute(metadata_dir / "functions.bin");
    std::ofstream stream(file_path.string(), std::ios::binary | std::ios::trunc);
    images::image_metadata_writer_t writer(std::move(stream), file_path, header, false);
    source_numbering_t sources;
    for (const images::jitted_symbol_record_t& record : records) {
        write_function(writer, record, sources);
    }
    writer.finish();
    // The jitdump files may lie elsewhere than the capture's jitdumps folder, which then need
    // not exist: the root still names it, with no modification time.
    boost::system::error_code ec;
    if (boost::filesystem::exists(source_dir, ec) && !ec) {
        images::write_sources_xml(sources.table(), metadata_dir, source_dir, "");
    } else {
        images::write_sources_xml_with_root(sources.table(), metadata_dir, source_dir.string(), 0);
    }
    images::write_inlines_xml({}, metadata_dir);
}

}
