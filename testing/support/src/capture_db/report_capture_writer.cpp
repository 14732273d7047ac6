/*
 * Holds samples, processes, counters and symbols in memory and writes them out as one capture db
 * when write is called. The shorter write overloads hand sources that yield nothing to the last
 * one, which works in two stages. First it fills the root with backtrace and SPE streams, one per
 * machine, taking stored samples before those pulled from the sources. Once the root is closed it
 * writes the XML metadata, where order matters for virtual-machines.xml: the file must exist
 * before records of further machines are added. Recorded data stays in the writer, since write is
 * const.
 */
#include "test_support/report_capture_writer.hpp"

#include "analysis/db/write/applications_metadata_writer.hpp"
#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counter_elements_writer.hpp"
#include "analysis/db/write/counters_metadata_writer.hpp"
#include "analysis/db/write/executable_paths_metadata_writer.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"
#include "analysis/db/write/state_metadata_writer.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"
#include "analysis/db/write/warnings_metadata_writer.hpp"
#include "db/codec/codec.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <map>
#include <memory>

namespace corvane::test {
namespace {

namespace write = analysis::db::write;

// The classification that makes write_sample store a duration with the sample.
constexpr std::uint32_t off_cpu_interval = 2;

/// Each machine's samples in time order, equal times in the order they were given.
template <typename Sample>
std::map<std::uint64_t, std::vector<const Sample*>> samples_by_machine(const std::vector<Sample>& samples)
{
    // The lists point into the caller's vector, so it must outlive the map and must not grow or
    // shrink meanwhile.
    std::map<std::uint64_t, std::vector<const Sample*>> machines;
    for (const Sample& sample : samples) {
        machines[sample.machine].push_back(&sample);
    }
    for (auto& [machine, list] : machines) {
        std::stable_sort(list.begin(), list.end(), [](const Sample* a, const Sample* b) { return a->time < b->time; });
    }
    return machines;
}

/// The SPE stream of one machine, numbering its records as pass two does.
struct spe_stream_t {
    write::capture_db_stream_t stream;
    std::uint64_t records = 0;

