/*
 * Collects the symbols, regions and opcode runs that a reader reports and turns them into one
 * function_record_map_parts_t. A symbol stays open while its regions and runs arrive and is
 * completed when the next symbol comes or finish() is called; its runs share one recogniser state,
 * which is reset between symbols. In deferred mode runs are checked but not recorded, and contents
 * read apart can be joined with append(). symbol_runs_contents_t then takes a single symbol
 * through its regions and runs again and fills in what was left out.
 */
#include "analysis/images/function_record_map_contents.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace corvane::analysis::images {

function_record_map_contents_t::function_record_map_contents_t(function_record_map_parts_t parts, bool defer_runs)
    : parts_(std::move(parts))
    , defer_runs_(defer_runs)
{
}

// Needs at least one symbol, which both callers test first. In deferred mode header_footer is left
// for symbol_runs_contents_t::finish().
void function_record_map_contents_t::complete_last_symbol()
{
    if (!defer_runs_) {
        mapped_symbol_t& last = parts_.symbols.back();
        last.header_footer = complete_header_footer(state_, last.stack_frame_size, last.size);
    }
    state_.reset();
}

void function_record_map_contents_t::add_symbol(image_symbol_t symbol, std::span<const std::byte>)
{
    if (!parts_.symbols.empty()) {
        complete_last_symbol();
        // Equal addresses clear the flag as well; the stable sort in finish() then keeps them in
        // order of arrival.
        in_address_order_ = in_address_order_ && parts_.symbols.back().address < symbol.address;
    }
    // Built in place: a symbol is large, and a copy through a temporary is a second write of it.
    mapped_symbol_t& mapped = parts_.symbols.emplace_back();
    static_cast<image_symbol_t&>(mapped) = std::move(symbol);
    // The symbol is already in the vector, so uids start at 1. They keep the order of arrival even
    // when finish() sorts by address.
    mapped.uid = symbol_uid_t(parts_.symbols.size());
    mapped.first_region = parts_.regions.size();
    parts_.code_extent = std::max(parts_.code_extent, mapped.file_offset + mapped.size);
    parts_.address_extent = std::max(parts_.address_extent, mapped.address + mapped.size);
}

void function_record_map_contents_t::add_region_mapping(symbol_pos_t size, instruction_family_t family)
{
    auto& symbols = parts_.symbols;
    auto& regions = parts_.regions;
    CORVANE_CHECK(!symbols.empty());
    mapped_symbol_t& symbol = symbols.back();
    // Regions lie end to end: after sizes 8 and 12 the next starts at 20. The count test keeps a
    // symbol's first region from continuing the previous symbol's last one.
    const symbol_pos_t start = symbol.region_count == 0 ? 0 : regions.back().start + regions.back().size;
    // Earlier regions were checked, so start <= symbol.size and the test cannot wrap.
    if (start > symbol.size || size > symbol.size - start) {
        // With 8 of 16 bytes mapped, a region of 12 fails because only 8 are left, and the message
        // reads 8+12<16. Nothing has been added at this point.
        const std::string message = "add_region_mapping failed due to bounds issue: " + std::to_string(start) + "+" +
                                    std::to_string(size) + "<" + std::to_string(symbol.size) + " for { name=" +
                                    symbol.names.name + ", unmangled_name=" + symbol.names.unmangled_name + " }";
        throw assertion_failure_t(message.c_str(), CORVANE_HERE);
    }
    regions.push_back(image_region_t{start, size, family, {}, {}, {}});
    ++symbol.region_count;
}

// False means that note_opcode_run would return without looking at the bytes, so such runs need
// not be passed on.
bool function_record_map_contents_t::takes_runs(instruction_family_t family) const
{
    // What note_opcode_run only checks: A32 and A64 runs are whole instructions, and a family
    // it does not know fails at its first detailed run.
    return !defer_runs_ ||
           (family != instruction_family_t::none && family != instruction_family_t::data && family != instruction_family_t::t32);
}

