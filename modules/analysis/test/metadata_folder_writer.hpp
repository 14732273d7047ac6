/*
 * Builds a small metadata folder on disk from a list of plain symbol descriptions. sources.xml and
 * inlines.xml are written first with fixed contents, then one image_metadata_writer_t streams the
 * symbols into functions.bin in the order of the list. The uids 1 and 7 tie the files together:
 * the opcode properties refer to the source file and the inlined subroutine that the XML files
 * list under them.
 */
#pragma once

#include "image_metadata/image_metadata_header.hpp"
#include "image_metadata/image_metadata_writer.hpp"
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace corvane::analysis::images::test {

/// One function of a test metadata folder: one region (no instruction family) over its whole size, line 10 of
/// /src/<name>.c, and from inline_from on the inlined subroutine 7.
struct test_symbol_t {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::string name;
    std::vector<std::string> aliases = {};
    /// The file offset; the address when not given.
    std::optional<std::uint64_t> file_offset = std::nullopt;
    std::optional<std::uint64_t> inline_from = std::nullopt;
};

/// Writes dir/functions.bin, sources.xml (naming image, created when missing) and inlines.xml.
inline void write_metadata_folder(const boost::filesystem::path& dir,
                                  const std::vector<test_symbol_t>& symbols,
                                  const image_metadata_header_t& header = {})
{
    boost::filesystem::create_directories(dir);
    const boost::filesystem::path image = dir / "image.bytes";
    { std::ofstream(image.string()) << "image"; }
    write_sources_xml({{"/src/test.c", 1}}, dir, image, "");
    boost::filesystem::remove(image);
    write_inlines_xml({{inlined_subroutine_uid_t(7), {"_Z6helperv", "helper()"}}}, dir);

    std::ofstream stream((dir / "functions.bin").string(), std::ios::binary | std::ios::trunc);
    image_metadata_writer_t writer(std::move(stream), dir / "functions.bin", header, false);
    for (const test_symbol_t& s : symbols) {
        image_symbol_t symbol;
        symbol.address = s.address;
        symbol.file_offset = s.file_offset.value_or(s.address);
        symbol.size = s.size;
        symbol.names.name = s.name;
        symbol.names.unmangled_name = s.name;
        for (const std::string& alias : s.aliases) {
            symbol.aliases.push_back({alias, alias});
        }
        writer.write_symbol(symbol, std::vector<std::byte>(s.size));
        // A symbol of size 0 is written with empty code and gets neither a region nor opcode
        // properties.
        if (s.size == 0) {
            continue;
        }
        writer.write_region(instruction_family_t::none, s.size);
        // Splits the function into two runs: size 64 with inline_from 16 gives 0 to 16 and 16 to
        // 64. Without inline_from, or with one past the end, split is the size and the second run
        // is skipped; an inline_from of 0 skips the first.
        const std::uint64_t split = std::min(s.inline_from.value_or(s.size), s.size);
        opcode_properties_t run;
        run.has_details = true;
        run.source_file_uid = 1;
        run.line_no = 10;
        run.cfa = {16, 31, frame_location_t::type_t::register_offset};
        if (split > 0) {
            run.pos = 0;
            run.size = split;
            writer.write_opcode_properties(run);
        }
        if (split < s.size) {
            run.pos = split;
            run.size = s.size - split;
            // run still carries the source file, line and frame values set above, so the two runs
            // differ in position, size and this uid.
            run.inlined_subroutine_uid = inlined_subroutine_uid_t(7);
            writer.write_opcode_properties(run);
        }
    }
    writer.finish();
}

}