    void write(const capture_spe_sample_t& sample)
    {
        const std::vector<std::byte> bytes = encode_capture_spe_record(sample);
        // The bytes go in first because the index entry needs the offset and length that append
        // returns. Time and record number are kept in that entry only; the encoded bytes hold
        // neither. Three samples of one machine get the numbers 0, 1 and 2.
        const auto location = stream.chunk_stream().append(bytes);
        stream.push({sample.time, records++, location.offset, location.length});
    }
};

/// Appends the record of a machine other than the primary one to virtual-machines.xml.
void add_machine_record(const boost::filesystem::path& db, std::uint64_t machine, const write::timesync_info_t& frame)
{
    const std::string file = (db / "virtual-machines.xml").string();
    tinyxml2::XMLDocument document;
    // The file is read back from disk, so write_virtual_machines_metadata must have run before.
    // Each call loads and saves the whole document.
    if (document.LoadFile(file.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("cannot read " + file);
    }
    tinyxml2::XMLElement* const root = document.RootElement();
    // An earliest delta of 1000, a start offset of 50 and a duration of 200 give a start of 1050
    // and an end of 1250.
    const auto start = static_cast<std::uint64_t>(frame.earliest_monotonic_delta) + frame.start_offset;
    write::write_vm_element(*root, frame.earliest_monotonic_delta, start, start + static_cast<std::uint64_t>(frame.duration),
                            frame.monotonic_start.value_or(0), frame.monotonic_start.has_value(), false);
    // The uid is added afterwards to the last vm child, which relies on write_vm_element placing
    // its element at the end of the root.
    root->LastChildElement("vm")->SetAttribute("uid", std::to_string(machine).c_str());
    if (document.SaveFile(file.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("cannot write " + file);
    }
}

void write_sample(write::db_backtrace_event_streams_t& stream, const capture_sample_t& s)
{
    const unique_thread_id_t utid{s.utid};
    // Only this branch passes the duration on; with another classification a duration set in the
    // sample is dropped.
    if (s.classification == off_cpu_interval) {
        stream.write_off_cpu_interval(s.time, s.cpu, utid, s.switch_state, s.chain, s.registers, s.values, s.duration);
    }
    else {
        stream.write_sample(s.time, s.cpu, utid, s.classification, s.switch_state, s.chain, s.registers, s.values);
    }
}

}

// The fields carry no tags, so a reader must take them in exactly this order. The machine is not
// among them: it shows only in the choice of stream.
std::vector<std::byte> encode_capture_spe_record(const capture_spe_sample_t& s)
{
    namespace codec = corvane::db::codec;
    // Room is reserved up front and trimmed at the end: with two counters the buffer starts at 75
    // + 12 = 87 bytes. out is the part still unwritten, so if 50 bytes remain, the record is 37
    // bytes long. A new field needs a larger reserve here.
    std::vector<std::byte> buffer(75 + 6 * s.counters.size());
    codec::output_span_t out = buffer;
    out = codec::write_packed_u32(out, s.cpu);
    out = codec::write_packed_u64(out, s.utid);
    out = codec::write_packed_u64(out, s.address);
    out = codec::write(out, s.path);
    out = codec::write(out, s.pc_flags);
    out = codec::write_size(out, s.counters.size());
    for (const auto& [index, value] : s.counters) {
        out = codec::write_packed_u32(codec::write(out, index), value);
    }
    out = codec::write_packed_u64(out, s.events);
    out = codec::write_packed_u32(out, s.data_source);
    out = codec::write(out, s.operation_class);
    out = codec::write(out, s.operation_subclass);
    out = codec::write(out, s.present);
    out = codec::write(out, s.interval_presence);
    // The interval takes up space only when its presence value is non-zero, so that value has to
    // come first to tell a reader whether an interval follows.
    if (s.interval_presence != 0) {
        out = codec::write(out, s.interval);
    }
    buffer.resize(buffer.size() - out.size());
    return buffer;
}

// Sets just these four properties; the rest of the record keeps its defaults.
counter_record_t counter_definition(std::string title, std::string name, std::string counter_name, bool metric)
{
    counter_record_t counter;
    counter.common.basic_properties.title = std::move(title);
    counter.common.basic_properties.name = std::move(name);
    counter.common.counter_name = std::move(counter_name);
    counter.common.metric = metric;
    return counter;
}

report_capture_writer_t::report_capture_writer_t(boost::filesystem::path capture_root) : root_(std::move(capture_root))
{
}

executable_path_id_t report_capture_writer_t::path(const std::string& path, bool referenced)
{
    const executable_path_id_t id = pool_.intern(path);
    // Passing false does not remove an id that an earlier call put into the set.
    if (referenced) {
        referenced_.insert(id);
    }
    return id;
}

void report_capture_writer_t::process(std::uint64_t upid, std::uint64_t machine, std::int32_t pid, std::string name)
{
    model_.add_process(unique_process_id_t(upid), machine, pid, std::move(name));
}

void report_capture_writer_t::thread(std::uint64_t upid, std::uint64_t utid, std::int32_t tid, std::string name,
                                     std::int64_t first_time, std::int64_t exit_time, bool kernel)
{
    model_.add_thread(unique_process_id_t(upid), unique_thread_id_t(utid), tid, kernel, false, false, std::move(name),
                      first_time, exit_time);
}

void report_capture_writer_t::kernel_symbol(analysis::db::kernel_symbol_t symbol)
{
    kernel_symbols_.push_back(std::move(symbol));
}

void report_capture_writer_t::metric(counter_record_t definition, analysis::db::metric_sampling_t sampling)
{
    metrics_.emplace_back(std::move(definition), std::move(sampling));
}

void report_capture_writer_t::counter(counter_record_t definition, std::uint32_t key, std::uint32_t max_device_no)
{
    counters_.push_back({std::move(definition), key, max_device_no});
}

void report_capture_writer_t::machine_time_frame(std::uint64_t machine, const analysis::db::write::timesync_info_t& frame)
{
    // A second frame for the same machine replaces the first.
    machine_frames_[machine] = frame;
}

void report_capture_writer_t::write() const
{
    // A source that returns false at the first call ends the pull loop before it writes a sample.
    write([](capture_sample_t&) { return false; });
}

void report_capture_writer_t::write(const sample_source_t& more) const
{
    write(more, [](capture_spe_sample_t&) { return false; });
}

void report_capture_writer_t::write(const sample_source_t& more, const spe_sample_source_t& more_spe) const
{
    const boost::filesystem::path db = db_folder();
    boost::filesystem::create_directories(db);
    {
        const std::unique_ptr<write::capture_db_root_t> root = write::create_capture_db_root(db);
        {
            // Streams let go of their last block before the root closes, as at the end of pass two.
            std::map<std::uint64_t, std::unique_ptr<write::db_backtrace_event_streams_t>> streams;
            // Opened on first use, so a machine without samples gets no backtrace stream.
            const auto stream_of = [&](std::uint64_t machine) -> write::db_backtrace_event_streams_t& {
                auto& stream = streams[machine];
                if (!stream) {
                    stream = std::make_unique<write::db_backtrace_event_streams_t>(*root, true, machine);
                }
                return *stream;
            };
            for (const auto& [machine, samples] : samples_by_machine(samples_)) {
                for (const capture_sample_t* sample : samples) {
                    write_sample(stream_of(machine), *sample);
                }
            }
            // One object is reused for every call, so fields the source does not set keep their
            // values from the previous sample. Pulled samples are written as they come, after the
            // stored ones and without sorting, so their time order is up to the source.
            for (capture_sample_t sample; more(sample);) {
                write_sample(stream_of(sample.machine), sample);
            }
        }
        {
            // This scope serves the same end as the one above: the SPE streams are destroyed
            // before the root closes.
            std::map<std::uint64_t, spe_stream_t> spe_streams;
            const auto spe_stream_of = [&](std::uint64_t machine) -> spe_stream_t& {
                auto it = spe_streams.find(machine);
                if (it == spe_streams.end()) {
                    // Map nodes do not move, so the returned reference stays valid when streams
                    // for further machines are added. A new stream starts with records at 0, which
                    // gives each machine its own numbering.
                    it = spe_streams
                             .emplace(machine, spe_stream_t{write::create_machine_stream(
                                                   *root, analysis::db::db_root_type_key_t::spe_samples, machine)})
                             .first;
                }
                return it->second;
            };
            // Opens a stream for these machines even when no SPE sample follows, unlike the
            // backtrace streams.
            for (const std::uint64_t machine : spe_machines_) {
                spe_stream_of(machine);
            }
            for (const auto& [machine, samples] : samples_by_machine(spe_samples_)) {
                for (const capture_spe_sample_t* sample : samples) {
                    spe_stream_of(machine).write(*sample);
                }
            }
            for (capture_spe_sample_t sample; more_spe(sample);) {
                spe_stream_of(sample.machine).write(sample);
            }
        }
        root->close();
    }

    tinyxml2::XMLDocument counters;
    auto* const counters_root = counters.NewElement("counters");
    counters.InsertEndChild(counters_root);
    // Metrics come before the other counters inside the counters element.
    for (const auto& [definition, sampling] : metrics_) {
        write::write_metric_element(*counters_root, definition, sampling);
    }
    for (const counter_entry_t& c : counters_) {
        write::write_static_counter_element(*counters_root, c.definition, c.key, c.max_device_no);
    }
    write::write_counters_metadata(counters, {}, db);
    write::write_executable_paths_metadata(pool_, referenced_, db);
    write::write_kernel_symbols_metadata(kernel_symbols_, db);
    write::write_virtual_machines_metadata(time_frame_, false, db);
    for (const auto& [machine, frame] : machine_frames_) {
        add_machine_record(db, machine, frame);
    }
    write::write_applications_metadata(model_, db);
    write::write_warnings_metadata({}, {}, db);
    // A negative duration is stored as 0, while 200 stays 200.
    write::write_state_metadata(db, "board", std::max<std::int64_t>(time_frame_.duration, 0), false);
}

}
