/*
 * Runs channel handlers over a stream cut into frames and compares the recordings. run_pass_one
 * and run_pass_two build a fresh handler from the factory, feed it frame by frame through a sink
 * that forwards to the recording, and stop at the first exception, which becomes the last recorded
 * line. feed_all repeats such runs with different cuts and compares each with the uncut run.
 * check_parity runs both passes over the same cuts and matches pass two's output to pass one's
 * summaries by frame index, so both runners must number frames alike, the end step included.
 */
#include "test_support/channels/channel_feed.hpp"

#include "core/quoted_text.hpp"
#include "zqcformat/pass_one/external_frame_intermediate_index_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

namespace corvane::test_support::channels {
namespace {

using zqcformat::external::pass_one_sink_t;
using zqcformat::external::pass_two_sink_t;
using zqcformat::state::delta_timestamp_t;
using zqcformat::state::timestamp_tuple_t;

/// More failures than this of one check are summed up in one line.
constexpr std::size_t reported_faults = 10;

// The spans point into `stream` and copy nothing, so its bytes must outlive them. Ten bytes with
// starts {3, 7} give the ranges 0 to 3, 3 to 7 and 7 to 10, each without its end. An empty stream
// gives no frames.
std::vector<std::span<const std::byte>> frames_of(std::span<const std::byte> stream, const frame_starts_t& starts)
{
    std::vector<std::span<const std::byte>> frames;
    std::size_t begin = 0;
    for (const std::size_t start : starts) {
        // As `begin` is 0 at first, this refuses a start of 0 as well as repeated or descending
        // ones, and so no frame can be empty.
        if (start <= begin || start >= stream.size()) {
            throw std::invalid_argument("frame starts must ascend inside the stream");
        }
        frames.push_back(stream.subspan(begin, start - begin));
        begin = start;
    }
    if (begin < stream.size()) {
        frames.push_back(stream.subspan(begin));
    }
    return frames;
}

// Starts {3, 7} read "frames starting at {0,3,7}". After 40 starts the list is cut off, which
// keeps failures of one-byte frames readable.
std::string describe(const frame_starts_t& starts)
{
    std::string text = "frames starting at {0";
    for (std::size_t i = 0; i < starts.size() && i < 40; ++i) {
        text += ',';
        text += std::to_string(starts[i]);
    }
    return text + (starts.size() > 40 ? ",...}" : "}");
}

/// What pass one learnt of one frame from the index builder.
struct frame_summary_t {
    // While this is false, `earliest` and `latest` hold default values that mean nothing.
    bool timed = false;
    timestamp_tuple_t earliest;
    timestamp_tuple_t latest;
    bool untimed_output = false;
};

/// Passes the handler's reports to the recording and keeps those of the current frame, which are
/// given to an index builder once the frame has been consumed.
class frame_reports_sink_t final : public pass_one_sink_t {
public:
    explicit frame_reports_sink_t(recording_pass_one_sink_t& recording) noexcept : recording_(recording) {}

    void extend(const timestamp_tuple_t& time) override
    {
        recording_.extend(time);
        reports_.push_back({report_t::kind_t::extend, time, 0, std::nullopt});
    }
    void set_untimed_output() override
    {
        recording_.set_untimed_output();
        reports_.push_back({report_t::kind_t::untimed_output, {}, 0, std::nullopt});
    }
    void add_cut(std::uint64_t offset, std::optional<timestamp_tuple_t> time) override
    {
        // The recording turns the offset into a stream offset by adding its frame_start, while the
        // copy kept for the index builder stays relative to the frame.
        recording_.add_cut(offset, time);
        reports_.push_back({report_t::kind_t::cut, {}, offset, time});
    }

