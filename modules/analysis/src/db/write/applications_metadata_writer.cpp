/*
 * Builds the applications.xml document from a process model and saves it into the database folder.
 * Each process becomes an element with its visible threads as children, and both levels are walked
 * in ascending key order through by_key. Small helpers turn numbers, flags and lifetimes into
 * attribute text. A process element is created before its threads are looked at and taken out
 * again if none of them is shown.
 */
#include "analysis/db/write/applications_metadata_writer.hpp"

#include "analysis/db/write/save_metadata_document.hpp"
#include "core/xml/set_attribute.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using model::generic_process_model_t;

void set_number(tinyxml2::XMLElement& element, const char* name, const char* format, auto value)
{
    // Holds the longest 64-bit decimal, 20 characters such as 18446744073709551615, and its
    // terminator. The format has to match the type of value exactly, as it passes through a
    // variadic call.
    char text[24];
    std::snprintf(text, sizeof text, format, value);
    element.SetAttribute(name, text);
}

/// Unknown start and end times are left out; the reader puts the same values back.
void set_lifetime(tinyxml2::XMLElement& element, std::int64_t first_time, std::int64_t last_time)
{
    if (first_time != generic_process_model_t::unknown_first_time) {
        set_number(element, "start", "%lld", static_cast<long long>(first_time));
    }
    if (last_time != generic_process_model_t::alive_at_end) {
        set_number(element, "end", "%lld", static_cast<long long>(last_time));
    }
}

void set_yes_no(tinyxml2::XMLElement& element, const char* name, bool value)
{
    element.SetAttribute(name, value ? "yes" : "no");
}

/// The entries of a hash map by ascending key: no hash order reaches the file, so the same model
/// always gives the same bytes.
template <class Map>
std::vector<const typename Map::value_type*> by_key(const Map& map)
{
    // Holds pointers into the map rather than copies, so the map must outlive the result and stay
    // unmodified while it is used.
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](const auto* left, const auto* right) { return left->first < right->first; });
    return entries;
}

}

void write_applications_metadata(const model::generic_process_model_t& model, const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("applications");
    document.InsertEndChild(root);
    set_number(*root, "version", "%d", 1);

    for (const auto* process_entry : by_key(model.get_processes())) {
        const auto& [upid, process] = *process_entry;
        auto* const element = root->InsertNewChildElement("process");
        set_number(*element, "uid", "%llu", static_cast<unsigned long long>(upid));
        set_number(*element, "pid", "%d", static_cast<int>(process.pid));
        set_number(*element, "vmUID", "%llu", static_cast<unsigned long long>(process.vm_uid));
        set_lifetime(*element, process.first_time, process.last_time);
        xml::set_attribute(*element, "name", process.name.data(), process.name.size());

        bool any_thread = false;
        for (const auto* thread_entry : by_key(process.threads)) {
            const auto& [utid, thread] = *thread_entry;
            // Skipped before any_thread is set, so a process with nothing but hidden threads
            // counts as having none.
            if (thread.hidden) {
                continue;
            }
            any_thread = true;
            auto* const child = element->InsertNewChildElement("thread");
            set_number(*child, "uid", "%llu", static_cast<unsigned long long>(utid));
            set_number(*child, "tid", "%d", static_cast<int>(thread.tid));
            set_lifetime(*child, thread.first_time, thread.last_time);
            set_yes_no(*child, "kernel", thread.kernel);
            set_yes_no(*child, "idle", thread.idle);
            xml::set_attribute(*child, "name", thread.name.data(), thread.name.size());
        }
        // Every listed process has a thread; one that has none to show is not listed.
        if (!any_thread) {
            // DeleteNode unlinks the element and frees it, so element must not be used after this.
            document.DeleteNode(element);
        }
    }
    save_metadata_document(document, db_folder, "applications.xml");
}

}
