#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/db/db_root_type_key.hpp"
#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/profile/profile_stream_processor.hpp"
#include "analysis/report/report_db_write_root.hpp"
#include "analysis/profile/report_sample_record.hpp"
#include "analysis/profile/report_spe_record.hpp"
#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "captures/capture_directory.hpp"
#include "test_support/report_capture_writer.hpp"

#include "core/cancellation_predicate.hpp"
#include "db/codec/codec.hpp"
#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::test {

/// A backtrace record of the capture database, field by field; path ids all bits set name no mapping.
struct capture_record_t {
    std::uint32_t source = 0;
    std::uint64_t thread = 0;
    std::uint32_t classification = 0;
    std::uint32_t reason = 0;
    std::uint64_t abi = 0;
    /// number, value, path id
    std::vector<std::array<std::uint64_t, 3>> registers;
    std::uint8_t host_is_64_bit = 0;
    /// address, path id
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chain;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> counters;
    std::int64_t duration = 0;
};

inline constexpr std::uint64_t no_path = ~std::uint64_t{0};

/// One index entry of a capture stream and its record.
struct capture_entry_t {
    std::int64_t time = 0;
    std::uint64_t key1 = 0;
    capture_record_t record;
    /// Closes the L1 block after this entry.
    bool end_block = false;
    /// Indexes the previous entry's record again, at the same keys and offset, instead of writing one.
    bool repeat_previous = false;
};

/// The bytes of a record, as pass two lays them out.
inline std::vector<std::byte> encode_capture_record(const capture_record_t& r)
{
    namespace codec = corvane::db::codec;
    std::vector<std::byte> buffer(64 + 30 * r.registers.size() + 20 * r.chain.size() + 15 * r.counters.size());
    codec::output_span_t out = buffer;
    out = codec::write_packed_u32(out, r.source);
    out = codec::write_packed_u64(out, r.thread);
    out = codec::write_packed_u32(out, r.classification);
    out = codec::write_packed_u32(out, r.reason);
    out = codec::write_packed_u64(out, r.abi);
    out = codec::write_size(out, r.registers.size());
    for (const auto& [number, value, path] : r.registers) {
        out = codec::write_packed_u64(codec::write_packed_u64(codec::write_packed_u64(out, number), value), path);
    }
    out = codec::write(out, r.host_is_64_bit);
    out = codec::write_size(out, r.chain.size());
    for (const auto& [address, path] : r.chain) {
        out = codec::write_packed_u64(codec::write_packed_u64(out, address), path);
    }
    out = codec::write_size(out, r.counters.size());
    for (const auto& [key, value] : r.counters) {
        out = codec::write_packed_u64(codec::write_packed_u32(out, key), value);
    }
    out = codec::write(out, r.duration);
    buffer.resize(buffer.size() - out.size());
    return buffer;
}

/// Machine -> its backtrace stream's entries, in write order.
using capture_streams_t = std::map<std::uint64_t, std::vector<capture_entry_t>>;

/// Writes a capture database folder holding only backtrace streams (key 5), one per machine.
inline void write_capture_streams(const boost::filesystem::path& db_folder, const capture_streams_t& streams)
{
    using namespace analysis::db::write;
    boost::filesystem::create_directories(db_folder);
    auto root = create_capture_db_root(db_folder);
    {
        const corvane::db::write::db_stream_base_t<capture_db_root_t> directory(
            *root, root->get_or_create_directory(analysis::db::db_root_type_key_t::backtrace_samples));
        for (const auto& [machine, entries] : streams) {
            auto stream = directory.create_stream(machine);
            corvane::db::l1_index_entry_t previous;
            for (const capture_entry_t& entry : entries) {
                if (entry.repeat_previous) {
                    stream.push(previous);
                }
                else {
                    const std::vector<std::byte> bytes = encode_capture_record(entry.record);
                    // Index the record by hand to learn where it lies, for a repeat.
                    const std::span<std::byte> out = stream.chunk_stream().allocate(bytes.size());
                    std::copy(bytes.begin(), bytes.end(), out.begin());
                    const auto location = stream.chunk_stream().commit(0);
                    previous = {entry.time, entry.key1, location.offset, location.length};
                    stream.push(previous);
                }
                if (entry.end_block) {
                    stream.flush();
                }
            }
        }
    }
    root->close();
}