    /// The frame as the index builder takes it; throws what the builder throws.
    frame_summary_t end_frame(std::uint64_t frame_length)
    {
        // A new builder for each frame keeps cuts and bounds of earlier frames out of this one.
        zqcformat::state::external_frame_intermediate_index_builder_t builder;
        zqcformat::external::index_builder_sink_t sink(builder);
        // Empties the member before the replay, so that reports of this frame do not leak into the
        // next even if the builder throws.
        const std::vector<report_t> reports = std::exchange(reports_, {});
        for (const report_t& report : reports) {
            switch (report.kind) {
            case report_t::kind_t::extend:
                sink.extend(report.time);
                break;
            case report_t::kind_t::untimed_output:
                sink.set_untimed_output();
                break;
            case report_t::kind_t::cut:
                sink.add_cut(report.offset, report.cut_time);
                break;
            }
        }
        frame_summary_t summary;
        for (const auto& cut : builder.finish(frame_length)) {
            summary.untimed_output = summary.untimed_output || cut.has_warning;
            if (cut.untimed) {
                continue;
            }
            // The first timed cut is taken without comparing, since the summary's default times
            // are not real ones.
            if (!summary.timed || cut.earliest < summary.earliest) {
                summary.earliest = cut.earliest;
            }
            if (!summary.timed || summary.latest < cut.latest) {
                summary.latest = cut.latest;
            }
            // Set only after both comparisons; any earlier, and the first cut would be measured
            // against the default times.
            summary.timed = true;
        }
        return summary;
    }

private:
    struct report_t {
        enum class kind_t { extend, untimed_output, cut } kind;
        timestamp_tuple_t time;
        std::uint64_t offset;
        std::optional<timestamp_tuple_t> cut_time;
    };

    recording_pass_one_sink_t& recording_;
    std::vector<report_t> reports_;
};

/// Passes everything to the recording and notes in which frame each line was written.
class frame_tracking_sink_t final : public pass_two_sink_t {
public:
    explicit frame_tracking_sink_t(recording_pass_two_sink_t& recording) noexcept : recording_(recording) {}

    [[nodiscard]] delta_timestamp_t map(const timestamp_tuple_t& time) const override { return recording_.map(time); }
    void push_event(delta_timestamp_t time, zqcformat::external::channel_event_t event) override
    {
        // The note has to come before the recording writes, because it stores the current number
        // of lines as the index of the line about to be added. The other overrides keep the same
        // order.
        note(time);
        recording_.push_event(time, std::move(event));
    }
    void add_warning(analysis::warning_t warning) override
    {
        note(delta_timestamp_t::before_start);
        recording_.add_warning(std::move(warning));
    }
    void write_view_definition(std::uint32_t view_uid, std::uint64_t task_key, const std::string& name) override
    {
        note(delta_timestamp_t::before_start);
        recording_.write_view_definition(view_uid, task_key, name);
    }
    void write_track_definition(std::uint32_t view_uid, std::uint64_t task_key, std::uint32_t parent_track_uid,
                                std::uint32_t track_uid, const std::string& name) override
    {
        note(delta_timestamp_t::before_start);
        recording_.write_track_definition(view_uid, task_key, parent_track_uid, track_uid, name);
    }

    struct written_t {
        std::size_t frame;
        /// -1 for untimed output.
        delta_timestamp_t time;
        // Index into the recording's lines, used to quote the output in a failure.
        std::size_t line;
    };

    // Set by run_pass_two before each frame and before the end step; output written while the
    // handler is being built counts for frame 0.
    std::size_t frame = 0;
    std::vector<written_t> written;

private:
    void note(delta_timestamp_t time) { written.push_back({frame, time, recording_.lines.size()}); }

