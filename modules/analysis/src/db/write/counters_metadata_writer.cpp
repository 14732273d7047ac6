/*
 * Adds the SPE descriptions to the document's counters element, with one vm child for each pair of
 * vm and device number, and saves the result as counters.xml.
 */
#include "analysis/db/write/counters_metadata_writer.hpp"

#include "analysis/db/write/save_metadata_document.hpp"
#include "core/assertion_failure.hpp"
#include "db/write/printf_attribute.hpp"
#include "db/write/spe_description_writer.hpp"

#include <tinyxml2.h>

namespace corvane::analysis::db::write {

void write_counters_metadata(tinyxml2::XMLDocument& document,
                             const zqcformat::capture::detail::spe_target_description_mapping_t& spe_mapping,
                             const boost::filesystem::path& db_folder)
{
    auto* const element = document.FirstChildElement("counters");
    // The caller has to supply a document that already holds this element.
    CORVANE_CHECK(element != nullptr);
    for (const auto& entry : spe_mapping) {
        const auto* const description = entry.description;
        CORVANE_CHECK(description != nullptr);
        auto* spe = element->InsertNewChildElement("spe");
        write_spe_description(*spe, *description);
        for (const auto& [vm, device_no] : entry.cpus) {
            auto* child = spe->InsertNewChildElement("vm");
            // The casts make the arguments match the printf formats on any platform.
            set_printf_attribute(*child, "vm", "%llu", static_cast<unsigned long long>(vm));
            set_printf_attribute(*child, "device_no", "%u", static_cast<unsigned>(device_no));
        }
    }
    // The document itself was changed, so a second call would add the elements again.
    save_metadata_document(document, db_folder, "counters.xml");
}

}
