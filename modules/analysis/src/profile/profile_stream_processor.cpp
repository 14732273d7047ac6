#include "analysis/profile/profile_stream_processor.hpp"

#include "analysis/images/visit_address.hpp"
#include "analysis/profile/decode_backtrace_sample.hpp"
#include "analysis/profile/decode_spe_sample.hpp"
#include "analysis/profile/frame_resolver.hpp"
#include "analysis/profile/frame_unwinder.hpp"
#include "analysis/profile/report_spe_record.hpp"

#include "core/assertion_failure.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <span>

namespace corvane::analysis::profile {
namespace {

constexpr std::uint32_t periodic_sample = 0;
constexpr std::uint32_t event_based_sample = 1;
constexpr std::uint32_t off_cpu_interval = 2;
constexpr std::uint32_t metric_sample = 3;

/// The metric counter key whose column counts the metric samples.
constexpr std::uint32_t metric_sample_count_key = 0;

/// A batch of the mapping pipeline ends at whichever limit comes first: large enough that handing
/// it over costs little against mapping it, small enough that the batches in flight stay a few
/// MiB with long call chains.
constexpr std::size_t mapped_batch_samples = 8192;
constexpr std::size_t mapped_batch_frames = 65536;

constexpr std::int64_t until_capture_end = std::numeric_limits<std::int64_t>::max();

/// The length of an off-CPU interval starting at time, or nothing when it has none: a duration
/// running to the end of the capture ends at the machine's end, and an interval at or after that
/// end, or of no positive length, has none. Sample times count from the machine's earliest
/// timestamp, so its end is its start offset plus its length.
std::optional<std::uint64_t> off_cpu_length(const db::virtual_machine_metadata_t& machine,
                                            std::int64_t time,
                                            std::int64_t duration)
{
    if (duration != until_capture_end) {
        return duration > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(duration)) : std::nullopt;
    }
    // In 128 bits: the machine's times are unsigned and the sample time signed.
    const __int128 end = static_cast<__int128>(machine.start_offset) + machine.duration;
    if (time >= end) {
        return std::nullopt;
    }
    const __int128 length = end - time;
    if (length > until_capture_end) {
        return static_cast<std::uint64_t>(until_capture_end);
    }
    return static_cast<std::uint64_t>(length);
}

}

profile_stream_context_t make_profile_stream_context(std::uint64_t machine, const model::generic_process_model_t& model)
{
    profile_stream_context_t context;
    context.machine = machine;
    context.thread_exits = build_thread_exit_index(model);
    return context;
}

profile_stream_processor_t::profile_stream_processor_t(report::report_db_write_root_t& writer,
                                                       std::uint64_t samples_directory,
                                                       images::jitted_code_collector_t& collector,
                                                       const cancellation_predicate_t& cancellation,
                                                       const db::db_metadata_t& metadata_model,
                                                       images::image_map_t& image_map)
    : machines_(writer, samples_directory),
      collector_(collector),
      cancellation_(cancellation),
      metadata_model_(metadata_model),
      image_map_(image_map)
{
}

backtrace_column_uid_t profile_stream_processor_t::next_column()
{
    return backtrace_column_uid_t{next_column_uid_++};
}

template <typename Key>
backtrace_column_uid_t profile_stream_processor_t::column_of(std::unordered_map<Key, backtrace_column_uid_t>& columns,
                                                             Key key)
{
    const auto it = columns.find(key);
    if (it != columns.end()) {
        return it->second;
    }
    const backtrace_column_uid_t column = next_column();
    columns.emplace(key, column);
    return column;
}

void profile_stream_processor_t::append_pairs(std::uint64_t machine, std::int64_t time,
                                              std::vector<report_column_value_t>& pairs)
{
    auto& counter_columns = sample_.classification == metric_sample ? columns_.metric_counter_columns
                                                                      : columns_.counter_columns;
    switch (sample_.classification) {
    case periodic_sample:
        if (!columns_.periodic_samples_column) {
            columns_.periodic_samples_column = next_column();
        }
        pairs.push_back({*columns_.periodic_samples_column, 1});
        break;
    case event_based_sample:
        // Without counters the sample names no sampling event, so it counts in no EBS column.
        if (!sample_.counters.empty()) {
            pairs.push_back({column_of(columns_.ebs_columns, sample_.counters.front().key), 1});
        }
        break;
    case off_cpu_interval: {
        const auto& vm_map = metadata_model_.virtual_machines;
        const auto vm_it = vm_map.find(machine);
        CORVANE_CHECK(vm_it != vm_map.end());
        if (const auto length = off_cpu_length(vm_it->second, time, sample_.off_cpu_duration)) {
            pairs.push_back({column_of(columns_.off_cpu_columns, sample_.off_cpu_reason), *length});
        }
        break;
    }
    case metric_sample:
        pairs.push_back({column_of(columns_.metric_counter_columns, metric_sample_count_key), 1});
        break;
    default:
        CORVANE_FAIL("Unexpected sample_classification_t");
    }
    for (const backtrace_counter_value_t& counter : sample_.counters) {
        pairs.push_back({column_of(counter_columns, counter.key), counter.value});
    }
}

report_stream_writer_t& profile_stream_processor_t::writer_of(profile_stream_context_t& context, unique_thread_id_t thread)
{
    if (const auto it = context.writers.find(thread); it != context.writers.end()) {
        return *it->second;
    }
    auto& directory = machines_.get_or_create(context.machine);
    auto writer = std::make_unique<report_stream_writer_t>(
        directory.create_stream<corvane::db::l1_value_index_entry_t>(static_cast<std::uint64_t>(thread)));
    const auto [it, inserted] = context.writers.emplace(thread, std::move(writer));
    CORVANE_CHECK(inserted);
    report_stream_writer_t* const result = it->second.get();
    CORVANE_CHECK(result != nullptr);
    return *result;
}