void function_record_map_contents_t::add_opcode_run(symbol_pos_t pos,
                                                    const opcode_run_t& run,
                                                    std::span<const std::byte> bytes)
{
    if (defer_runs_) {
        CORVANE_CHECK(!parts_.regions.empty());
        // Without recording, state_ is passed along but stays untouched.
        note_opcode_run(parts_.regions.back(), state_, pos, run, bytes, false);
        return;
    }
    detect_function_header_footer(*this, pos, run, bytes);
}

// Moves count symbols, from index first on, out of later and copies their regions. The symbols are
// renumbered and rebased in place before the move, so a range can be taken only once.
void function_record_map_contents_t::append(function_record_map_contents_t& later, std::size_t first, std::size_t count)
{
    std::vector<mapped_symbol_t>& from = later.parts_.symbols;
    CORVANE_CHECK(defer_runs_ && later.defer_runs_ && first <= from.size() && count <= from.size() - first);
    if (count == 0) {
        return;
    }
    const std::uint64_t first_region = from[first].first_region;
    const mapped_symbol_t& last = from[first + count - 1];
    const std::uint64_t end_region = last.first_region + last.region_count;
    // The regions of consecutive symbols are consecutive too, so one range covers them all; this
    // check keeps the iterators below inside the vector.
    CORVANE_CHECK(first_region <= end_region && end_region <= later.parts_.regions.size());
    // Must be read before the insert, as it is the index at which the first copied region lands.
    const std::uint64_t region_base = parts_.regions.size();
    const auto regions = later.parts_.regions.begin();
    parts_.regions.insert(parts_.regions.end(), regions + static_cast<std::ptrdiff_t>(first_region),
                          regions + static_cast<std::ptrdiff_t>(end_region));
    // Grown by halves at least, not to fit: a file is read in several pieces, each appended in
    // turn, and a fit every time would move all symbols before it again at each.
    if (const std::size_t needed = parts_.symbols.size() + count; needed > parts_.symbols.capacity()) {
        // With capacity 1000, 900 symbols held and 200 to come, 1100 are needed and 1500 are
        // reserved.
        parts_.symbols.reserve(std::max(needed, parts_.symbols.capacity() + parts_.symbols.capacity() / 2));
    }
    for (std::size_t i = first; i < first + count; ++i) {
        mapped_symbol_t& symbol = from[i];
        if (!parts_.symbols.empty()) {
            in_address_order_ = in_address_order_ && parts_.symbols.back().address < symbol.address;
        }
        symbol.uid = symbol_uid_t(parts_.symbols.size() + 1);
        // If the range began at region 40 and now begins at 100, a symbol whose first region was
        // 43 gets 103.
        symbol.first_region = symbol.first_region - first_region + region_base;
        parts_.code_extent = std::max(parts_.code_extent, symbol.file_offset + symbol.size);
        parts_.address_extent = std::max(parts_.address_extent, symbol.address + symbol.size);
        parts_.symbols.push_back(std::move(symbol));
    }
    state_.reset();
}

void function_record_map_contents_t::reserve_in_proportion(std::uint64_t bytes_read,
                                                           std::uint64_t bytes_in_all,
                                                           std::vector<std::uint64_t>* group_offsets)
{
    // Nothing read would mean a division by zero below, and with everything read there is nothing
    // left to make room for.
    if (bytes_read == 0 || bytes_in_all <= bytes_read) {
        return;
    }
    // Never more than the file could hold: a symbol group takes eight bytes at least, a region
    // two.
    const auto room = [&](std::size_t count, std::uint64_t least_bytes) -> std::size_t {
        // 50 symbols in the first 1000 of 16000 bytes give 800, and 1000 with the extra quarter,
        // below the limit of 16000 / 8 = 2000. The cast comes first so that the product cannot
        // wrap as an integer.
        const long double estimate = static_cast<long double>(count) * bytes_in_all / bytes_read * 1.25L;
        return static_cast<std::size_t>(std::min<long double>(estimate, static_cast<long double>(bytes_in_all / least_bytes)));
    };
    const std::size_t groups = room(parts_.symbols.size(), 8);
    parts_.symbols.reserve(groups);
    parts_.regions.reserve(room(parts_.regions.size(), 2));
    if (group_offsets != nullptr) {
        group_offsets->reserve(groups);
    }
}

