#include "analysis/db/read/applications_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "analysis/db/read/written_form_cursor.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <tinyxml2.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::analysis::db::read {
namespace {

using model::generic_process_model_t;

constexpr std::string_view written_declaration_and_root =
    R"(<?xml version="1.0" encoding="UTF-8"?><applications version="1">)";

/// One process or thread element as read; a thread belongs to the last process before it.
struct written_entry_t {
    bool thread = false;
    std::uint64_t uid = 0;
    std::uint64_t vm_uid = 0;
    std::int32_t id = 0;
    bool kernel = false;
    bool idle = false;
    std::int64_t first_time = generic_process_model_t::unknown_first_time;
    std::int64_t last_time = generic_process_model_t::alive_at_end;
    std::string_view name;
};

/// The elements of a file in the written form, and the block their names lie in.
struct written_file_t {
    std::vector<written_entry_t> entries;
    std::unique_ptr<char[]> names;
};

/// A process or thread id as the writer prints it: the document reader takes it as an unsigned
/// 32-bit number, so that "-1" gives -1 back.
bool read_id(written_form_cursor_t& in, std::int32_t& id) noexcept
{
    std::int64_t value = 0;
    if (!in.read_signed_decimal(value) || value < std::numeric_limits<std::int32_t>::min()
        || value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    id = static_cast<std::int32_t>(value);
    return true;
}

bool read_yes_no(written_form_cursor_t& in, bool& value) noexcept
{
    value = in.skip("yes\"");
    return value || in.skip("no\"");
}

/// The optional start and end of an element, each with the space before it.
bool read_lifetime(written_form_cursor_t& in, written_entry_t& entry) noexcept
{
    if (in.skip(" start=\"") && !(in.read_signed_decimal(entry.first_time) && in.skip("\""))) {
        return false;
    }
    return !in.skip(" end=\"") || (in.read_signed_decimal(entry.last_time) && in.skip("\""));
}

/// The optional name, with the space before it.
bool read_name(written_form_cursor_t& in, text_writer_t& out, written_entry_t& entry) noexcept
{
    if (!in.skip(" name=\"")) {
        return true;
    }
    const char* const start = out.at;
    std::size_t size = 0;
    if (!in.read_value(out, size)) {
        return false;
    }
    entry.name = std::string_view(start, size);
    return true;
}

bool read_process(written_form_cursor_t& in, text_writer_t& out, written_entry_t& process) noexcept
{
    return in.read_decimal(process.uid) && in.skip("\" pid=\"") && read_id(in, process.id) && in.skip("\" vmUID=\"")
           && in.read_decimal(process.vm_uid) && in.skip("\"") && read_lifetime(in, process)
           && read_name(in, out, process);
}

bool read_thread(written_form_cursor_t& in, text_writer_t& out, written_entry_t& thread) noexcept
{
    thread.thread = true;
    return in.read_decimal(thread.uid) && in.skip("\" tid=\"") && read_id(in, thread.id) && in.skip("\"")
           && read_lifetime(in, thread) && in.skip(" kernel=\"") && read_yes_no(in, thread.kernel)
           && in.skip(" idle=\"") && read_yes_no(in, thread.idle) && read_name(in, out, thread) && in.skip("/>");
}

/// The file read in the form the writer gives it, attributes in its order; none for any other
/// form, which the document reader then reads. Nothing reaches the model before the whole file
/// has been read, so a file cut short is refused as the document reader refuses it.
std::optional<written_file_t> read_written_file(std::string_view bytes)
{
    written_form_cursor_t in(bytes);
    if (!in.skip(written_declaration_and_root)) {
        return std::nullopt;
    }
    // No name decodes to more bytes than it is written in.
    written_file_t file{{}, std::make_unique_for_overwrite<char[]>(bytes.size())};
    text_writer_t out{file.names.get()};
    while (in.skip("<process uid=\"")) {
        written_entry_t process;
        if (!read_process(in, out, process)) {
            return std::nullopt;
        }
        file.entries.push_back(process);
        if (in.skip("/>")) {
            continue;
        }
        if (!in.skip(">")) {
            return std::nullopt;
        }
        while (in.skip("<thread uid=\"")) {
            written_entry_t thread;
            if (!read_thread(in, out, thread)) {
                return std::nullopt;
            }
            file.entries.push_back(thread);
        }
        if (!in.skip("</process>")) {
            return std::nullopt;
        }
    }
    if (!in.skip("</applications>") || !in.rest().empty()) {
        return std::nullopt;
    }
    return file;
}

void add_written_entries(generic_process_model_t& model, const written_file_t& file)
{
    auto upid = unique_process_id_t(0);
    for (const written_entry_t& entry : file.entries) {
        if (!entry.thread) {
            upid = unique_process_id_t(entry.uid);
            model.add_process(upid, entry.vm_uid, entry.id, std::string(entry.name));
            continue;
        }
        model.add_thread(upid, unique_thread_id_t(entry.uid), entry.id, entry.kernel, entry.idle, /*hidden=*/false,
                         std::string(entry.name), entry.first_time, entry.last_time);
    }
}

void add_document(generic_process_model_t& model, std::string_view bytes, const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    parse_metadata_bytes(document, bytes, db_folder, "applications.xml");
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
}

}

model::generic_process_model_t read_applications_metadata(const boost::filesystem::path& db_folder)
{
    generic_process_model_t model;
    metadata_bytes_t bytes;
    if (!read_metadata_bytes(bytes, db_folder, "applications.xml")) {
        return model;
    }
    if (const std::optional<written_file_t> written = read_written_file(bytes.view())) {
        add_written_entries(model, *written);
    }
    else {
        add_document(model, bytes.view(), db_folder);
    }
    return model;
}

}
