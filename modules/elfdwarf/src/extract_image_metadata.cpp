/*
 * Extracts the metadata of an image into a directory and returns false if the work was cancelled.
 * The image and an optional debug file feed the extractor, which works through the writer in
 * output; the inline names and sources it gathered are written as XML afterwards. The functions
 * file gets its final name last, once both XML files are written.
 */
#include "elfdwarf/extract_image_metadata.hpp"

#include "elf_dwarf_metadata_extractor.hpp"
#include "share_out.hpp"

#include "elfdwarf/cancel_exception.hpp"
#include "elfdwarf/file.hpp"
#include "elfdwarf/progress_incrementer.hpp"

#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include <boost/filesystem/operations.hpp>
#include <llvm/Demangle/Demangle.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace corvane::elfdwarf {

bool extract_image_metadata(const image_t& image,
                            const image_t* debug_image,
                            const boost::filesystem::path& metadata_dir,
                            progress_callback_t& progress,
                            const std::function<bool()>& is_cancelled,
                            bool read_debug_info,
                            const function_sharing_t& sharing)
{
    try {
        file_t image_file(image);
        image_file.classify(image.data.data(), image.data.size());
        std::optional<file_t> debug_file;
        if (debug_image != nullptr) {
            debug_file.emplace(*debug_image);
            debug_file->classify(debug_image->data.data(), debug_image->data.size());
        }
        progress_incrementer_t reporter(progress);
        detail::elf_dwarf_metadata_extractor_t extractor(image_file, debug_file ? &*debug_file : nullptr, read_debug_info,
                                                           sharing);
        detail::extracted_metadata_t output;
        extractor.extract(reporter, is_cancelled, metadata_dir, output);
        // The writer is finished and destroyed before the rename below gives the functions file
        // its final name.
        output.writer->finish();
        output.writer.reset();

        // The names are demangled on every worker when there are many; the table is filled in
        // the order of the names all the same.
        std::vector<const detail::inline_name_table_t::value_type*> names;
        names.reserve(extractor.inline_names().size());
        for (const auto& entry : extractor.inline_names()) {
            names.push_back(&entry);
        }
        // Sized up front so that each task writes only its own elements and the vector never moves
        // while workers use it.
        std::vector<std::string> demangled(names.size());
        constexpr std::size_t names_per_task = 4096;
        // The division rounds up: 10000 names make 3 tasks, the last covering 8192 to 9999. Up to
        // 4096 names fit one task, so no spare workers are passed.
        detail::share_out(names.size() > names_per_task ? sharing.spare : nullptr,
                          (names.size() + names_per_task - 1) / names_per_task, [&](std::size_t task) {
                              const std::size_t end = std::min(names.size(), (task + 1) * names_per_task);
                              for (std::size_t i = task * names_per_task; i < end; ++i) {
                                  demangled[i] = llvm::demangle(names[i]->first);
                              }
                          });
        analysis::images::inline_table_t inlines;
        inlines.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // If two names carried the same key, try_emplace would keep the first.
            inlines.try_emplace(names[i]->second,
                                analysis::images::symbol_names_t {names[i]->first, std::move(demangled[i])});
        }
        names = {};
        demangled = {};
        analysis::images::write_inlines_xml(inlines, metadata_dir);
        analysis::images::write_sources_xml(extractor.sources(), metadata_dir, image.path, image.entry);
        // Any exception thrown earlier skips this step, so the final name is not given to an
        // unfinished extraction.
        boost::filesystem::rename(metadata_dir / detail::partial_functions_file_name,
                                  metadata_dir / detail::functions_file_name);
        reporter.complete();
        return true;
    }
    catch (const cancel_exception_t&) {
        return false;
    }
}

}
