/*
 * Simulates an SPE profiling run and turns it into capture frames. The calls for itrace starts,
 * context switches and AUX data queue perf records, and aux also keeps the captured bytes with
 * their place in a per-CPU stream. attributes_frame ties one event id per CPU to the SPE key, and
 * sync_frame relates timer counts to time. take_frames hands over the queued AUX and perf data and
 * empties the queues. Call timer before timer_count and sync_frame, as both work from the
 * reference it sets.
 */
#include "test_support/capture/spe_workload_writer.hpp"

#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/spe_aux_frame_builder.hpp"

#include <algorithm>

namespace corvane::test {
namespace {

pea_t spe_attribute()
{
    pea_t pea;
    pea.type = 8;  // a dynamic PMU type, as the SPE PMU gets
    pea.config = 0x1;
    pea.sample_period = 1024;
    pea.sample_type = perf_abi::sample_tid | perf_abi::sample_time | perf_abi::sample_cpu | perf_abi::sample_identifier;
    // flag_sample_id_all makes perf records other than samples end with the id fields that
    // sample_type selects, which is why the records below are given a trailer.
    pea.flag_bits = perf_abi::flag_disabled | perf_abi::flag_sample_id_all | perf_abi::flag_context_switch;
    pea.aux_watermark = 4096;
    return pea;
}

constexpr std::uint16_t switch_out_misc = 0x2000;

}

spe_workload_writer_t::spe_workload_writer_t(std::uint32_t cpu_count, std::uint64_t t0)
    : builder_(spe_attribute()), cpu_count_(cpu_count), timer_time_(t0)
{
}

spe_workload_writer_t& spe_workload_writer_t::timer(std::uint64_t time, std::uint64_t count, std::uint64_t frequency)
{
    timer_time_ = time;
    timer_start_count_ = count;
    timer_frequency_ = frequency;
    return *this;
}

std::uint64_t spe_workload_writer_t::timer_count(std::uint64_t time) const noexcept
{
    // The product needs 128 bits: at 1 GHz a 64-bit one would overflow after about 18 seconds.
    // Fractions of a tick are cut off, so 2,000 ns at 25 MHz give 50 ticks. time must not lie
    // before timer_time_, as the unsigned difference would wrap.
    const auto elapsed = static_cast<unsigned __int128>(time - timer_time_) * timer_frequency_ / 1'000'000'000;
    return timer_start_count_ + static_cast<std::uint64_t>(elapsed);
}

sample_id_t spe_workload_writer_t::trailer(std::uint64_t time, std::uint32_t cpu, workload_task_t task) const
{
    return sample_id_t{task.pid, task.tid, time, spe_id(cpu), 0, cpu, 0};
}

spe_workload_writer_t& spe_workload_writer_t::itrace_start(std::uint64_t time, std::uint32_t cpu, workload_task_t task)
{
    records_.push_back({time, cpu, builder_.itrace_start(task.pid, task.tid, trailer(time, cpu, task))});
    return *this;
}

spe_workload_writer_t& spe_workload_writer_t::switch_in(std::uint64_t time, std::uint32_t cpu, workload_task_t task)
{
    records_.push_back({time, cpu, builder_.switch_record(trailer(time, cpu, task))});
    return *this;
}

spe_workload_writer_t& spe_workload_writer_t::switch_out(std::uint64_t time, std::uint32_t cpu, workload_task_t task)
{
    // The record is built as in switch_in; the misc value is what marks the direction.
    records_.push_back({time, cpu, builder_.switch_record(trailer(time, cpu, task), switch_out_misc)});
    return *this;
}

spe_workload_writer_t& spe_workload_writer_t::aux(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                                  const std::string& bytes, std::uint64_t flags, bool captured)
{
    std::uint64_t& end = stream_ends_[cpu];
    // end is still the offset at which this chunk starts, and both the record and the captured
    // piece need it before it moves on.
    records_.push_back({time, cpu, builder_.aux({end, bytes.size(), flags}, trailer(time, cpu, task))});
    // An empty or uncaptured chunk still has its AUX record, but adds nothing to the AUX frames or
    // to aux_bytes_.
    if (captured && !bytes.empty()) {
        captured_[cpu].push_back({end, bytes});
        aux_bytes_ += bytes.size();
    }
    // Advances for uncaptured bytes too, so a loss shows up as a gap: 100 bytes captured, 50 lost
    // and 30 captured leave pieces at offsets 0 and 150 on a stream that began at 0.
    end += bytes.size();
    return *this;
}

frame_t spe_workload_writer_t::attributes_frame() const
{
    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    for (std::uint32_t cpu = 0; cpu < cpu_count_; ++cpu) {
        ids.emplace_back(spe_id(cpu), spe_key);
    }
    return proc_frame_builder_t().pea(builder_.attribute(), spe_key).keys(ids).frame();
}

// The second reading adds timer_frequency_ ticks, just what timer_count yields for one second, so
// the two stay consistent.
frame_t spe_workload_writer_t::sync_frame() const
{
    // Two readings one second apart, as the daemon's sync thread takes them.
    return perf_sync_thread_frame(0, 1, 1, timer_frequency_,
                                  {{timer_time_, timer_start_count_},
                                   {timer_time_ + 1'000'000'000, timer_start_count_ + timer_frequency_}});
}

std::vector<frame_t> spe_workload_writer_t::aux_frames(std::size_t piece_size) const
{
    std::vector<frame_t> frames;
    for (const auto& [cpu, pieces] : captured_) {
        // Consecutive captured bytes form one run; each run is cut into pieces of piece_size.
        std::size_t i = 0;
        while (i < pieces.size()) {
            const std::uint64_t start = pieces[i].offset;
            std::string run = pieces[i].bytes;
            for (++i; i < pieces.size() && pieces[i].offset == start + run.size(); ++i) {
                run += pieces[i].bytes;
            }
            // piece_size must be above zero, or the loop would not advance. A run of 250 bytes cut
            // by 100 gives frames at start, start + 100 and start + 200, the last holding 50
            // bytes.
            for (std::size_t at = 0; at < run.size(); at += piece_size) {
                frames.push_back(spe_aux_frame(cpu, start + at, run.substr(at, piece_size)));
            }
        }
    }
    return frames;
}

frame_t spe_workload_writer_t::perf_frame() const
{
    return time_ordered_perf_frame(records_);
}

std::pair<std::vector<frame_t>, frame_t> spe_workload_writer_t::take_frames(std::size_t piece_size)
{
    std::pair<std::vector<frame_t>, frame_t> frames{aux_frames(piece_size), perf_frame()};
    // Cleared only after both frames are built. The stream ends and aux_bytes_ are kept, so the
    // next batch continues at the offsets where this one stopped.
    captured_.clear();
    records_.clear();
    return frames;
}

std::string spe_workload_writer_t::captured_spe(const std::string& id, std::int32_t key)
{
    return "<spe id=\"" + id + "\" key=\"" + std::to_string(key) + "\"/>";
}

std::string spe_workload_writer_t::events_body(const std::string& id, const std::string& name)
{
    // Counter index 0 is the one under which spe_packet_builder_t::record writes the total
    // latency.
    return "<spe id=\"" + id + "\" name=\"" + name + "\">"
           "<address index=\"0\" name=\"PC\" type=\"instruction\"/>"
           "<counter index=\"0\" name=\"Total latency\" type=\"latency\" unit=\"cycles\"/>"
           "</spe>\n";
}

}
