#pragma once

#include "analyse_function_instructions.hpp"
#include "read_only_file_pages.hpp"

#include "elfdwarf/spare_workers.hpp"

#include <llvm/DebugInfo/DWARF/DWARFDebugAranges.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::elfdwarf::detail {

/// A function as pairing sized it, waiting to be prepared.
struct paired_function_t {
    elf_symbol_t symbol;
    std::uint64_t size = 0;
    std::vector<analysis::images::symbol_names_t> aliases;
    const fde_t* fde = nullptr;
};

/// The DWARF answers of prepare_function for every paired function (inlined ranges, the entry
/// line), read on several threads over stretches of functions in address order, each stretch
/// through DWARF contexts of its own that go when the stretch is done, so that only the units
/// of the stretches being read are held. Names are numbered within a stretch; prepare numbers
/// them in the tables in function order, so the tables and the functions get the uids that
/// preparing one function after another gives.
class function_lookups_t {
public:
    /// Reads the answers. False when anything was out of the ordinary (an error or a warning of
    /// a context, a failure, a file whose contexts are costly): then nothing of it is used, and
    /// the functions are prepared one after another through the image's own contexts, which
    /// report what they meet as they always do. Cancellation is reported through cancelled().
    bool look_up(const file_t& debug_file,
                 const std::string& log_name,
                 std::span<const paired_function_t> functions,
                 spare_workers_t& spare,
                 const std::function<bool()>& is_cancelled,
                 std::uint64_t stretch_bytes);

    bool cancelled() const noexcept { return cancelled_; }

    /// prepare_function for the function at index (indexes ascending from 0, each once), from
    /// the answers read.
    prepared_function_t prepare(function_preparation_t& preparation, std::size_t index, paired_function_t& function);

private:
    struct looked_up_t {
        /// Sorted; a uid is an index + 1 into the stretch's inline names (0: none).
        std::vector<inlined_range_t> ranges;
        /// The stretch's names met up to and including this function.
        std::size_t inline_names_end = 0;
        std::size_t source_names_end = 0;
        /// Index + 1 into the stretch's source names; 0: DWARF gave no entry line.
        std::uint64_t source = 0;
        std::uint32_t line = 0;
    };

    struct stretch_t {
        std::size_t begin = 0;
        std::size_t end = 0;
        /// Views into the debug file's sections, which the contexts read in place.
        std::vector<std::string_view> inline_names;
        std::vector<std::string> source_names;
        std::vector<looked_up_t> functions;
        bool usable = false;
        bool cancelled = false;
    };

    static void read_stretch(stretch_t& stretch,
                             const file_t& debug_file,
                             const std::string& log_name,
                             std::span<const paired_function_t> functions,
                             const std::function<bool()>& is_cancelled,
                             const read_only_file_pages_t& pages,
                             const llvm::DWARFDebugAranges& aranges);

    std::vector<stretch_t> stretches_;
    bool cancelled_ = false;
    std::size_t current_ = 0;
    std::size_t inline_names_done_ = 0;
    std::size_t source_names_done_ = 0;
    std::vector<analysis::images::inlined_subroutine_uid_t> inline_uids_;
    std::vector<std::uint64_t> source_uids_;
};

}