// Works on the caller's symbol and regions; regions must point at the symbol's own first region,
// since they are indexed from 0 up to region_count.
symbol_runs_contents_t::symbol_runs_contents_t(mapped_symbol_t& symbol, image_region_t* regions)
    : symbol_(symbol)
    , regions_(regions)
{
}

void symbol_runs_contents_t::add_symbol(image_symbol_t, std::span<const std::byte>)
{
}

void symbol_runs_contents_t::add_region_mapping(symbol_pos_t size, instruction_family_t family)
{
    // The second reading must report the same regions in the same order. The count is tested
    // first, so regions_ is not indexed past the symbol's last region.
    CORVANE_CHECK(regions_read_ < symbol_.region_count && regions_[regions_read_].size == size &&
                  regions_[regions_read_].family == family);
    ++regions_read_;
}

void symbol_runs_contents_t::add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte> bytes)
{
    CORVANE_CHECK(regions_read_ > 0);
    note_opcode_run(regions_[regions_read_ - 1], state_, pos, run, bytes);
}

void symbol_runs_contents_t::finish()
{
    symbol_.header_footer = complete_header_footer(state_, symbol_.stack_frame_size, symbol_.size);
}

function_record_map_parts_t function_record_map_contents_t::finish()
{
    // No further symbol will arrive to complete the last one.
    if (!parts_.symbols.empty()) {
        complete_last_symbol();
    }
    if (!in_address_order_) {
        // Regions stay where they are: each symbol carries its first_region index along.
        std::stable_sort(parts_.symbols.begin(), parts_.symbols.end(),
                         [](const mapped_symbol_t& a, const mapped_symbol_t& b) { return a.address < b.address; });
    }
    in_address_order_ = true;
    return std::move(parts_);
}

void detect_function_header_footer(function_record_map_contents_t& contents,
                                   symbol_pos_t pos,
                                   const opcode_run_t& run,
                                   std::span<const std::byte> opcode_bytes)
{
    auto& regions = contents.parts().regions;
    CORVANE_CHECK(!regions.empty());
    note_opcode_run(regions.back(), contents.recogniser_state(), pos, run, opcode_bytes);
}

void note_opcode_run(image_region_t& region,
                     header_footer_state_t& state,
                     symbol_pos_t pos,
                     const opcode_run_t& run,
                     std::span<const std::byte> opcode_bytes,
                     bool record)
{
    // A plain run leaves no trace: it is not recorded, its bytes are not checked and the
    // recogniser does not see it.
    if (run.plain) {
        return;
    }
    if (record) {
        region.record_run(pos, run);
    }

    // pos counts from the region's start, the recogniser from the symbol's: pos 8 in a region
    // starting at 24 is 32.
    const symbol_pos_t q = region.start + pos;
    const auto word = [&] {
        CORVANE_CHECK(opcode_bytes.size() == 4);
        // Lowest byte first: 78 56 34 12 gives 0x12345678.
        return std::to_integer<std::uint32_t>(opcode_bytes[0]) | std::to_integer<std::uint32_t>(opcode_bytes[1]) << 8 |
               std::to_integer<std::uint32_t>(opcode_bytes[2]) << 16 |
               std::to_integer<std::uint32_t>(opcode_bytes[3]) << 24;
    };
    switch (region.family) {
        case instruction_family_t::none:
        case instruction_family_t::data:
        case instruction_family_t::t32:
            return;
        case instruction_family_t::a32:
            if (!record) {
                // Called only for its check that the run has exactly four bytes; the value is
                // dropped.
                word();
                return;
            }
            state.a32_seen = true;
            note_a32_instruction(state, q, word());
            return;
        case instruction_family_t::a64:
            if (!record) {
                word();
                return;
            }
            state.a64_seen = true;
            note_a64_instruction(state, q, word());
            return;
    }
    // Every case above returns, so only a family value outside the enumerators listed gets here.
    CORVANE_FAIL("Unexpected instruction_family_t");
}

}
