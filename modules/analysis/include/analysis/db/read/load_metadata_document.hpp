#pragma once

#include "core/mapped_file.hpp"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace corvane::analysis::db::read {

/// A metadata file's bytes: mapped from the page cache where the system allows, read into memory
/// otherwise, so that a file of megabytes asks for no fresh memory.
class metadata_bytes_t {
public:
    std::string_view view() const noexcept
    {
        return mapping_ ? std::string_view(mapping_->data(), mapping_->size()) : std::string_view(read_);
    }

private:
    friend bool read_metadata_bytes(metadata_bytes_t&, const boost::filesystem::path&, std::string_view,
                                    const std::string&);

    std::optional<mapped_file_t> mapping_;
    std::string read_;
};

/// The two halves of load_metadata_document, for a reader that looks at the bytes first: takes the
/// file's bytes whole (false when there is none; throws for a file that cannot be read), and
/// parses them into document (throws for what is not XML), with the faults load_metadata_document
/// gives.
bool read_metadata_bytes(metadata_bytes_t& bytes, const boost::filesystem::path& db_folder, std::string_view file_name,
                         const std::string& context = {});
void parse_metadata_bytes(tinyxml2::XMLDocument& document, std::string_view bytes,
                          const boost::filesystem::path& db_folder, std::string_view file_name,
                          const std::string& context = {});

/// Loads db_folder/file_name into document. False when nothing of that name is in the folder;
/// each reader decides what an absent file means. Anything else that is there but cannot be
/// loaded (not a regular file, unreadable, not XML) throws unreadable_metadata_file_t, whose
/// message is `context`, or the file name and the fault when `context` is empty.
bool load_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name, const std::string& context = {});

/// The first element named root_name of a loaded document; when there is none, throws
/// unreadable_metadata_file_t as load_metadata_document does (a file of the set always holds
/// its root element, so one without it was cut or is something else).
const tinyxml2::XMLElement& metadata_root(const tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                                          std::string_view file_name, const char* root_name);

}
