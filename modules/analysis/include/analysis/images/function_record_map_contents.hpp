#pragma once

#include "analysis/images/function_header_footer.hpp"
#include "analysis/images/function_record_map.hpp"
#include "image_metadata/image_metadata_contents.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace corvane::analysis::images {

/// Gathers the symbols, regions and runs that image_metadata_reader_t decodes into the parts of a
/// function record map, with each function's header/footer summary.
class function_record_map_contents_t final : public image_metadata_contents_t {
public:
    /// With defer_runs the runs are checked but not kept, and the summaries are left empty: both
    /// come later, symbol by symbol (symbol_runs_contents_t).
    explicit function_record_map_contents_t(function_record_map_parts_t parts, bool defer_runs = false);

    void add_symbol(image_symbol_t symbol, std::span<const std::byte> code) override;
    /// Throws assertion_failure_t when the region would end past its symbol.
    void add_region_mapping(symbol_pos_t size, instruction_family_t family) override;
    /// With deferred runs, only the runs of families whose runs have a check of their own.
    bool takes_runs(instruction_family_t family) const override;
    void add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte> bytes) override;

    /// Completes the last symbol's summary and sorts the symbols by address when the file did
    /// not hold them in strictly ascending order.
    function_record_map_parts_t finish();

    /// Takes count symbols from first on, with their regions, from another contents with
    /// deferred runs that read a later part of the same file, as if this one had read their
    /// groups next (uids and regions follow on). Both must defer runs.
    void append(function_record_map_contents_t& later, std::size_t first, std::size_t count);

    /// Makes room for the symbols and regions of a whole file of which the part read so far
    /// held those added, at the same density with a quarter to spare, and as much in
    /// group_offsets (one a symbol group) when given: a file read in pieces then fills its
    /// vectors without moving them. Room is only address space until used.
    void reserve_in_proportion(std::uint64_t bytes_read,
                               std::uint64_t bytes_in_all,
                               std::vector<std::uint64_t>* group_offsets = nullptr);

    function_record_map_parts_t& parts() noexcept { return parts_; }
    header_footer_state_t& recogniser_state() noexcept { return state_; }

private:
    void complete_last_symbol();

    function_record_map_parts_t parts_;
    header_footer_state_t state_;
    bool in_address_order_ = true;
    bool defer_runs_ = false;
};

/// Reads the runs of one symbol group into a symbol and its regions that a first reading with
/// deferred runs made, and gives the symbol its summary.
class symbol_runs_contents_t final : public image_metadata_contents_t {
public:
    symbol_runs_contents_t(mapped_symbol_t& symbol, image_region_t* regions);

    void add_symbol(image_symbol_t symbol, std::span<const std::byte> code) override;
    /// The first reading kept them.
    bool takes_names() const override { return false; }
    /// Throws assertion_failure_t when the region is not the next one the first reading found.
    void add_region_mapping(symbol_pos_t size, instruction_family_t family) override;
    void add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte> bytes) override;

    /// Sets the symbol's summary from its runs.
    void finish();

private:
    mapped_symbol_t& symbol_;
    image_region_t* regions_;
    std::uint64_t regions_read_ = 0;
    header_footer_state_t state_;
};

/// Records a run of region and notes its instruction for the function's summary. Throws
/// assertion_failure_t for an A32/A64 detailed run of other than 4 bytes and for an unknown
/// family; with record false it only checks.
void note_opcode_run(image_region_t& region,
                     header_footer_state_t& state,
                     symbol_pos_t pos,
                     const opcode_run_t& run,
                     std::span<const std::byte> opcode_bytes,
                     bool record = true);

/// Records a run of the current region and notes its instruction for the function's summary.
/// Throws assertion_failure_t without a region, for an A32/A64 detailed run of other than 4 bytes
/// and for an unknown family.
void detect_function_header_footer(function_record_map_contents_t& contents,
                                   symbol_pos_t pos,
                                   const opcode_run_t& run,
                                   std::span<const std::byte> opcode_bytes);

}