    recording_pass_two_sink_t& recording_;
};

/// Runs step and records what it throws; false once it has thrown.
template <class Step>
bool run_recorded(std::vector<std::string>& lines, Step&& step)
{
    // Only exceptions derived from std::exception become a line; others leave the runner.
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        lines.push_back("throw " + quoted(error.what()));
        return false;
    }
}

struct pass_one_run_t {
    recording_pass_one_sink_t recording;
    // Holds one entry for each frame that was consumed and accepted by the index builder, so its
    // size also tells how far pass one got.
    std::vector<frame_summary_t> frames;
};

/// Feeds pass one frame by frame, the optional end step as one more frame. The index builder's
/// rejections are test failures, not part of the recording.
void run_pass_one(pass_one_run_t& run, const pass_one_factory_t& factory, std::span<const std::byte> stream,
                  const frame_starts_t& frame_starts, const std::function<void(pass_one_sink_t&)>& end_step)
{
    // Declared before the handler so that it is destroyed after it; the handler is built over this
    // sink and may use it until its end.
    frame_reports_sink_t sink(run.recording);
    const auto frames = frames_of(stream, frame_starts);
    std::unique_ptr<zqcformat::pass_two::external_protocol_processor_t> handler;
    if (!run_recorded(run.recording.lines, [&] { handler = factory(sink); })) {
        return;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto frame = frames[i];
        const bool consumed = run_recorded(run.recording.lines, [&] {
            handler->consume(frame.data(), frame.size());
            // finish belongs to the last frame, so what it reports is summarised with that frame
            // and not as one of its own.
            if (i + 1 == frames.size()) {
                handler->finish();
            }
        });
        // Leaves before close(), so a recording that ends in a throw has no "end" line, and the
        // broken frame gets no summary.
        if (!consumed) {
            return;
        }
        try {
            run.frames.push_back(sink.end_frame(frame.size()));
        } catch (const std::exception& error) {
            ADD_FAILURE() << describe(frame_starts) << ": the index builder rejects the cuts of frame " << i << ": "
                          << error.what();
            return;
        }
        // Moves on only after the frame is done. A cut at offset 2 of a frame that starts at 3 is
        // thus recorded as 5, however the stream was split.
        run.recording.frame_start += frame.size();
    }
    // With an empty stream the loop never runs, yet the handler must still be finished once. Its
    // reports stay in the sink and join those of the end step, if there is one; pass two numbers
    // both as frame 0 as well.
    if (frames.empty() && !run_recorded(run.recording.lines, [&] { handler->finish(); })) {
        return;
    }
    if (end_step) {
        if (!run_recorded(run.recording.lines, [&] { end_step(sink); })) {
            return;
        }
        try {
            // The end step consumes no bytes and is closed as a frame of length 1.
            run.frames.push_back(sink.end_frame(1));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the index builder rejects the reports of the end step: " << error.what();
            return;
        }
    }
    run.recording.close();
}

struct pass_two_run_t {
    // `tracking` refers to `recording`, so `recording` must be declared first, and a copy of this
    // struct would still write to the original's recording.
    explicit pass_two_run_t(std::uint64_t clock_base) : recording(clock_base), tracking(recording) {}

