/*
 * Decodes a database's metadata from packed integers: after the header comes a run of records, a
 * tag followed by the fields that belong to it. Hierarchy records fill maps from parent and key to
 * id, while L0 entries and record references are grouped by stream id. Duplicates are caught as
 * records are read, links between records once all are in, and the L0 lists are sorted last. A bad
 * header or unknown tag throws codec_exception_t, whereas an inconsistent tree ends in
 * CORVANE_FAIL.
 */
#include "db/read/db_metadata_file.hpp"

#include "db/read/db_page_mmap_file.hpp"

#include "advise_will_need.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/mapped_file.hpp"
#include "core/packed_int.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <unordered_set>

namespace corvane::db::read {
namespace {

// Reads the bytes once from front to back. `rest` is the unread part, a view into memory that must
// outlive the decoder. decode() moves the result out, so a decoder serves one call.
class metadata_decoder_t {
public:
    explicit metadata_decoder_t(std::span<const std::byte> bytes) : rest(bytes) {}

    db_metadata_file_t decode()
    {
        if (!has_index_file_header(rest)) {
            throw codec_exception_t(codec_error_t::invalid_db_metadata_file);
        }
        rest = rest.subspan(index_file_header_size);
        while (!rest.empty()) {
            switch (static_cast<std::uint8_t>(next())) {
            // Padding has no fields, so the next integer is a tag again.
            case static_cast<std::uint8_t>(db_metadata_record_tag_t::padding):
                break;
            case static_cast<std::uint8_t>(db_metadata_record_tag_t::hierarchy):
                read_hierarchy();
                break;
            case static_cast<std::uint8_t>(db_metadata_record_tag_t::l0_index):
                read_l0_index();
                break;
            case static_cast<std::uint8_t>(db_metadata_record_tag_t::record_reference):
                read_record_reference();
                break;
            default:
                throw codec_exception_t(codec_error_t::invalid_db_metadata_file);
            }
        }
        check_tree();
        // Records may list a stream's blocks in any order.
        for (auto& [stream, entries] : result.l0_index) {
            std::sort(entries.begin(), entries.end());
        }
        return std::move(result);
    }

private:
    std::uint64_t next()
    {
        const auto [value, used] = corvane::codec::unpack_int<std::uint64_t>(rest);
        rest = rest.subspan(used);
        return value;
    }

    void read_hierarchy()
    {
        // The order of these reads is the record layout, so they must stay separate statements in
        // this sequence.
        const std::uint64_t parent = next();
        const std::uint64_t key = next();
        const std::uint64_t type = next();
        const std::uint64_t id = next();
        // Reserved ids cannot be defined by a record; the root may still be named as a parent.
        if (id == root_id) {
            CORVANE_FAIL("corrupted db metadata contains root id");
        }
        if (id == metadata_id) {
            CORVANE_FAIL("corrupted db metadata contains metadata id");
        }
        if (type == static_cast<std::uint64_t>(db_metadata_entry_type_t::directory)) {
            // Keys are unique per parent and per kind: a directory and a stream may both have key
            // 7 under one parent, but two directories may not. Ids are unique across both kinds.
            if (!result.directories[parent].try_emplace(key, id).second) {
                CORVANE_FAIL("corrupted db metadata contains duplicate directory key");
            }
            if (!directory_ids.insert(id).second) {
                CORVANE_FAIL("corrupted db metadata contains duplicate directory id");
            }
            // Tested in both branches, because either the directory or the stream can come first.
            if (stream_ids.count(id) != 0) {
                CORVANE_FAIL("corrupted db metadata contains duplicate id used for directory and stream");
            }
        }
        else if (type == static_cast<std::uint64_t>(db_metadata_entry_type_t::stream)) {
            if (!result.streams[parent].try_emplace(key, id).second) {
                CORVANE_FAIL("corrupted db metadata contains duplicate stream key");
            }
            if (!stream_ids.insert(id).second) {
                CORVANE_FAIL("corrupted db metadata contains duplicate stream id");
            }
            if (directory_ids.count(id) != 0) {
                CORVANE_FAIL("corrupted db metadata contains duplicate id used for directory and stream");
            }
        }
        else {
            CORVANE_FAIL("unexpected metadata entry type");
        }
    }

    void read_l0_index()
    {
        const std::uint64_t stream = next();
        l0_index_entry_t entry;
        // Negative keys are stored as their unsigned 64-bit pattern: 2^64 - 1 comes back as -1.
        entry.first.key0 = static_cast<std::int64_t>(next());
        entry.first.key1 = next();
        entry.last.key0 = static_cast<std::int64_t>(next());
        entry.last.key1 = next();
        // Taken as read: a size of zero is rejected in make_stream_iterators, and a range past the
        // end of the data in get_span.
        entry.l1_offset.offset = next();
        entry.l1_offset.size = next();
        result.l0_index[stream].push_back(entry);
    }

    void read_record_reference()
    {
        const std::uint64_t stream = next();
        db_record_reference_t reference;
        reference.kind = next();
        reference.offset = next();
        reference.length = next();
        result.references[stream].push_back(reference);
    }

    // Parents may come after their children, so the tree is checked once everything is read.
    void check_tree() const
    {
        for (const auto& [parent, children] : result.directories) {
            if (parent != root_id && directory_ids.count(parent) == 0) {
                CORVANE_FAIL("corrupted db metadata contains directory parent id without hierarchy mapping");
            }
        }
        // Unlike directories, streams get no exception for the root: its id never enters
        // directory_ids, so a stream directly below the root is refused.
        for (const auto& [parent, children] : result.streams) {
            if (directory_ids.count(parent) == 0) {
                CORVANE_FAIL("corrupted db metadata contains stream parent id without hierarchy mapping");
            }
        }
        for (const auto& [stream, entries] : result.l0_index) {
            if (stream_ids.count(stream) == 0) {
                CORVANE_FAIL("corrupted db metadata contains l0 index entry without matching stream mapping");
            }
        }
    }

    std::span<const std::byte> rest;
    db_metadata_file_t result;
    std::unordered_set<std::uint64_t> directory_ids;
    std::unordered_set<std::uint64_t> stream_ids;
};

}

// Tests the header alone, so a file that passes can still fail to decode. A missing, irregular or
// empty file gives false, the last because a zero-length file cannot be mapped; an exception
// raised while mapping is not caught here.
bool is_valid_db_metadata_file(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    const auto size = boost::filesystem::file_size(path, ec);
    if (ec || size == 0) {
        return false;
    }
    const auto where = CORVANE_HERE;
    const mapped_file_t mapping(path, where.file, where.line);
    advise_will_need(mapping.bytes());
    return has_index_file_header(mapping.bytes());
}

db_metadata_file_t decode_db_metadata_file(const db_page_mmap_file_t& file)
{
    return decode_db_metadata_file(file.bytes());
}

db_metadata_file_t decode_db_metadata_file(std::span<const std::byte> bytes)
{
    return metadata_decoder_t(bytes).decode();
}

}
