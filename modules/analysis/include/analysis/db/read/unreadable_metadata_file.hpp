#pragma once

#include "core/codec_error.hpp"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace corvane::analysis::db::read {

/// A file of the database folder that is there but cannot be read or parsed: a database whose
/// metadata set holds one is not complete. The message is the reader's own text; the path and
/// the fault ("could not be parsed. XMLError=...", "is not a regular file") tell which file it
/// was and what failed.
class unreadable_metadata_file_t : public codec_exception_t {
public:
    unreadable_metadata_file_t(const boost::filesystem::path& file, const std::string& fault, const std::string& context);

    const boost::filesystem::path& file() const noexcept;
    const std::string& fault() const noexcept;

private:
    struct details_t {
        boost::filesystem::path file;
        std::string fault;
    };
    // Shared, so that copying the exception cannot throw.
    std::shared_ptr<const details_t> details_;
};

}