/// One record of a report thread stream with its index entry.
struct mapped_sample_t {
    corvane::db::l1_value_index_entry_t entry;
    analysis::profile::report_sample_t sample;
};

/// One record of an SPE report thread stream with its index entry.
struct mapped_spe_record_t {
    corvane::db::l1_value_index_entry_t entry;
    analysis::profile::report_spe_record_t record;
    std::vector<std::byte> bytes;
};

/// A report database read back: machine -> thread -> records in entry order, and the number of
/// L1 blocks of each thread stream.
struct mapped_report_t {
    std::map<std::uint64_t, std::map<std::uint64_t, std::vector<mapped_sample_t>>> samples;
    std::map<std::uint64_t, std::map<std::uint64_t, std::vector<corvane::db::l0_index_entry_t>>> blocks;
};

/// An SPE report database read back: machine -> thread -> records in entry order, and the L1
/// blocks of each thread stream.
struct mapped_spe_report_t {
    std::map<std::uint64_t, std::map<std::uint64_t, std::vector<mapped_spe_record_t>>> samples;
    std::map<std::uint64_t, std::map<std::uint64_t, std::vector<corvane::db::l0_index_entry_t>>> blocks;
};

/// The capture metadata, image map and collector of a report task over a capture database of
/// backtrace streams, and the task's report database writer with its sample processor.
class sample_mapping_fixture_t {
public:
    sample_mapping_fixture_t() : wrapper_(code_map_, metadata.process_model, metadata.virtual_machines)
    {
        metadata.executable_paths.add("/usr/bin/app", executable_path_id_t{3});
    }

    ~sample_mapping_fixture_t()
    {
        // The processor's directories refer to the writer root.
        processor.reset();
    }

    /// Writes the capture, maps every machine stream in ascending machine order and closes the
    /// report database; returns what each stream's mapping returned. Stops at the first stream
    /// that was cancelled, as the task does.
    std::vector<bool> map(const capture_streams_t& streams)
    {
        write_capture_streams(scratch_ / "db", streams);
        return map_capture(scratch_ / "db", analysis::db::db_root_type_key_t::backtrace_samples,
                           [this](auto cursors, const auto& data, auto& context) {
                               return processor->process_backtrace_samples(std::move(cursors), data, context);
                           });
    }

    /// Writes the capture with its SPE streams, reads its metadata back into `metadata` and maps
    /// the SPE streams as map() maps backtrace streams.
    std::vector<bool> map_spe(const report_capture_writer_t& capture)
    {
        capture.write();
        const analysis::capture_directory_t directory(capture.capture_root());
        metadata = analysis::db::read::read_db_metadata_set(directory,
                                                            *analysis::db::read::read_state_metadata(directory.db));
        return map_capture(capture.db_folder(), analysis::db::db_root_type_key_t::spe_samples,
                           [this](auto cursors, const auto& data, auto& context) {
                               corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t> samples(
                                   std::move(cursors));
                               return processor->process_spe_samples(samples, data, context);
                           });
    }

    /// The SPE report database written by map_spe().
    mapped_spe_report_t read_spe_report() const
    {
        const auto report = corvane::db::read::open_db_root<analysis::db::db_root_type_key_t>(report_dir() / "index.db",
                                                                                              report_dir() / "data.db");
        mapped_spe_report_t result;
        const std::uint64_t samples = report.find_child(0, 1);
        for (const auto& [machine, machine_id] : report.child_directories(samples)) {
            for (const auto& [thread, stream] : report.child_streams(machine_id)) {
                auto& records = result.samples[machine][thread];
                auto reader = report.read_stream<corvane::db::l1_value_index_entry_t>(stream);
                while (const auto entry = reader.next()) {
                    const auto bytes = report.get_span(entry->offset, entry->length);
                    records.push_back({*entry, analysis::profile::decode_report_spe_record(bytes),
                                       std::vector<std::byte>(bytes.begin(), bytes.end())});
                }
                const auto l0 = report.l0_entries(stream);
                result.blocks[machine][thread].assign(l0.begin(), l0.end());
            }
        }
        return result;
    }

