/*
 * Loads one metadata folder and describes addresses in it, one line each. The command reads the
 * addresses from its arguments or, if there are none, from standard input, and resolves each
 * through the symbol, then the region, then the line, inline and frame runs at that position. Each
 * step narrows the offset given by the one before, and a detail that is not found is left out
 * while the line goes on.
 */
#include "resolve_command.hpp"
#include "parse_address.hpp"

#include "analysis/images/function_record_map.hpp"

#include <atomic>
#include <iostream>
#include <optional>

namespace corvane::analysis::tools {

namespace {

using namespace corvane::analysis::images;

// The sign is forced so that base and offset read as one term, such as [cfa-16] or r29+16. It is
// switched off again because the stream is shared with the plain numbers that follow.
void print_location(std::ostream& out, const char* name, const frame_location_t& location)
{
    out << ' ' << name << '=';
    switch (location.type) {
        case frame_location_t::type_t::undefined:
            out << "undefined";
            return;
        case frame_location_t::type_t::same_value:
            out << "same";
            return;
        case frame_location_t::type_t::frame_record:
        case frame_location_t::type_t::cfa_offset:
            out << "[cfa" << std::showpos << location.offset << std::noshowpos << ']';
            return;
        case frame_location_t::type_t::register_offset:
            out << 'r' << location.reg << std::showpos << location.offset << std::noshowpos;
            return;
    }
    // Reached only by a value that the switch does not list, which is printed as its number.
    out << "type" << static_cast<unsigned>(location.type);
}

// A dash marks a position that was not recorded, which differs from a recorded position 0.
void print_pos(std::ostream& out, const char* name, const std::optional<symbol_pos_t>& pos)
{
    out << ' ' << name << '=';
    if (pos) {
        out << *pos;
    } else {
        out << '-';
    }
}

void resolve(const function_record_map_t& map, bool by_file_offset, std::uint64_t x, std::ostream& out)
{
    out << "0x" << std::hex << x << std::dec;
    // x is either a file offset or an address, and one flag chooses the lookup for the whole run.
    const symbol_lookup_t found = by_file_offset ? map.find_symbol_by_file_offset(x) : map.find_symbol_by_address(x);
    if (found.symbol == nullptr) {
        out << " ??\n";
        return;
    }
    const mapped_symbol_t& symbol = *found.symbol;
    const std::string& name = symbol.names.unmangled_name.empty() ? symbol.names.name : symbol.names.unmangled_name;
    out << ' ' << name << "+0x" << std::hex << found.offset << std::dec;
    if (const image_region_t* region = map.find_region(symbol, found.offset)) {
        // Runs are looked up relative to their region: offset 0x30 in a region starting at 0x20 is
        // position 0x10.
        const symbol_pos_t pos = found.offset - region->start;
        const source_line_run_t* const line = region->find_source_line_run(pos);
        if (line != nullptr && (line->source_file_uid != 0 || line->line_no != 0)) {
            const auto file = map.source_files().find(line->source_file_uid);
            out << ' ' << (file == map.source_files().end() ? std::string("??") : file->second.path) << ':'
                << line->line_no;
        }
        if (const inline_run_t* inlined = region->find_inline_run(pos)) {
            if (const auto it = map.inlined_subroutines().find(inlined->inlined_subroutine_uid);
                it != map.inlined_subroutines().end()) {
                out << " inlined=" << (it->second.unmangled_name.empty() ? it->second.name : it->second.unmangled_name);
            }
        }
        if (const frame_run_t* frame = region->find_frame_run(pos)) {
            print_location(out, "cfa", frame->cfa);
            print_location(out, "fp", frame->frame_pointer);
            print_location(out, "lr", frame->link_register);
        }
    }
    // The summary belongs to the symbol as a whole, so it is printed even when no region covers
    // the offset.
    const function_header_footer_t& summary = map.header_footer(symbol);
    print_pos(out, "frame_setup", summary.frame_setup_pos);
    print_pos(out, "epilogue", summary.epilogue_pos);
    print_pos(out, "return", summary.return_pos);
    out << " frameless=" << (summary.frameless ? "yes" : "no") << '\n';
}

}

int run_resolve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << "Usage: trelvis-imagetool resolve DIR [--file-offset] [ADDRESS...]\n";
        return 2;
    }
    // The flag may stand anywhere after DIR and applies to addresses before it too, as nothing is
    // resolved until all arguments are read.
    bool by_file_offset = false;
    std::vector<std::uint64_t> addresses;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--file-offset") {
            by_file_offset = true;
            continue;
        }
        const std::optional<std::uint64_t> address = parse_address(args[i]);
        if (!address) {
            err << "Not an address: \"" << args[i] << "\"\n";
            return 2;
        }
        addresses.push_back(*address);
    }
    // Nothing sets this, so the load runs to its end.
    const std::atomic<bool> cancel{false};
    const auto map = load_function_record_map(images::image_instance_uid_t::first_free_uid, {args[0], "", ""}, cancel);
    if (!addresses.empty()) {
        for (const std::uint64_t address : addresses) {
            resolve(*map, by_file_offset, address, out);
        }
        return 0;
    }
    std::string word;
    // Words are resolved as they arrive, so a bad one returns 2 after the earlier results are out.
    // Arguments are all checked before the folder is loaded.
    while (std::cin >> word) {
        const std::optional<std::uint64_t> address = parse_address(word);
        if (!address) {
            err << "Not an address: \"" << word << "\"\n";
            return 2;
        }
        resolve(*map, by_file_offset, *address, out);
    }
    return 0;
}

}
