#include "analysis/db/read/applications_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <tinyxml2.h>

#include <string>

namespace corvane::analysis::db::read {

using model::generic_process_model_t;

model::generic_process_model_t read_applications_metadata(const boost::filesystem::path& db_folder)
{
    generic_process_model_t model;
    tinyxml2::XMLDocument document;
    if (!load_metadata_document(document, db_folder, "applications.xml")) {
        return model;
    }
    const tinyxml2::XMLElement& root = metadata_root(document, db_folder, "applications.xml", "applications");
    xml::for_each_child(root, "process", [&](const tinyxml2::XMLElement& process) {
        std::uint64_t vm_uid = 0;
        std::uint64_t uid = 0;
        unsigned pid = 0;
        process.QueryUnsigned64Attribute("vmUID", &vm_uid);
        process.QueryUnsigned64Attribute("uid", &uid);
        process.QueryUnsignedAttribute("pid", &pid);
        // The process's own start and end are not read: the model takes them from its threads.
        const auto upid = unique_process_id_t(uid);
        model.add_process(upid, vm_uid, static_cast<std::int32_t>(pid), std::string(xml::attribute_text(process, "name")));

        xml::for_each_child(process, "thread", [&](const tinyxml2::XMLElement& thread) {
            std::uint64_t thread_uid = 0;
            unsigned tid = 0;
            std::int64_t first_time = generic_process_model_t::unknown_first_time;
            std::int64_t last_time = generic_process_model_t::alive_at_end;
            thread.QueryUnsigned64Attribute("uid", &thread_uid);
            thread.QueryUnsignedAttribute("tid", &tid);
            thread.QueryInt64Attribute("start", &first_time);
            thread.QueryInt64Attribute("end", &last_time);
            model.add_thread(upid, unique_thread_id_t(thread_uid), static_cast<std::int32_t>(tid),
                             xml::read_bool_attribute(thread, "kernel", false),
                             xml::read_bool_attribute(thread, "idle", false), /*hidden=*/false,
                             std::string(xml::attribute_text(thread, "name")), first_time, last_time);
        });
    });
    return model;
}

}
