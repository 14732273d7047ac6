#pragma once

#include "image_metadata/image_symbol.hpp"
#include "image_metadata/instruction_family.hpp"
#include "image_metadata/opcode_run.hpp"

#include <cstddef>
#include <span>

namespace corvane::analysis::images {

/// What image_metadata_reader_t hands the parts of one symbol group to, in file order: the symbol,
/// then each of its regions followed by that region's runs.
class image_metadata_contents_t {
public:
    virtual ~image_metadata_contents_t() = default;

    /// One function record with its code bytes (a view into the mapped file).
    virtual void add_symbol(image_symbol_t symbol, std::span<const std::byte> code) = 0;

    /// Whether add_symbol is to get the symbol's names and aliases; without, the reader reads
    /// past them alike and hands the symbol without any.
    virtual bool takes_names() const { return true; }

    /// The next region of the last symbol.
    virtual void add_region_mapping(symbol_pos_t size, instruction_family_t family) = 0;

    /// Whether add_opcode_run is to be called for the runs of the region just added, of family;
    /// the reader reads and checks the runs either way.
    virtual bool takes_runs(instruction_family_t family) const
    {
        static_cast<void>(family);
        return true;
    }

    /// One run of the last region at position pos inside it, with its bytes (cut to the region).
    virtual void add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte> bytes) = 0;
};

}