    /// The report database written by map().
    mapped_report_t read_report() const
    {
        const auto report = corvane::db::read::open_db_root<analysis::db::db_root_type_key_t>(report_dir() / "index.db",
                                                                                              report_dir() / "data.db");
        mapped_report_t result;
        const std::uint64_t samples = report.find_child(0, 0);
        for (const auto& [machine, machine_id] : report.child_directories(samples)) {
            for (const auto& [thread, stream] : report.child_streams(machine_id)) {
                auto& records = result.samples[machine][thread];
                auto reader = report.read_stream<corvane::db::l1_value_index_entry_t>(stream);
                while (const auto entry = reader.next()) {
                    records.push_back(
                        {*entry, analysis::profile::decode_report_sample(report.get_span(entry->offset, entry->length))});
                }
                const auto l0 = report.l0_entries(stream);
                result.blocks[machine][thread].assign(l0.begin(), l0.end());
            }
        }
        return result;
    }

    boost::filesystem::path report_dir() const { return scratch_ / "report"; }

    analysis::db::db_metadata_t metadata;
    cancellation_predicate_t cancellation;
    std::unique_ptr<analysis::profile::profile_stream_processor_t> processor;

private:
    /// Maps every machine stream under the capture's first-level key with `process` (cursors,
    /// capture data file, context), into a report database whose samples directory is the
    /// key's: 0 for backtraces, 1 for SPE samples.
    template <typename Process>
    std::vector<bool> map_capture(const boost::filesystem::path& db_folder, analysis::db::db_root_type_key_t key,
                                  Process&& process)
    {
        const auto capture =
            corvane::db::read::open_db_root<analysis::db::db_root_type_key_t>(db_folder / "index.db", db_folder / "data.db");
        image_map_ = std::make_unique<analysis::images::image_map_t>(images_);
        collector_ = std::make_unique<analysis::images::jitted_code_collector_t>(report_dir(), 0, wrapper_);
        boost::filesystem::create_directories(report_dir());
        root_ = std::make_unique<analysis::report::report_db_write_root_t>(
            boost::nowide::ofstream((report_dir() / "data.db").string(), std::ios::binary | std::ios::trunc),
            boost::nowide::ofstream((report_dir() / "index.db").string(), std::ios::binary | std::ios::trunc));
        const std::uint64_t samples_key = key == analysis::db::db_root_type_key_t::spe_samples ? 1 : 0;
        processor = std::make_unique<analysis::profile::profile_stream_processor_t>(
            *root_, root_->get_or_create_directory(0, samples_key), *collector_, cancellation, metadata, *image_map_);
        std::vector<bool> results;
        const std::uint64_t directory = capture.find_child(key);
        const std::map<std::uint64_t, std::uint64_t> machines(capture.child_streams(directory).begin(),
                                                              capture.child_streams(directory).end());
        for (const auto& [machine, stream] : machines) {
            auto context = analysis::profile::make_profile_stream_context(machine, metadata.process_model);
            // The block cursors of the stream, as the task hands them over.
            auto cursors = corvane::db::read::make_stream_iterators<corvane::db::l1_index_entry_t>(
                capture.data_file(), capture.l0_entries(stream));
            // Writers must be released before the root closes, whatever the mapping throws.
            struct release_t {
                analysis::profile::profile_stream_processor_t& p;
                analysis::profile::profile_stream_context_t& c;
                ~release_t()
                {
                    p.clear_stream_writers(c);
                }
            } release{*processor, context};
            results.push_back(process(std::move(cursors), *capture.data_file(), context));
            if (!results.back()) {
                break;
            }
        }
        processor->release_directories();
        root_->close();
        return results;
    }

    scratch_directory_t scratch_;
    std::shared_ptr<const analysis::images::const_image_map_t> images_ =
        std::make_shared<const analysis::images::const_image_map_t>();
    jitdump::jitted_code_map_t code_map_;
    analysis::images::jitted_code_map_wrapper_t wrapper_;
    std::unique_ptr<analysis::images::image_map_t> image_map_;
    std::unique_ptr<analysis::images::jitted_code_collector_t> collector_;
    std::unique_ptr<analysis::report::report_db_write_root_t> root_;
};

}
