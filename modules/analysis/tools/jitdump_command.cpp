/*
 * Parses jitdump files into one shared code map, lists what the map holds and answers lookups
 * against it. The arguments are checked completely before a file is opened, so a bad lookup stops
 * the run with no output. After that the order is fixed: map and parse every file, build the
 * index, print the records, then run the lookups. A file that fails only changes the exit status,
 * and the rest is still processed.
 */
#include "jitdump_command.hpp"

#include "jitdump/invalid_jitdump_data.hpp"
#include "jitdump/jitdump_parser.hpp"

#include "core/mapped_file.hpp"
#include "core/source_location.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace corvane::analysis::tools {
namespace {

constexpr const char* usage = "Usage: trelvis-imagetool jitdump FILE... [--find PID TIME ADDR]...";

struct lookup_t {
    std::int32_t pid = 0;
    std::uint64_t time = 0;
    std::uint64_t address = 0;
};

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten. stoull
// also takes a minus sign and wraps, so pid "-1" becomes -1 again after the cast to 32 bits.
// Trailing characters, as in "12x", give none.
std::optional<std::uint64_t> number(const std::string& text)
{
    try {
        std::size_t used = 0;
        const std::uint64_t value = std::stoull(text, &used, 0);
        if (used == text.size()) {
            return value;
        }
    }
    catch (const std::exception&) {
    }
    return std::nullopt;
}

}

int run_jitdump_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> files;
    std::vector<lookup_t> lookups;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--find") {
            files.push_back(args[i]);
            continue;
        }
        // The flag and its three values need four arguments from i on; "--find 1 2" leaves three
        // and is refused.
        if (args.size() - i < 4) {
            err << usage << '\n';
            return 2;
        }
        const auto pid = number(args[i + 1]);
        const auto time = number(args[i + 2]);
        const auto address = number(args[i + 3]);
        if (!pid || !time || !address) {
            err << usage << '\n';
            return 2;
        }
        lookups.push_back({static_cast<std::int32_t>(*pid), *time, *address});
        // Skips the three values; the loop's own step moves past the flag.
        i += 3;
    }
    if (files.empty()) {
        err << usage << '\n';
        return 2;
    }

    jitdump::jitted_code_map_t map;
    jitdump::jitdump_parser_t parser(map);
    // The records point into the files, which stay mapped while the map is used.
    std::vector<std::unique_ptr<mapped_file_t>> mappings;
    int status = 0;
    for (const std::string& file : files) {
        try {
            const source_location_t here = CORVANE_HERE;
            // The mapping is stored before parsing, so it stays alive even if the parser throws
            // after adding records that point into it.
            mappings.push_back(std::make_unique<mapped_file_t>(file, here.file, here.line));
            parser.parse(mappings.back()->bytes());
        }
        catch (const std::exception& e) {
            err << file << ": " << e.what() << '\n';
            status = 1;
        }
    }
    // Built once, after the last file and before the first find.
    map.build_lookup_index();

    const std::map<std::int32_t, const jitdump::jitted_code_map_t::time_map_t*> processes = [&] {
        std::map<std::int32_t, const jitdump::jitted_code_map_t::time_map_t*> sorted;
        for (const auto& [pid, times] : map.processes) {
            sorted.emplace(pid, &times);
        }
        return sorted;
    }();
    for (const auto& [pid, times] : processes) {
        out << "pid " << pid << '\n';
        // Both levels are walked from last to first, so the listing reverses the containers' own
        // order.
        for (auto bucket = times->rbegin(); bucket != times->rend(); ++bucket) {
            out << "  time " << bucket->first << '\n';
            for (auto record = bucket->second.rbegin(); record != bucket->second.rend(); ++record) {
                const jitdump::jitted_code_record_t& r = record->second;
                out << "    0x" << std::hex << r.code_addr << std::dec << " size " << r.code_size << " index "
                    << r.code_index << " debug " << (r.debug_info ? r.debug_info->entries.size() : 0) << " name "
                    << r.name << '\n';
            }
        }
    }
    for (const lookup_t& lookup : lookups) {
        out << "find " << lookup.pid << ' ' << lookup.time << " 0x" << std::hex << lookup.address << std::dec << ": ";
        const jitdump::jitted_code_record_t* found = map.find(lookup.pid, lookup.time, lookup.address);
        if (found == nullptr) {
            out << "none\n";
        }
        else {
            // The time shown is the record's own timestamp; the one asked for stands before the
            // colon.
            out << "0x" << std::hex << found->code_addr << std::dec << " time " << found->timestamp << " name "
                << found->name << '\n';
        }
    }
    return status;
}

}
