#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace corvane::tools {

/// trelvis-capturetool streams DIR [--key K]: prints the capture database of DIR decoded, one
/// line per record, then the warnings of its warnings.xml, one line each:
///   <key> <path> <time> <kind> <field>=<value>...
///   warning title="…" category=<word> severity=<word> text="…"
/// key is the first-level directory's, path the keys of the directories below it and the
/// stream's own key joined by "/", time the record's index time. Fields are decimal (all-ones
/// utids as -1), colours 0x%08X, addresses and flags 0x-hexadecimal, byte strings in hex,
/// texts quoted; lists are [a,b] with the parts of an item joined by ":". With a key, only the
/// streams of that first-level directory and no warnings. Returns 0, or 1 when DIR holds no
/// database.
int run_streams_command(const boost::filesystem::path& capture_dir, std::optional<std::uint64_t> key,
                        std::ostream& out);

/// The same from the command's arguments, DIR [--key K]; other arguments log what is wrong and
/// return 2.
int run_streams_command(std::span<const std::string> arguments, std::ostream& out);

}