    recording_pass_two_sink_t recording;
    frame_tracking_sink_t tracking;
    /// Frames fed to the end without a throw, the end step counting as one.
    std::size_t completed = 0;
};

void run_pass_two(pass_two_run_t& run, const pass_two_factory_t& factory, std::span<const std::byte> stream,
                  const frame_starts_t& frame_starts, const std::function<void(pass_two_sink_t&)>& end_step)
{
    const auto frames = frames_of(stream, frame_starts);
    auto& lines = run.recording.lines;
    std::unique_ptr<zqcformat::pass_two::external_protocol_processor_t> handler;
    if (!run_recorded(lines, [&] { handler = factory(run.tracking); })) {
        return;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Must be set before consume, since the sink stamps each line with the frame number at the
        // moment of writing.
        run.tracking.frame = i;
        const auto frame = frames[i];
        const bool consumed = run_recorded(lines, [&] {
            handler->consume(frame.data(), frame.size());
            if (i + 1 == frames.size()) {
                handler->finish();
            }
        });
        if (!consumed) {
            return;
        }
        // Reached only if the frame did not throw, so a frame that broke off halfway is not
        // compared.
        ++run.completed;
    }
    if (frames.empty() && !run_recorded(lines, [&] { handler->finish(); })) {
        return;
    }
    if (end_step) {
        // One past the last stream frame, the same index at which run_pass_one appends the summary
        // of its end step.
        run.tracking.frame = frames.size();
        if (run_recorded(lines, [&] { end_step(run.tracking); })) {
            ++run.completed;
        }
    }
}

template <class Factory, class Record>
std::vector<std::string> feed_all(const Factory& factory, std::span<const std::byte> stream,
                                  const feed_options_t& options, const Record& record_at)
{
    // The reference for the comparisons below. The factory is called again for each cut, so state
    // that its handlers share would carry over from one run to the next.
    const std::vector<std::string> whole = record_at(factory, stream, frame_starts_t{});
    std::vector<std::pair<std::string, frame_starts_t>> cuts;
    cuts.emplace_back("one byte per frame", every_byte(stream.size()));
    for (const auto& starts : options.frame_starts) {
        cuts.emplace_back(describe(starts), starts);
    }
    for (std::uint32_t run = 0; run < options.random_runs; ++run) {
        // The seed goes into the label, so a failing cut can be repeated by itself.
        const auto starts = random_frame_starts(stream.size(), options.seed + run);
        cuts.emplace_back("random seed " + std::to_string(options.seed + run) + ", " + describe(starts), starts);
    }
    for (const auto& [label, starts] : cuts) {
        const std::vector<std::string> lines = record_at(factory, stream, starts);
        if (lines == whole) {
            continue;
        }
        // The overload with both ends stops at the shorter list. If the whole run has three lines
        // and the split run repeats them and adds two, the index is 3 and the whole side prints
        // "(none)".
        const auto [differs, _] = std::mismatch(whole.begin(), whole.end(), lines.begin(), lines.end());
        const auto index = static_cast<std::size_t>(differs - whole.begin());
        ADD_FAILURE() << label << ": the recording differs from the whole stream's at line " << index << ":\n  whole: "
                      << (index < whole.size() ? whole[index] : "(none)")
                      << "\n  split: " << (index < lines.size() ? lines[index] : "(none)");
    }
    return whole;
}

}