bool profile_stream_processor_t::map_batch(
    corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>& samples,
    const corvane::db::read::db_page_mmap_file_t& capture_data,
    std::uint64_t machine,
    mapped_batch_t& batch)
{
    batch.samples.clear();
    batch.frames.clear();
    batch.pairs.clear();
    batch.cancelled = false;
    const frame_resolver_t resolver{metadata_model_.kernel_symbols, image_map_, collector_, symbol_uids_,
                                    &resolved_frames_};
    while (batch.samples.size() < mapped_batch_samples && batch.frames.size() < mapped_batch_frames) {
        const auto entry = samples.next();
        if (!entry) {
            return false;
        }
        decode_backtrace_sample(capture_data.get_span(entry->offset, entry->length), metadata_model_.executable_paths,
                                sample_);
        // Frames and pairs go straight to the batch, after those of the samples before.
        const std::size_t first_pair = batch.pairs.size();
        append_pairs(machine, entry->key0, batch.pairs);
        const std::size_t first_frame = batch.frames.size();
        append_frames(resolver, machine, sample_.thread, entry->key0, sample_.call_chain, sample_.register_values,
                      batch.frames);
        // A sample without frames still counts: its values go to the unknown function, so that the
        // report's totals are the capture's.
        if (batch.frames.size() == first_frame) {
            batch.frames.push_back({global_symbol_uid_t::unknown, 0});
        }
        batch.samples.push_back({entry->key0, entry->key1, sample_.thread, sample_.source, sample_.classification,
                                 static_cast<std::uint32_t>(batch.frames.size() - first_frame),
                                 static_cast<std::uint32_t>(batch.pairs.size() - first_pair)});
        if (cancellation_()) {
            batch.cancelled = true;
            return false;
        }
    }
    return true;
}

void profile_stream_processor_t::write_batch(const mapped_batch_t& batch, profile_stream_context_t& context)
{
    std::span<const report_frame_t> frames(batch.frames);
    std::span<const report_column_value_t> pairs(batch.pairs);
    for (const mapped_batch_t::sample_t& sample : batch.samples) {
        const auto sample_frames = frames.first(sample.frame_count);
        const auto sample_pairs = pairs.first(sample.pair_count);
        frames = frames.subspan(sample.frame_count);
        pairs = pairs.subspan(sample.pair_count);
        writer_of(context, sample.thread)
            .write_record(
                sample.key0, sample.key1, report_sample_record_bound(sample_frames.size(), sample_pairs.size()),
                [&](std::span<std::byte> out) {
                    return encode_report_sample(out, sample.source, sample.classification, sample_frames, sample_pairs);
                },
                static_cast<std::uint64_t>(sample_frames.front().key));
        flush_exited_threads(context, sample.key0);
    }
}

bool profile_stream_processor_t::process_backtrace_samples(
    corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>& samples,
    const corvane::db::read::db_page_mmap_file_t& capture_data,
    profile_stream_context_t& context)
{
    // Mapping (decoding, frame resolution, uids in first-seen order) runs on the pipeline's
    // thread, strictly in entry order; the records are written here, also in entry order, so the
    // database is the same as from one thread.
    bool cancelled = false;
    pipeline_.run([&](mapped_batch_t& batch) { return map_batch(samples, capture_data, context.machine, batch); },
                  [&](const mapped_batch_t& batch) {
                      write_batch(batch, context);
                      cancelled = cancelled || batch.cancelled;
                  });
    return !cancelled;
}

bool profile_stream_processor_t::process_spe_samples(
    corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>& samples,
    const corvane::db::read::db_page_mmap_file_t& capture_data,
    profile_stream_context_t& context)
{
    while (const auto entry = samples.next()) {
        decode_spe_sample(capture_data.get_span(entry->offset, entry->length), metadata_model_.executable_paths,
                          spe_sample_);
        const images::visited_address_t visited = resolved_frames_.resolve(context.machine, spe_sample_.pc, [&] {
            return images::visit_address(metadata_model_.kernel_symbols, image_map_, collector_, context.machine,
                                         spe_sample_.thread, entry->key0, spe_sample_.pc, symbol_uids_);
        });
        const report_frame_t frame{visited.key, visited.offset};
        const spe_sample_values_t& values = spe_sample_.values;
        const std::uint32_t source = spe_sample_.source;
        writer_of(context, spe_sample_.thread)
            .write_record(
                entry->key0, entry->key1, report_spe_record_bound(values.counters.size(), values.time_delta.has_value()),
                [&](std::span<std::byte> out) { return encode_report_spe_record(out, source, frame, values); },
                static_cast<std::uint64_t>(frame.key));
        flush_exited_threads(context, entry->key0);
        if (cancellation_()) {
            return false;
        }
    }
    return true;
}

void profile_stream_processor_t::flush_exited_threads(profile_stream_context_t& context, std::int64_t time)
{
    // The writer stays: a sample taken during the exit, or an off-CPU interval, may still follow,
    // and it must go on in the same stream, since a thread has one stream per machine.
    auto& exits = context.thread_exits;
    while (!exits.empty() && exits.begin()->first < time) {
        for (const unique_thread_id_t thread : exits.begin()->second) {
            if (const auto it = context.writers.find(thread); it != context.writers.end()) {
                it->second->flush();
            }
        }
        exits.erase(exits.begin());
    }
}

void profile_stream_processor_t::clear_stream_writers(profile_stream_context_t& context)
{
    context.writers.clear();
}

}
