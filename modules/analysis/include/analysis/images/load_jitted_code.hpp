#pragma once

#include "jitdump/jitdump_parser.hpp"
#include "analysis/images/jitted_code_store.hpp"

#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>

namespace corvane::analysis::images {

using parse_jitdump_t = std::function<void(jitdump::jitdump_parser_t&, std::span<const std::byte>)>;

/// Maps each jitdump file in set order, parses it into the store's code map with one parser and
/// keeps the file in the store. A path that is not an existing regular file is a broken
/// invariant; mapping errors pass. Malformed jitdump data is warned about at any log threshold
/// (one line naming the file and its fault) and ends only that file; the records read before it
/// stay. The map's lookup index is built at the end.
void load_jitted_code(jitted_code_store_t& store, const std::set<std::string>& jitdump_files,
                      const parse_jitdump_t& parse);

/// The same with the parser's own parse.
void load_jitted_code(jitted_code_store_t& store, const std::set<std::string>& jitdump_files);

}
