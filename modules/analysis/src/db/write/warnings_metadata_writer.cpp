/*
 * Merges two sources of warnings into one document, the setup warnings first and then those of the
 * capture, and saves it as warnings.xml. With no warnings at all the file still gets its empty
 * root element.
 */
#include "analysis/db/write/warnings_metadata_writer.hpp"

#include "analysis/db/write/save_metadata_document.hpp"

#include <tinyxml2.h>

namespace corvane::analysis::db::write {

void write_warning_element(tinyxml2::XMLElement& element, std::string_view title, std::string_view text,
                           warning_category_t category, warning_severity_t severity)
{
    // A string_view need not end in a null character, so each value passes through a temporary
    // string; tinyxml2 copies the text before that goes.
    element.SetAttribute("title", std::string(title).c_str());
    element.SetAttribute("category_id", std::string(warning_category_text(category)).c_str());
    element.SetAttribute("severity", std::string(warning_severity_text(severity)).c_str());
    element.SetText(std::string(text).c_str());
}

void write_warnings_metadata(const setup_warning_set_t& other_warnings, std::span<const warning_t> capture_warnings,
                             const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("warnings");
    document.InsertEndChild(root);
    // Setup warnings carry just a title and a text, so their category and severity are fixed here.
    for (const auto& [title, text] : other_warnings) {
        write_warning_element(*root->InsertNewChildElement("warning"), title, text, warning_category_t::pellux_setup,
                              warning_severity_t::medium);
    }
    for (const warning_t& warning : capture_warnings) {
        write_warning_element(*root->InsertNewChildElement("warning"), warning.title, warning.text, warning.category,
                              warning.severity);
    }
    save_metadata_document(document, db_folder, "warnings.xml");
}

}
