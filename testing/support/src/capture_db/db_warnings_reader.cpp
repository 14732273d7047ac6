/*
 * Loads warnings.xml from a capture db folder and returns its warnings in document order, or an
 * empty list when load_metadata_document returns false.
 */
#include "test_support/db_warnings_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"

#include <tinyxml2.h>

namespace corvane::test {
namespace {

std::string attribute(const tinyxml2::XMLElement& element, const char* name)
{
    // tinyxml2 answers null for a missing attribute, and a std::string must not be built from
    // null.
    const char* value = element.Attribute(name);
    return value == nullptr ? std::string() : std::string(value);
}

}

std::vector<db_warning_t> read_db_warnings(const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    if (!analysis::db::read::load_metadata_document(document, db_folder, "warnings.xml")) {
        return {};
    }
    const tinyxml2::XMLElement& root = analysis::db::read::metadata_root(document, db_folder, "warnings.xml", "warnings");
    std::vector<db_warning_t> warnings;
    for (const auto* element = root.FirstChildElement("warning"); element != nullptr;
         element = element->NextSiblingElement("warning")) {
        // GetText is null for an element without text, so such a warning gets an empty string
        // here.
        warnings.push_back({attribute(*element, "title"), attribute(*element, "category_id"),
                            attribute(*element, "severity"), element->GetText() == nullptr ? "" : element->GetText()});
    }
    return warnings;
}

}
