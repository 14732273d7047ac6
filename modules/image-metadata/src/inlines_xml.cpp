/*
 * Stores the table of inlined subroutine names as inlines.xml in the metadata directory and reads
 * it back. Writing streams one element per entry, so large tables are not held as text; reading
 * loads the whole document and rejects a wrong version, incomplete entries and repeated uids.
 */
#include "image_metadata/inlines_xml.hpp"

#include "metadata_xml_file.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <tinyxml2.h>

#include <cstdint>

namespace corvane::analysis::images {
namespace {

constexpr const char* parse_failure = "failed to parse inlines.xml";

}

void write_inlines_xml(const inline_table_t& inlines, const boost::filesystem::path& metadata_dir)
{
    metadata_xml_writer_t writer(metadata_dir / "inlines.xml");
    tinyxml2::XMLPrinter& printer = writer.printer();
    printer.OpenElement("inlines", false);
    printer.PushAttribute("version", 1);
    for (const auto& [uid, names] : inlines) {
        printer.OpenElement("inline", false);
        printer.PushAttribute("uid", static_cast<std::uint64_t>(uid));
        printer.PushAttribute("name", names.name.c_str());
        // Left out when it adds nothing; the reader then yields an empty unmangled name, also
        // where both names were equal.
        if (!names.unmangled_name.empty() && names.unmangled_name != names.name) {
            printer.PushAttribute("unmangled_name", names.unmangled_name.c_str());
        }
        printer.CloseElement(false);
        // Called after each closed element, which keeps the printed text in memory to about a
        // megabyte plus one entry.
        writer.flush_if_large();
    }
    printer.CloseElement(false);
    // Needed even for small tables: text still in the printer reaches the file only here, and
    // write errors are reported here.
    writer.finish();
}

inline_table_t read_inlines_xml(const boost::filesystem::path& metadata_dir)
{
    tinyxml2::XMLDocument document;
    load_metadata_xml(document, metadata_dir / "inlines.xml");
    const auto* root = document.FirstChildElement("inlines");
    if (root == nullptr) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, parse_failure);
    }
    // A missing version reads as 0 and is refused too.
    if (root->Int64Attribute("version", 0) != 1) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, "invalid version in inlines.xml");
    }
    inline_table_t inlines;
    for (const auto* element = root->FirstChildElement("inline"); element != nullptr;
         element = element->NextSiblingElement("inline")) {
        const auto uid = element->Unsigned64Attribute("uid", 0);
        const char* name = element->Attribute("name");
        // Zero is also the default for a missing or unreadable uid, so one test covers these
        // cases.
        if (uid == 0 || name == nullptr || name[0] == '\0') {
            throw codec_exception_t(codec_error_t::invalid_db_metadata_file, parse_failure);
        }
        const char* unmangled = element->Attribute("unmangled_name");
        const bool inserted =
            inlines
                .emplace(static_cast<inlined_subroutine_uid_t>(uid), symbol_names_t{name, unmangled ? unmangled : ""})
                .second;
        // emplace keeps the first entry, so a repeated uid shows up as a failed insertion.
        CORVANE_CHECK(inserted);
    }
    return inlines;
}

}
