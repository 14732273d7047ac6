#pragma once

#include "analysis/db/db_root_type_key.hpp"
#include "analysis/profile/report_sample_record.hpp"
#include "analysis/report/backtrace_report.hpp"
#include "analysis/report/report_db_root.hpp"
#include "analysis/report/time_and_thread_filter.hpp"

#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "db/write/db_keyed_stream_map.hpp"
#include "db/write/db_root_base.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/nowide/fstream.hpp>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace corvane::test {

/// One sample of a report stream as the fixture writes it.
struct report_stream_sample_t {
    std::int64_t time = 0;
    analysis::profile::report_sample_t sample;
    /// Closes the L1 block after this sample, so the next one starts a new block.
    bool end_block = false;
};

/// Machine -> thread -> samples, written in the given order.
using report_streams_t = std::map<std::uint64_t, std::map<std::uint64_t, std::vector<report_stream_sample_t>>>;

/// Writes a backtrace report database (samples directory key 0) with the landed writer.
inline void write_report_db(const boost::filesystem::path& folder, const report_streams_t& streams)
{
    using strategy_t = corvane::db::write::multi_threaded_writer_strategy_t;
    using root_t = corvane::db::write::db_root_base_t<analysis::db::db_root_type_key_t, strategy_t>;
    root_t root(boost::nowide::ofstream((folder / "data.db").string(), std::ios::binary | std::ios::trunc),
                boost::nowide::ofstream((folder / "index.db").string(), std::ios::binary | std::ios::trunc));
    {
        const std::uint64_t samples = root.get_or_create_directory(0, 0);
        corvane::db::write::db_keyed_stream_map_t<root_t> machines(root, samples);
        for (const auto& [machine, threads] : streams) {
            auto& directory = machines.get_or_create(machine);
            for (const auto& [thread, entries] : threads) {
                auto writer = directory.template create_stream<corvane::db::l1_value_index_entry_t>(thread);
                std::uint64_t sequence = 0;
                for (const auto& entry : entries) {
                    const auto& s = entry.sample;
                    writer.write_record(
                        entry.time, sequence++, analysis::profile::report_sample_record_bound(s.frames.size(), s.pairs.size()),
                        [&](std::span<std::byte> out) {
                            return analysis::profile::encode_report_sample(out, s.source, s.classification, s.frames, s.pairs);
                        },
                        s.frames.empty() ? 0 : static_cast<std::uint64_t>(s.frames.front().key));
                    if (entry.end_block) {
                        writer.flush();
                    }
                }
            }
        }
    }
    root.close();
}

/// A filter of the selected threads and the window [from, to).
inline analysis::report::time_and_thread_filter_t threads(std::initializer_list<std::uint64_t> selected,
                                                         std::int64_t from = -1,
                                                         std::int64_t to = analysis::report::time_and_thread_filter_t::no_upper_bound)
{
    analysis::report::time_and_thread_filter_t filter;
    for (const std::uint64_t thread : selected) {
        filter.selected_threads.insert(unique_thread_id_t(thread));
    }
    filter.from = from;
    filter.to = to;
    return filter;
}

/// Opens the database as a report's contents, with no columns or symbols yet; the samples
/// directory is the one of the key (0 backtrace, 1 SPE).
template <typename Contents = analysis::report::backtrace_report_t::valid_report_contents_t>
std::unique_ptr<Contents> open_report_contents(const boost::filesystem::path& folder, std::uint64_t samples_key = 0)
{
    auto contents = std::make_unique<Contents>();
    contents->report_root = analysis::report::make_report_db_root(
        corvane::db::read::db_page_mmap_file_t::open(folder / "data.db"),
        corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(folder / "index.db")));
    auto& directory = contents->samples_directory;
    directory.root = contents->report_root.get();
    directory.id = contents->report_root->find_child(0, samples_key);
    for (const auto& [key, id] : contents->report_root->child_directories(directory.id)) {
        directory.machine_keys.insert(key);
    }
    return contents;
}

}
