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

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <map>
#include <memory>

namespace corvane::test {
namespace {

namespace write = analysis::db::write;

constexpr std::uint32_t off_cpu_interval = 2;

/// Each machine's samples in time order, equal times in the order they were given.
std::map<std::uint64_t, std::vector<const capture_sample_t*>> samples_by_machine(
    const std::vector<capture_sample_t>& samples)
{
    std::map<std::uint64_t, std::vector<const capture_sample_t*>> machines;
    for (const capture_sample_t& sample : samples) {
        machines[sample.machine].push_back(&sample);
    }
    for (auto& [machine, list] : machines) {
        std::stable_sort(list.begin(), list.end(),
                         [](const capture_sample_t* a, const capture_sample_t* b) { return a->time < b->time; });
    }
    return machines;
}

void write_sample(write::db_backtrace_event_streams_t& stream, const capture_sample_t& s)
{
    const unique_thread_id_t utid{s.utid};
    if (s.classification == off_cpu_interval) {
        stream.write_off_cpu_interval(s.time, s.cpu, utid, s.switch_state, s.chain, s.registers, s.values, s.duration);
    }
    else {
        stream.write_sample(s.time, s.cpu, utid, s.classification, s.switch_state, s.chain, s.registers, s.values);
    }
}

}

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

void report_capture_writer_t::write() const
{
    write([](capture_sample_t&) { return false; });
}

void report_capture_writer_t::write(const sample_source_t& more) const
{
    const boost::filesystem::path db = db_folder();
    boost::filesystem::create_directories(db);
    {
        const std::unique_ptr<write::capture_db_root_t> root = write::create_capture_db_root(db);
        {
            // Streams let go of their last block before the root closes, as at the end of pass two.
            std::map<std::uint64_t, std::unique_ptr<write::db_backtrace_event_streams_t>> streams;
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
            for (capture_sample_t sample; more(sample);) {
                write_sample(stream_of(sample.machine), sample);
            }
        }
        root->close();
    }

    tinyxml2::XMLDocument counters;
    auto* const counters_root = counters.NewElement("counters");
    counters.InsertEndChild(counters_root);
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
    write::write_applications_metadata(model_, db);
    write::write_warnings_metadata({}, {}, db);
    write::write_state_metadata(db, "board", std::max<std::int64_t>(time_frame_.duration, 0), false);
}

}
