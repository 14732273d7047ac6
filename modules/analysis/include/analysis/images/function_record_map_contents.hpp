#pragma once

#include "analysis/images/function_header_footer.hpp"
#include "analysis/images/function_record_map.hpp"
#include "image_metadata/image_metadata_contents.hpp"

#include <cstddef>
#include <span>

namespace corvane::analysis::images {

/// Gathers the symbols, regions and runs that image_metadata_reader_t decodes into the parts of a
/// function record map, with each function's header/footer summary.
class function_record_map_contents_t final : public image_metadata_contents_t {
public:
    explicit function_record_map_contents_t(function_record_map_parts_t parts);

    void add_symbol(image_symbol_t symbol, std::span<const std::byte> code) override;
    /// Throws assertion_failure_t when the region would end past its symbol.
    void add_region_mapping(symbol_pos_t size, instruction_family_t family) override;
    void add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte> bytes) override;

    /// Completes the last symbol's summary and sorts the symbols by address when the file did
    /// not hold them in strictly ascending order.
    function_record_map_parts_t finish();

    function_record_map_parts_t& parts() noexcept { return parts_; }
    header_footer_state_t& recogniser_state() noexcept { return state_; }

private:
    void complete_last_symbol();

    function_record_map_parts_t parts_;
    header_footer_state_t state_;
    bool in_address_order_ = true;
};

/// Records a run of the current region and notes its instruction for the function's summary.
/// Throws assertion_failure_t without a region, for an A32/A64 detailed run of other than 4 bytes
/// and for an unknown family.
void detect_function_header_footer(function_record_map_contents_t& contents,
                                   symbol_pos_t pos,
                                   const opcode_run_t& run,
                                   std::span<const std::byte> opcode_bytes);

}
