#pragma once

#include "elfdwarf/image.hpp"
#include "elfdwarf/image_processing_context.hpp"

#include <functional>
#include <string>

namespace corvane::elfdwarf {

/// Brings the metadata folder of one image (name: its file in the images folder; for an archive
/// member the archive's file name, the member being image.entry) up to date: reused untouched
/// when its functions.bin was made from the same image bytes, debug bytes and settings (and both
/// lists are there), extracted otherwise. An ELF/DWARF problem gives one warning, removes the
/// folder and appends no record. Returns false only when extraction was cancelled.
bool process_image(image_processing_context_t& context,
                   const std::string& name,
                   const image_t& image,
                   const image_t* debug_image,
                   const std::function<bool()>& is_cancelled);

/// The path as log lines show it: quoted, with '"' and '&' escaped by '&'.
std::string quoted_path(const std::string& path);

}
