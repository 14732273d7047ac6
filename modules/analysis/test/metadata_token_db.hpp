#pragma once

#include "analysis/report/report_db_write_root.hpp"

#include "db/codec/db_metadata_record.hpp"
#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/nowide/fstream.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvane::test {

/// A report database being written into a scratch folder, with its samples directory (key 0 of
/// the backtrace report, 1 of the SPE report) open for metadata tokens; `finish` closes it and
/// reads back the tokens.
class metadata_token_db_t {
public:
    using root_t = analysis::report::report_db_write_root_t;

    explicit metadata_token_db_t(std::uint64_t samples_key = 0)
        : samples_key_(samples_key),
          root(std::make_unique<root_t>(
              boost::nowide::ofstream((scratch / "data.db").string(), std::ios::binary | std::ios::trunc),
              boost::nowide::ofstream((scratch / "index.db").string(), std::ios::binary | std::ios::trunc)))
    {
        samples.emplace(*root, root->get_or_create_directory(0, samples_key_));
    }

    analysis::report::report_db_directory_t& directory() { return *samples; }
    /// For the sample streams beside the tokens (before `finish`).
    root_t& write_root() { return *root; }

    /// A token of any kind with these exact bytes.
    void write_raw(std::uint8_t kind, const std::vector<std::uint8_t>& bytes)
    {
        const std::span<std::byte> out = samples->chunk_stream().allocate(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(out.data(), bytes.data(), bytes.size());
        }
        samples->write_record_reference(kind, 0);
    }

    void finish()
    {
        samples.reset();
        root->close();
        root.reset();
        data = corvane::db::read::db_page_mmap_file_t::open(scratch / "data.db");
        metadata = corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(scratch / "index.db"));
    }

    /// The samples directory's record references, in file order (after `finish`).
    std::span<const corvane::db::db_record_reference_t> tokens() const
    {
        const std::uint64_t id = metadata.directories.at(0).at(samples_key_);
        const auto it = metadata.references.find(id);
        return it == metadata.references.end() ? std::span<const corvane::db::db_record_reference_t>() : it->second;
    }

    std::span<const std::byte> bytes_of(const corvane::db::db_record_reference_t& token) const
    {
        return data->get_span(token.offset, token.length);
    }

    scratch_directory_t scratch;
    std::shared_ptr<const corvane::db::read::db_page_mmap_file_t> data;
    corvane::db::read::db_metadata_file_t metadata;

private:
    std::uint64_t samples_key_;
    std::unique_ptr<root_t> root;
    std::optional<analysis::report::report_db_directory_t> samples;
};

}
