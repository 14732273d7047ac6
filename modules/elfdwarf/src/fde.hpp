#pragma once

#include "frame_section_reader.hpp"

#include "image_metadata/frame_location.hpp"
#include "image_metadata/image_metadata_header.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <llvm/TargetParser/Triple.h>

namespace llvm {
class DWARFDebugFrame;
}

namespace corvane::elfdwarf::detail {

/// The unwind state from offset on (relative to the FDE's start) up to the next row.
struct fde_row_t {
    std::uint64_t offset = 0;
    analysis::images::frame_location_t frame_pointer;
    analysis::images::frame_location_t link_register;
    analysis::images::frame_location_t cfa;

    friend bool operator==(const fde_row_t&, const fde_row_t&) = default;
};

/// One frame description entry reduced to the three locations per row.
/// The programs of an FDE read straight from its section, run again when its function is
/// analysed instead of keeping its rows from the start (for a large image they would take more
/// memory than the rest of its analysis).
struct fde_replay_t {
    frame_description_t description;
    analysis::images::image_architecture_t architecture = analysis::images::image_architecture_t::unknown;
    llvm::Triple::ArchType arch = llvm::Triple::UnknownArch;
};

struct fde_t {
    /// Empty when replay is set.
    std::vector<fde_row_t> rows;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    /// The largest absolute CFA offset over the rows.
    std::uint32_t stack_frame_size = 0;
    std::optional<fde_replay_t> replay;
};

/// The rows of the FDE: its own, or those its programs give again (held in buffer).
std::span<const fde_row_t> rows_of(const fde_t& fde, std::vector<fde_row_t>& buffer);

/// How the rows of each FDE are found: by a call-frame interpreter that allocates nothing per
/// row (LLVM's unwind table taking only what it does not model), or by LLVM's unwind table for
/// every FDE, the reference the interpreter is checked against.
enum class fde_rows_by_t { interpreter, unwind_table };

/// Appends the FDEs of table a when it is present and has entries, else of table b. Throws
/// exception_t (context: the image's name) when LLVM cannot evaluate an FDE.
void extract_fdes(std::vector<fde_t>& out,
                  const llvm::DWARFDebugFrame* a,
                  const llvm::DWARFDebugFrame* b,
                  const std::string& context,
                  analysis::images::image_architecture_t architecture,
                  fde_rows_by_t rows_by = fde_rows_by_t::interpreter);

/// The same, read straight from the sections' bytes without LLVM's parse (which keeps every
/// entry's instructions), for sections in the plain form frame_section_reader takes and FDEs the
/// interpreter models whole. b may be null. Returns false with out unchanged otherwise: the
/// caller then calls extract_fdes, which gives the same rows or LLVM's error. The FDEs keep
/// their programs to replay, which refer into the sections' bytes: those must outlive out.
bool extract_fdes_directly(std::vector<fde_t>& out,
                           const frame_section_t& a,
                           const frame_section_t* b,
                           analysis::images::image_architecture_t architecture,
                           llvm::Triple::ArchType arch);

/// Sorts the list by address, drops neighbouring duplicates and gives an FDE that starts inside
/// an earlier one size 0 and no rows.
void compact_fdes(std::vector<fde_t>& fdes);

/// The rows still ahead of the current position of one function.
struct fde_row_span_t {
    const fde_row_t* first = nullptr;
    std::size_t count = 0;
};

/// The row in effect at offset, advancing the span to it; none past the FDE's size.
std::optional<fde_row_t> find_fde_row(std::uint64_t offset, std::uint64_t fde_size, fde_row_span_t& rows);

}
