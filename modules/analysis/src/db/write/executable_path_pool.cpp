/*
 * Gives each distinct executable path one record with a numeric id. Interning trims the text,
 * rejects some names, maps the kernel's to a fixed record and shortens certain paths under data,
 * then looks the result up and adds a record if it is new. ids_ and records_ grow in step, so an
 * id less first_interned is the record's index.
 */
#include "analysis/db/write/executable_path_pool.hpp"

#include "core/assertion_failure.hpp"
#include "path_components.hpp"

#include <utility>

namespace corvane::analysis::db::write {

const executable_path_t executable_path_pool_t::none_record{"<none>", executable_path_id_t::none, 0};
const executable_path_t executable_path_pool_t::idle_record{"<idle>", executable_path_id_t::idle, 0};
const executable_path_t executable_path_pool_t::kernel_record{"<kernel>", executable_path_id_t::kernel, 0};

const executable_path_t* executable_path_pool_t::intern(std::string path, bool empty_path_is_none)
{
    // Trailing control bytes, such as a newline, would otherwise give one path two records.
    while (!path.empty() && static_cast<unsigned char>(path.back()) < 32) {
        path.pop_back();
    }
    if (path.empty()) {
        return empty_path_is_none ? &none_record : nullptr;
    }
    // Null means there is no record for this path. back() relies on the empty case having returned
    // above.
    if (path == "//anon" || path.back() == '/') {
        return nullptr;
    }
    if (path == "[kernel.kallsyms]_text") {
        return &kernel_record;
    }

    std::uint64_t name_offset = executable_path_name_offset(path);
    // When the last component is the placeholder or repeats the one before it, the one before
    // becomes the whole path: components data, x, foo, foo give foo, with its name at offset 0.
    if (const path_components_t parts = split_path(path);
        parts.count >= 3 && parts.first[0] == "data" &&
        (parts.last == "<pre-initialized>" || parts.last == parts.second_to_last)) {
        // parts may refer to path's own text, so the name is copied out before path is replaced.
        path = std::string(parts.second_to_last);
        name_offset = 0;
    }

    if (const auto it = ids_.find(path); it != ids_.end()) {
        return &records_.at(static_cast<std::uint64_t>(it->second) -
                            static_cast<std::uint64_t>(executable_path_id_t::first_interned));
    }
    const auto idval =
        executable_path_id_t(static_cast<std::uint64_t>(executable_path_id_t::first_interned) + ids_.size());
    CORVANE_CHECK(idval != executable_path_id_t::invalid);
    const auto it = ids_.emplace(std::move(path), idval).first;
    // The record of each id sits at its index; a second record for one id would break that.
    const bool inserted2 = records_.size() + 1 == ids_.size();
    CORVANE_CHECK(inserted2);
    return &records_.emplace_back(executable_path_t{it->first, idval, name_offset});
}

executable_path_id_t executable_path_pool_t::intern(std::string_view path)
{
    // An empty path gives null here just as a rejected one does, and both become the none id.
    const executable_path_t* record = intern(std::string(path), false);
    return record == nullptr ? executable_path_id_t::none : record->id;
}

std::string to_string(const executable_path_t* record)
{
    if (record == nullptr) {
        return "<none>";
    }
    switch (record->id) {
    case executable_path_id_t::none:
        return "<none>";
    case executable_path_id_t::idle:
        return "<idle>";
    case executable_path_id_t::kernel:
        return "<kernel>";
    case executable_path_id_t::invalid:
        return "<invalid>";
    default:
        break;
    }
    std::string text = record->name_offset != 0 ? "EXE" : "ABS";
    text += " { id=";
    text += std::to_string(static_cast<std::uint64_t>(record->id));
    text += ", path=";
    text += record->path;
    text += ", name=";
    text += record->file_name();
    text += " }";
    return text;
}

}
