#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "analysis/profile/backtrace_column_assignments.hpp"
#include "analysis/profile/backtrace_sample.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"
#include "analysis/profile/report_sample_record.hpp"
#include "analysis/profile/resolved_frame_cache.hpp"
#include "analysis/profile/spe_sample.hpp"
#include "analysis/profile/thread_exit_index.hpp"
#include "analysis/report/report_db_write_root.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/ordered_batch_pipeline.hpp"
#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_l1_index_iterator.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "db/read/db_stream_index_reader.hpp"
#include "db/write/db_keyed_stream_map.hpp"
#include "db/write/db_lock_strategy.hpp"
#include "db/write/db_stream_writer.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::analysis::profile {

/// The writer of one thread stream of a report database; its index entries carry the key of the
/// sample's innermost frame.
using report_stream_writer_t =
    corvane::db::write::db_stream_writer_t<corvane::db::write::multi_threaded_writer_strategy_t,
                                           corvane::db::l1_value_index_entry_t>;

/// What the mapping of one machine's capture stream keeps: the thread stream writers of that
/// machine and the thread exits still ahead of the samples.
struct profile_stream_context_t {
    /// The machine (vm_uid_t) whose stream is mapped.
    std::uint64_t machine = 0;
    std::unordered_map<unique_thread_id_t, std::unique_ptr<report_stream_writer_t>> writers;
    /// Consumed from the front as the sample time passes the exits.
    thread_exit_index_t thread_exits;
};

/// A context for the stream of one machine, with the exits of the model's threads.
profile_stream_context_t make_profile_stream_context(std::uint64_t machine, const model::generic_process_model_t& model);

/// Maps the samples of a capture database into a report database, one machine stream after the
/// other, each sample as one record of its thread's stream. A backtrace sample's call chain
/// becomes report frames, its class and counters (column, value) pairs; columns are given out
/// densely from 0 in order of first use across every stream of the task. An SPE sample's program
/// counter becomes its one frame and its values are carried over unchanged. One per report task,
/// used by the task's thread only.
class profile_stream_processor_t {
public:
    /// The samples directory lies under the writer's root. Every reference must outlive the
    /// processor.
    profile_stream_processor_t(report::report_db_write_root_t& writer,
                               std::uint64_t samples_directory,
                               images::jitted_code_collector_t& collector,
                               const cancellation_predicate_t& cancellation,
                               const db::db_metadata_t& metadata_model,
                               images::image_map_t& image_map);

    profile_stream_processor_t(const profile_stream_processor_t&) = delete;
    profile_stream_processor_t& operator=(const profile_stream_processor_t&) = delete;

    /// Maps every sample of one capture stream in entry order (each entry strictly above the one
    /// before, else an assertion failure), reading the records from the capture's data.db.
    /// Returns false when the cancellation flag stopped it after a sample, true at the stream's end.
    bool process_backtrace_samples(corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>& samples,
                                   const corvane::db::read::db_page_mmap_file_t& capture_data,
                                   profile_stream_context_t& context);

    /// The same over the block cursors of one capture stream (in any order: they are merged by
    /// their current entries).
    bool process_backtrace_samples(
        std::vector<std::unique_ptr<corvane::db::read::db_l1_index_iterator_t<corvane::db::l1_index_entry_t>>> cursors,
        const corvane::db::read::db_page_mmap_file_t& capture_data,
        profile_stream_context_t& context)
    {
        corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t> samples(std::move(cursors));
        return process_backtrace_samples(samples, capture_data, context);
    }

    /// Maps every SPE sample of one capture stream in entry order (strictly ascending, as above),
    /// each into a record of its thread's stream, whatever its frame; gives out no column.
    /// Returns false when the cancellation flag stopped it after a sample, true at the stream's end.
    bool process_spe_samples(corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>& samples,
                             const corvane::db::read::db_page_mmap_file_t& capture_data,
                             profile_stream_context_t& context);

    /// Flushes and destroys the context's writers.
    void clear_stream_writers(profile_stream_context_t& context);

    /// Releases the machine directories and their record buffers, which writes what they hold;
    /// due before the writer root is closed.
    void release_directories() noexcept { machines_.clear(); }

    const backtrace_column_assignments_t& columns() const noexcept { return columns_; }
    /// The uid the next new column gets, which is also the number of columns given out.
    std::uint64_t next_column_uid() const noexcept { return next_column_uid_; }
    global_symbol_uid_allocator_t& symbol_uids() noexcept { return symbol_uids_; }
    const global_symbol_uid_allocator_t& symbol_uids() const noexcept { return symbol_uids_; }

private:
    /// Samples mapped ahead of their writing: the mapping of the next samples overlaps the
    /// writing of these, which stays on the caller's thread and in entry order.
    struct mapped_batch_t {
        struct sample_t {
            std::int64_t key0 = 0;
            std::uint64_t key1 = 0;
            unique_thread_id_t thread = unique_thread_id_t::idle;
            std::uint32_t source = 0;
            std::uint32_t classification = 0;
            std::uint32_t frame_count = 0;
            std::uint32_t pair_count = 0;
        };
        /// Each sample's frames and pairs follow those of the samples before it.
        std::vector<sample_t> samples;
        std::vector<report_frame_t> frames;
        std::vector<report_column_value_t> pairs;
        /// Cancellation was seen after the last sample.
        bool cancelled = false;
    };

    /// Maps the next samples of the stream into the cleared batch; false once the stream ended
    /// or cancellation was seen.
    bool map_batch(corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>& samples,
                   const corvane::db::read::db_page_mmap_file_t& capture_data,
                   std::uint64_t machine,
                   mapped_batch_t& batch);
    void write_batch(const mapped_batch_t& batch, profile_stream_context_t& context);

    /// Appends the (column, value) pairs of sample_ to pairs.
    void append_pairs(std::uint64_t machine, std::int64_t time, std::vector<report_column_value_t>& pairs);
    report_stream_writer_t& writer_of(profile_stream_context_t& context, unique_thread_id_t thread);
    /// Writes the pending index entries of the threads that exited before `time`.
    static void flush_exited_threads(profile_stream_context_t& context, std::int64_t time);
    backtrace_column_uid_t next_column();

    template <typename Key>
    backtrace_column_uid_t column_of(std::unordered_map<Key, backtrace_column_uid_t>& columns, Key key);

    corvane::db::write::db_keyed_stream_map_t<report::report_db_write_root_t> machines_;
    images::jitted_code_collector_t& collector_;
    const cancellation_predicate_t& cancellation_;
    const db::db_metadata_t& metadata_model_;
    images::image_map_t& image_map_;
    global_symbol_uid_allocator_t symbol_uids_;
    resolved_frame_cache_t resolved_frames_;
    backtrace_column_assignments_t columns_;
    std::uint64_t next_column_uid_ = 0;

    // Reused from sample to sample, so that mapping allocates only when a sample is larger than
    // every one before.
    backtrace_sample_t sample_;
    spe_sample_t spe_sample_;
    ordered_batch_pipeline_t<mapped_batch_t> pipeline_;
};

}
