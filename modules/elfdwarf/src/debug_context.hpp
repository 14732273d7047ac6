#pragma once

#include "elfdwarf/file.hpp"
#include "elfdwarf/progress_callback.hpp"

#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugAranges.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corvane::elfdwarf::detail {

/// The first DWARF error LLVM reported through the handlers of a context. LLVM runs without
/// exception support, so the handlers only record; whoever called into LLVM throws afterwards.
struct dwarf_error_log_t {
    std::string log_name;
    std::optional<std::string> first_error;
    /// Set by the warning handler of a quiet context (create_quiet_context).
    bool warned = false;

    /// Throws exception_t with the first recorded error and the image's name.
    void throw_if_failed() const;
};

/// One LLVM DWARF context with the log its handlers write to.
struct debug_context_t {
    std::unique_ptr<llvm::DWARFContext> dwarf;
    std::shared_ptr<dwarf_error_log_t> errors;
    /// The address ranges of the file's units, built by another context over the same file that
    /// outlives this one. A worker's context reads a few units only, and building the ranges of
    /// every unit for each of them cost more than reading its own units.
    const llvm::DWARFDebugAranges* shared_aranges = nullptr;

    void throw_if_failed() const { errors->throw_if_failed(); }

    /// The compile unit holding code at address, not yet checked, or null.
    llvm::DWARFCompileUnit* unit_holding(std::uint64_t address) const;

    /// The compile unit holding code at address with all its DIEs read, or null. LLVM's address
    /// lookups dereference the unit's first DIE without checking it, so a unit whose DIEs could
    /// not be read must not reach them. Throws exception_t for DWARF errors.
    llvm::DWARFCompileUnit* unit_for_code_address(std::uint64_t address) const;
};

/// The image's own context and the one debug information is read from (the debug file's, or the
/// image's again); both null when debug information is not read.
struct debug_contexts_t {
    std::shared_ptr<debug_context_t> image;
    std::shared_ptr<debug_context_t> debug_info;
};

/// A further context over a file whose contexts were created already, for a worker that reads a
/// part of its debug information: errors and warnings are recorded in its own log, never
/// reported (a worker's reading is given up when anything was recorded). Null when the file's
/// debug sections would be copied for every context (compressed, or relocated first).
std::unique_ptr<debug_context_t> create_quiet_context(const file_t& file, const std::string& log_name);

/// Whether the file's debug sections are read in place, so that further contexts cost little.
bool debug_sections_read_in_place(const file_t& file);

/// What check_debug_sections threw for the image and for its debug file (null: nothing), when
/// the checks ran beforehand.
struct debug_section_checks_t {
    std::exception_ptr image;
    std::exception_ptr debug;
};

/// Runs check_debug_sections over the image and the debug file (or none) with the image's name.
debug_section_checks_t run_debug_section_checks(const file_t& image, const file_t* debug_image);

/// Creates the contexts. Errors name the image; warnings go to the progress callback. Damaged
/// relocation tables of debug sections and compressed sections claiming absurd sizes are rejected
/// first, as LLVM would end the process or allocate the claimed size.
/// With checks given, a file's check is not run again: what it threw is thrown in its place.
debug_contexts_t create_debug_contexts(const file_t& image,
                                       const file_t* debug_image,
                                       bool read_debug_info,
                                       progress_callback_t& progress,
                                       const debug_section_checks_t* checks = nullptr);

}