std::vector<std::byte> stream_bytes(std::string_view text)
{
    std::vector<std::byte> bytes(text.size());
    std::transform(text.begin(), text.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

frame_starts_t every_byte(std::size_t stream_length)
{
    frame_starts_t starts;
    // Begins at 1 because the first frame's start is implied: a length of 4 gives {1, 2, 3}, and
    // lengths 0 and 1 give no cuts.
    for (std::size_t i = 1; i < stream_length; ++i) {
        starts.push_back(i);
    }
    return starts;
}

frame_starts_t random_frame_starts(std::size_t stream_length, std::uint64_t seed)
{
    // Below two bytes there is no place to cut, and the range 1 to stream_length - 1 used below
    // would be empty.
    if (stream_length < 2) {
        return {};
    }
    std::mt19937_64 random(seed);
    // The cap of stream_length - 1 is the number of distinct offsets. Without it the loop below
    // could never collect enough of them for a short stream: three bytes have only the offsets 1
    // and 2.
    const std::size_t count =
        std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(32, stream_length - 1))(random);
    std::uniform_int_distribution<std::size_t> offset(1, stream_length - 1);
    // The set drops offsets drawn twice and returns them in ascending order, as frames_of demands.
    // How the distribution maps the engine's numbers is left to the standard library, so a seed
    // may give other cuts on another one.
    std::set<std::size_t> starts;
    while (starts.size() < count) {
        starts.insert(offset(random));
    }
    return {starts.begin(), starts.end()};
}

std::vector<std::string> record(const pass_one_factory_t& factory, std::span<const std::byte> stream,
                                const frame_starts_t& frame_starts)
{
    pass_one_run_t run;
    run_pass_one(run, factory, stream, frame_starts, {});
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    return std::move(run.recording.lines);
}

std::vector<std::string> record(const pass_two_factory_t& factory, std::span<const std::byte> stream,
                                const frame_starts_t& frame_starts, std::uint64_t clock_base)
{
    pass_two_run_t run(clock_base);
    run_pass_two(run, factory, stream, frame_starts, {});
    return std::move(run.recording.lines);
}

std::vector<std::string> feed(const pass_one_factory_t& factory, std::span<const std::byte> stream,
                              const feed_options_t& options)
{
    return feed_all(factory, stream, options,
                    [](const pass_one_factory_t& f, std::span<const std::byte> s, const frame_starts_t& starts) {
                        return record(f, s, starts);
                    });
}

std::vector<std::string> feed(const pass_two_factory_t& factory, std::span<const std::byte> stream,
                              const feed_options_t& options)
{
    return feed_all(factory, stream, options,
                    [&options](const pass_two_factory_t& f, std::span<const std::byte> s,
                               const frame_starts_t& starts) { return record(f, s, starts, options.clock_base); });
}

std::vector<std::string> check_parity(const channel_handlers_t& handlers, std::span<const std::byte> stream,
                                      const frame_starts_t& frame_starts, std::uint64_t clock_base)
{
    pass_one_run_t one;
    run_pass_one(one, handlers.pass_one, stream, frame_starts, handlers.pass_one_end);
    pass_two_run_t two(clock_base);
    run_pass_two(two, handlers.pass_two, stream, frame_starts, handlers.pass_two_end);

    // Comparing needs both functions; one alone is reported as a mistake in the test, while
    // neither means that uids are not checked. They are called here, after both passes, so they
    // see the final values.
    if (static_cast<bool>(handlers.pass_one_uids) != static_cast<bool>(handlers.pass_two_uids)) {
        ADD_FAILURE() << "uids can only be compared when both passes give theirs";
    } else if (handlers.pass_one_uids) {
        EXPECT_EQ(handlers.pass_one_uids(), handlers.pass_two_uids()) << "the passes handed out different uids";
    }

    std::size_t faults = 0;
    // Counts each fault but reports only the first ones; the total is needed for the closing line.
    const auto fault = [&faults](const std::string& text) {
        if (++faults <= reported_faults) {
            ADD_FAILURE() << text;
        }
    };
    // The frames of which both passes got to the end, so that a stream error ends the comparison.
    const std::size_t compared = std::min(one.frames.size(), two.completed);
    for (const auto& written : two.tracking.written) {
        if (written.frame >= compared) {
            continue;
        }
        const frame_summary_t& frame = one.frames[written.frame];
        const std::string& line = two.recording.lines[written.line];
        const std::string where = "frame " + std::to_string(written.frame) + " (" + describe(frame_starts) + "): ";
        // Untimed output is accepted when pass one reported a time or untimed output for the
        // frame, since either makes the frame known to the index.
        if (written.time == delta_timestamp_t::before_start) {
            if (!frame.timed && !frame.untimed_output) {
                fault(where + "pass two writes untimed output but pass one reported neither a time nor untimed "
                              "output: " + line);
            }
            continue;
        }
        if (!frame.timed) {
            fault(where + "pass one reported no time for the frame of " + line);
            continue;
        }
        // Written times are already mapped, so the raw bounds go through the same mapping. With a
        // clock base of 100, bounds of 150 to 180 become 50 to 80; an event at 80 still passes and
        // one at 81 is a fault.
        const auto earliest = two.recording.map(frame.earliest);
        const auto latest = two.recording.map(frame.latest);
        if (written.time < earliest || latest < written.time) {
            fault(where + "outside pass one's bounds " + std::to_string(static_cast<std::int64_t>(earliest)) + ".." +
                  std::to_string(static_cast<std::int64_t>(latest)) + ": " + line);
        }
    }
    // Thirteen faults give ten single failures and this line with the remaining 3.
    if (faults > reported_faults) {
        ADD_FAILURE() << (faults - reported_faults) << " more events break the parity";
    }
    return std::move(two.recording.lines);
}

}
