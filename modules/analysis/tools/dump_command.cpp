/*
 * Prints a metadata folder as text, one line for each header, image, symbol, alias, region and
 * run. run_dump_command reads the inline and source tables first, since the runs refer to them by
 * uid, then maps functions.bin and lets the reader drive dump_contents_t. The callbacks depend on
 * their order: a symbol sets the base address, each region moves the region start, and a run adds
 * its own position to both. Uids and enum values that are not known are printed as such and do not
 * stop the dump.
 */
#include "dump_command.hpp"

#include "image_metadata/image_metadata_contents.hpp"
#include "image_metadata/image_metadata_reader.hpp"
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include "core/hex_text.hpp"
#include "core/quoted_text.hpp"
#include "core/log_record.hpp"
#include "core/mapped_file.hpp"

#include <boost/filesystem/operations.hpp>

#include <string>
#include <string_view>

namespace corvane::analysis::tools {
namespace {

using namespace corvane::analysis::images;

/// A number after a short prefix. Appending, rather than prefix + std::to_string(), keeps GCC 12's
/// optimiser from a false -Wrestrict warning on inserting at the front of a temporary.
std::string with_prefix(const char* prefix, std::uint64_t value)
{
    std::string text(prefix);
    text += std::to_string(value);
    return text;
}

std::string signed_offset(std::int64_t offset)
{
    // The value is negated as an unsigned number, because negating the smallest int64_t as a
    // signed one would overflow. -16 gives "-16" and 0 gives "+0".
    return offset < 0 ? with_prefix("-", -static_cast<std::uint64_t>(offset))
                      : with_prefix("+", static_cast<std::uint64_t>(offset));
}

std::string location_text(const frame_location_t& location)
{
    // There is no default case, so compilers that check switches can warn when a new enumerator is
    // not handled. A value outside the enumerators falls out of the switch and is printed as its
    // number.
    switch (location.type) {
        case frame_location_t::type_t::undefined: return "undefined";
        case frame_location_t::type_t::same_value: return "same";
        case frame_location_t::type_t::frame_record: return "record(cfa" + signed_offset(location.offset) + ")";
        case frame_location_t::type_t::cfa_offset: return "at(cfa" + signed_offset(location.offset) + ")";
        case frame_location_t::type_t::register_offset:
            return "reg" + std::to_string(location.reg) + signed_offset(location.offset);
    }
    return "type" + std::to_string(static_cast<int>(location.type));
}

const char* architecture_name(image_architecture_t architecture)
{
    switch (architecture) {
        case image_architecture_t::unknown: return "unknown";
        case image_architecture_t::aarch32: return "aarch32";
        case image_architecture_t::aarch64: return "aarch64";
        case image_architecture_t::x86_64: return "x86_64";
    }
    // Reached by a value that matches no enumerator, which is reported apart from the valid value
    // unknown.
    return "invalid";
}

/// Prints each part as the reader hands it over.
class dump_contents_t final : public image_metadata_contents_t {
public:
    // Keeps references only, so the stream and both tables must outlive this object.
    dump_contents_t(std::ostream& out, const source_files_t& sources, const inline_table_t& inlines)
        : out_(out), sources_(sources), inlines_(inlines)
    {
    }

    void add_symbol(image_symbol_t symbol, std::span<const std::byte>) override
    {
        // The uid is not handed over by the reader but counted here, from 1 in the order of the
        // symbols. The region positions start again from 0, since they are relative to the
        // function.
        ++uid_;
        address_ = symbol.address;
        region_start_ = 0;
        next_region_start_ = 0;
        out_ << "symbol uid=" << uid_ << " file_offset=" << hex(symbol.file_offset) << " address=" << hex(symbol.address)
             << " size=" << symbol.size << " stack_frame_size=" << symbol.stack_frame_size << " line=";
        if (symbol.source_line_mapping) {
            out_ << source_text(symbol.source_line_mapping->source_file_uid, symbol.source_line_mapping->line_no);
        }
        else {
            out_ << '-';
        }
        out_ << " name=" << quoted(symbol.names.name) << " unmangled=" << quoted(symbol.names.unmangled_name) << '\n';
        for (const auto& alias : symbol.aliases) {
            out_ << "  alias name=" << quoted(alias.name) << " unmangled=" << quoted(alias.unmangled_name) << '\n';
        }
    }

