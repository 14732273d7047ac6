#pragma once

#include "inlined_subroutines.hpp"

#include "elfdwarf/file.hpp"
#include "elfdwarf/progress_incrementer.hpp"
#include "elfdwarf/spare_workers.hpp"

#include "image_metadata/image_metadata_writer.hpp"
#include "image_metadata/sources_xml.hpp"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <memory>

namespace corvane::elfdwarf::detail {

/// The file that makes a metadata folder complete, and the name it is written under until the
/// folder's lists are written too.
inline constexpr const char* functions_file_name = "functions.bin";
inline constexpr const char* partial_functions_file_name = "functions.bin.partial";

/// What extraction leaves for the metadata folder: the open functions.bin writer, and the
/// tables that sources.xml and inlines.xml are written from.
struct extracted_metadata_t {
    std::shared_ptr<analysis::images::image_metadata_writer_t> writer;
};

/// Analyses one classified image (with its classified debug file, or none) into functions.bin.
class elf_dwarf_metadata_extractor_t {
public:
    elf_dwarf_metadata_extractor_t(const file_t& image,
                                   const file_t* debug_image,
                                   bool read_debug_info,
                                   const function_sharing_t& sharing = {})
        : image_(image), debug_image_(debug_image), read_debug_info_(read_debug_info), sharing_(sharing)
    {
    }

    /// Creates the metadata folder and writes functions.bin into it, under its partial name. Throws exception_t for
    /// ELF/DWARF problems, cancel_exception_t when cancelled, and file-system errors.
    void extract(progress_incrementer_t& reporter,
                 const std::function<bool()>& is_cancelled,
                 const boost::filesystem::path& metadata_dir,
                 extracted_metadata_t& output);

    const analysis::images::source_table_t& sources() const noexcept { return sources_; }
    const inline_name_table_t& inline_names() const noexcept { return inline_names_; }

private:
    const file_t& image_;
    const file_t* debug_image_;
    analysis::images::source_table_t sources_;
    inline_name_table_t inline_names_;
    bool read_debug_info_;
    function_sharing_t sharing_;
};

}
