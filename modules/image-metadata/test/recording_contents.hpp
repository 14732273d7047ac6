/*
 * Test double that stores what an image metadata reader reports, so that a test can compare it
 * afterwards. Symbols, region mappings and opcode runs are appended in the order of the calls, and
 * the bytes that come with them are copied into owned vectors. Two public switches decide which of
 * the optional parts are asked for.
 */
#pragma once

#include "image_metadata/image_metadata_contents.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace corvane::analysis::images::test {

/// Keeps every part the reader hands over, with the bytes it was given.
class recording_contents_t final : public image_metadata_contents_t {
public:
    struct region_t {
        symbol_pos_t size;
        instruction_family_t family;
    };
    struct run_t {
        symbol_pos_t pos;
        opcode_run_t run;
        std::vector<std::byte> bytes;
    };

    void add_symbol(image_symbol_t symbol, std::span<const std::byte> code) override
    {
        symbols.push_back(std::move(symbol));
        // Pushed together with the symbol, so codes[i] holds the bytes of symbols[i].
        codes.emplace_back(code.begin(), code.end());
    }

    bool takes_names() const override { return names; }

    // The family is ignored: one switch answers for every instruction family.
    bool takes_runs(instruction_family_t) const override { return take_runs; }

    void add_region_mapping(symbol_pos_t size, instruction_family_t family) override
    {
        regions.push_back({size, family});
    }

    void add_opcode_run(symbol_pos_t pos, const opcode_run_t& run, std::span<const std::byte> bytes) override
    {
        runs.push_back({pos, run, {bytes.begin(), bytes.end()}});
    }

    std::vector<image_symbol_t> symbols;
    std::vector<std::vector<std::byte>> codes;
    std::vector<region_t> regions;
    std::vector<run_t> runs;
    /// What takes_names and takes_runs say.
    bool names = true;
    bool take_runs = true;
};

}