    void add_region_mapping(symbol_pos_t size, instruction_family_t family) override
    {
        // Regions follow each other without gaps, so each start is the sum of the sizes before it.
        // For a function at 0x1000 with regions of 8 and 2 bytes, the second is printed at 0x1008.
        region_start_ = next_region_start_;
        next_region_start_ += size;
        out_ << "  region address=" << hex(address_ + region_start_) << " family=" << family_text(family)
             << " size=" << size << '\n';
    }

    void add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte>) override
    {
        // pos counts from the start of the region, so the address needs the function's address and
        // the region's start as well.
        out_ << "    run address=" << hex(address_ + region_start_ + pos) << " size=" << run.size;
        // A plain run ends its line here, without line, frame or inline fields.
        if (run.plain) {
            out_ << " plain\n";
            return;
        }
        out_ << " line=" << source_text(run.source_file_uid, run.line_no) << " cfa=" << location_text(run.cfa)
             << " fp=" << location_text(run.frame_pointer) << " lr=" << location_text(run.link_register)
             << " inline=" << inline_text(run.inlined_subroutine_uid) << '\n';
    }

private:
    static std::string family_text(instruction_family_t family)
    {
        // Checked before the name is looked up. This relies on t32 being the highest enumerator:
        // one added after it would print as invalid until this line is changed.
        if (static_cast<std::uint8_t>(family) > static_cast<std::uint8_t>(instruction_family_t::t32)) {
            return "invalid" + std::to_string(static_cast<int>(family));
        }
        return instruction_family_name(family);
    }

    std::string source_text(std::uint64_t uid, std::uint32_t line) const
    {
        // Both must be 0 to mean that there is no line; uid 0 with a real line number is looked up
        // like any other source.
        if (uid == 0 && line == 0) {
            return "-";
        }
        const auto it = sources_.find(uid);
        const std::string path = it == sources_.end() ? with_prefix("?", uid) : it->second.path;
        return quoted(path) + ":" + std::to_string(line);
    }

    std::string inline_text(inlined_subroutine_uid_t uid) const
    {
        // This value marks a run outside any inlined subroutine, unlike a uid that is missing from
        // the table, which prints as ? and its number.
        if (uid == inlined_subroutine_uid_t::unknown_name) {
            return "-";
        }
        const auto it = inlines_.find(uid);
        if (it == inlines_.end()) {
            return with_prefix("?", static_cast<std::uint64_t>(uid));
        }
        return quoted(it->second.name);
    }

    std::ostream& out_;
    const source_files_t& sources_;
    const inline_table_t& inlines_;
    std::uint64_t uid_ = 0;
    std::uint64_t address_ = 0;
    symbol_pos_t region_start_ = 0;
    // Where the next region will begin. It is kept apart from region_start_ because the runs of
    // the current region arrive after its size has already been added here.
    symbol_pos_t next_region_start_ = 0;
};

}

int run_dump_command(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 1) {
        CORVANE_LOG(error) << "Usage: trelvis-imagetool dump DIR";
        return 2;
    }
    const boost::filesystem::path dir(args[0]);
    const auto inlines = read_inlines_xml(dir);
    const auto sources = read_sources_xml(dir);
    // Must stay alive until the loop below is done, because the reader works on the mapped bytes.
    const mapped_file_t mapping(dir / "functions.bin", __FILE__, __LINE__);
    image_metadata_reader_t reader(mapping.bytes());
    const auto& header = reader.header();
    out << "header architecture=" << architecture_name(header.architecture) << " image_hash=" << hex(header.image_hash)
        << " debug_hash=" << hex(header.debug_hash) << " triple=" << quoted(header.target_triple)
        << " features=" << quoted(header.target_features) << " member_offset=" << header.member_offset
        << " image_size=" << header.image_size << " kernel=" << (header.kernel ? 1 : 0)
        << " read_debug_info=" << (header.read_debug_info ? 1 : 0) << '\n';
    const auto image = sources.find(0);
    out << "image path=" << quoted(image->second.path) << " modified=" << image->second.modified << '\n';
    dump_contents_t contents(out, sources, inlines);
    // Each call passes further parts to contents, and the loop ends when the reader returns false.
    // The body is empty because all printing happens in the callbacks.
    while (reader.read_image_metadata(contents)) {
    }
    return 0;
}

}
