/*
 * Runs scripted capture events through the sorted event consumer and compares the calls it makes,
 * as lines of text, with the expected ones. A test pushes events with timestamps into a queue;
 * flushing sorts them and hands them to the consumer, which looks threads up in a tracker double
 * and writes to a sink double. Both doubles append to one shared log, so the expected lists check
 * the order of calls between them as well as their arguments. State that leaves no line, such as
 * the referenced marks, exit times and the latest event time, is checked on the doubles
 * afterwards. Thread numbers in the expected lines follow the order in which the tracker was first
 * asked for each thread, so reordering a script changes them.
 */
#include "zqcformat/pass_two/vm_sorted_event_consumer.hpp"

#include "zqcformat/pass_two/timed_counter_event.hpp"

#include "analysis/db/write/executable_path_map.hpp"
#include "zqcformat/events/capture_warnings.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

// Recording doubles: the tracker hands out utids 1, 2, ... by first sight of a tid (0 stays the
// idle thread) and both write what they are asked into one log, so a test sees the order of calls
// across them.

struct fake_entry_t {
    // The tracker overwrites this for every tid but 0, so tid 0 keeps the idle id, which prints as
    // 0 in the expected lines.
    unique_thread_id_t utid = unique_thread_id_t::idle;
    // Starts below zero so that a first lookup at time 0 passes the order check; the timeline test
    // creates its threads at that time.
    std::int64_t last_seen = -1;
    std::optional<std::int64_t> exit_time;
    // Not set by the doubles themselves: the consumer marks a thread here once something has been
    // written for it, and the exit test relies on that mark.
    bool referenced = false;
    const fake_entry_t* process_thread = nullptr;
    analysis::db::write::executable_path_map_t mappings;

    // Time may stand still but not run backwards for one thread. Events handed on out of order
    // would therefore fail here even if a test did not compare their lines.
    void advance_last_seen(std::int64_t timestamp)
    {
        if (timestamp < last_seen) {
            CORVANE_FAIL("timestamp >= last_seen_timestamp");
        }
        last_seen = timestamp;
    }
};

// Gives pid/tid, with a dash for a pid that is not valid: {5, true, 7} reads "5/7" and {0, false,
// 0} reads "-/0", which keeps it apart from the valid pid 0 in "0/0".
std::string text_of(const std::optional<task_id_t>& task)
{
    if (!task) {
        return "none";
    }
    return (task->pid_valid ? std::to_string(task->pid) : std::string("-")) + "/" + std::to_string(task->tid);
}

// The whole system gets a word instead of its number, so a record without a task reads "all" and
// cannot be taken for one of a numbered thread.
std::string text_of(unique_thread_id_t utid)
{
    return utid == unique_thread_id_t::system_wide ? "all" : std::to_string(static_cast<std::uint64_t>(utid));
}

// Must stay above the optional template below: a plain integer has no namespace to search for
// overloads, so the template finds this one only if it is already declared.
std::string text_of(std::uint32_t value) { return std::to_string(value); }

// Tells a missing value from a present one, so an absent core reads "none" and core 0 would read
// "0". An optional task goes to the non-template overload above, which is preferred to this one.
template <class T>
std::string text_of(const std::optional<T>& value)
{
    return value ? text_of(*value) : "none";
}

struct fake_tracker_t {
    explicit fake_tracker_t(std::vector<std::string>& l) : log(l) {}

    // A reference to the script's log, shared with the sink. The log has to outlive the tracker.
    std::vector<std::string>& log;
    // Keyed by tid alone. A map keeps its entries in place when others are added, so references
    // handed out and process_thread pointers stay good as threads appear.
    std::map<std::uint32_t, fake_entry_t> entries;
    std::uint64_t next_utid = 1;

    // Logs the lookup before doing it, so each expected "task" line stands for one request of the
    // consumer. The pid is logged but plays no part in finding the entry. With 7 asked for first
    // and 8 second, they get utids 1 and 2, and later lookups return the same entries.
    fake_entry_t& get_or_create_task(std::int64_t t, std::uint32_t pid, bool pid_valid, std::uint32_t tid)
    {
        log.push_back("task " + std::to_string(t) + " " + text_of(task_id_t{pid, pid_valid, tid}));
        auto [it, created] = entries.try_emplace(tid);
        // Thread 0 takes no number from the counter, so seeing it does not shift the utids of the
        // threads that come after it.
        if (created && tid != 0) {
            it->second.utid = static_cast<unique_thread_id_t>(next_utid++);
        }
        it->second.advance_last_seen(t);
        return it->second;
    }
    fake_entry_t& entry(std::uint32_t tid) { return entries.at(tid); }
    // Searches from utid back to entry without logging. An id that was not handed out is a
    // failure, not an empty result, and there is no return after it, so the failure must leave the
    // function.
    fake_entry_t& thread_of(unique_thread_id_t utid)
    {
        for (auto& [tid, e] : entries) {
            if (e.utid == utid) {
                return e;
            }
        }
        CORVANE_FAIL("it != utid_to_thread.end()");
    }
    // Creates the entry if thread 0 has not been seen yet. The default utid is the idle one, so
    // nothing more needs setting, and no line is logged.
    fake_entry_t& idle_thread() { return entries[0]; }
    std::set<executable_path_id_t>& referenced_paths() { return referenced; }
    // Paths the consumer reports as used by written frames. The tests read this set directly
    // because changes to it leave no line in the log.
    std::set<executable_path_id_t> referenced;

    // Like the other apply calls below, this logs and creates no entry. A forked thread therefore
    // has no utid until it is looked up: in the exit test thread 8 is forked at 10, yet thread 7,
    // first looked up at 20, gets utid 1.
    void apply_fork(std::int64_t t, const std::optional<task_id_t>& parent, const task_id_t& child)
    {
        log.push_back("fork " + std::to_string(t) + " " + text_of(parent) + " " + text_of(child));
    }
    // The maps text is logged as it came and the parser is ignored, so these tests cover the
    // handing on of the text and not its parsing.
    void apply_thread_linux_maps(std::int64_t t, const task_id_t& task, std::string_view maps, const linux_maps_parser_t&)
    {
        log.push_back("maps " + std::to_string(t) + " " + text_of(task) + " " + std::string(maps));
    }
    void apply_thread_mmap(std::int64_t t, const task_id_t& task, std::uint64_t page_offset, std::uint64_t address,
                           std::uint64_t length, std::string path)
    {
        log.push_back("mmap " + std::to_string(t) + " " + text_of(task) + " " + std::to_string(page_offset) + " " +
                      std::to_string(address) + " " + std::to_string(length) + " " + path);
    }
    // Empty arguments still leave their separating space. With no maps the line ends in a blank,
    // as in "properties 14 none 5/8 comm /bin/worker ", and the expected text has to carry it.
    void apply_thread_properties(std::int64_t t, const std::optional<task_id_t>& parent, const task_id_t& task,
                                 std::string name, std::string executable_path, std::string_view maps,
                                 const linux_maps_parser_t&)
    {
        log.push_back("properties " + std::to_string(t) + " " + text_of(parent) + " " + text_of(task) + " " + name + " " +
                      executable_path + " " + std::string(maps));
    }
    void apply_thread_rename(std::int64_t t, const task_id_t& task, std::string name, bool exec)
    {
        log.push_back("rename " + std::to_string(t) + " " + text_of(task) + " " + name + (exec ? " exec" : ""));
    }
};

// Writes the position of the key's type in the variant and then its value, so equal values of
// different key types stay apart: a capture key of 40 reads "2:40" and an annotation key of 41
// reads "0:41". Reordering the variant's types would change the expected lines.
std::string text_of(const counter_key_t& key)
{
    return std::to_string(key.index()) + ":" + std::to_string(std::visit([](auto k) { return k.value; }, key));
}

/// Logs the samples the consumer writes and the releases of held ones.
struct fake_backtrace_streams_t {
    std::vector<std::string>& log;

    // Logs every resolved frame as address@path in chain order, but of the counter values only how
    // many there are. The unnamed arguments, among them the registers, are dropped, so no test
    // here notices a change in them.
    void write_sample(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t classification,
                      std::uint32_t, const std::vector<analysis::db::write::resolved_frame_t>& chain,
                      const analysis::db::write::resolved_register_set_t&,
                      const std::vector<backtrace_counter_value_t>& values)
    {
        std::string frames;
        for (const auto& frame : chain) {
            frames += " " + std::to_string(frame.address) + "@" + std::to_string(frame.path);
        }
        log.push_back("backtrace " + std::to_string(t) + " " + std::to_string(cpu) + " " + text_of(utid) + " " +
                      std::to_string(classification) + frames + " values " + std::to_string(values.size()));
    }
    void release_held_sample(std::int64_t t, unique_thread_id_t utid)
    {
        log.push_back("release held " + std::to_string(t) + " " + text_of(utid));
    }
};

struct fake_sink_t {
    explicit fake_sink_t(std::vector<std::string>& l) : log(l) {}


    // Has to be declared before the streams member, whose initialiser reads it; members are
    // initialised in the order of declaration.
    std::vector<std::string>& log;
    // Stays at -1 until something raises it, which lets a test show that a kind of event left the
    // latest time alone.
    std::int64_t latest = -1;
    db::capture_warnings_t table;
    fake_backtrace_streams_t streams{log};
    // Set by a test to make the sink say that it holds backtraces back. Only then do the scripts
    // here expect a "release held" line when a thread switches in.
    bool hold = false;
    bool holds_backtraces() const { return hold; }
    fake_backtrace_streams_t& backtrace_streams() { return streams; }

    // Takes the larger time, so an earlier event cannot pull the latest time back. Some of the
    // writers below call this and others do not, and the tests depend on which.
    void raise_latest_event_time(std::int64_t t) { latest = std::max(latest, t); }
    db::capture_warnings_t& warnings() { return table; }

    // Logs the position of the record's type, the thread and then the fields of that type. Of an
    // image only the size is logged. This write raises the latest time; the asynchronous and
    // nested slice calls below do not.
    void write_annotation(std::int64_t t, const analysis::db::write::annotation_record_t& record)
    {
        std::ostringstream out;
        out << "annotation " << t << " " << record.index();
        std::visit(
            [&](const auto& r) {
                using record_t = std::remove_cvref_t<decltype(r)>;
                out << " " << text_of(r.utid);
                // The choice has to be made at compile time: the lambda is instantiated for every
                // record type, and an ordinary if would also have to compile the member accesses
                // of the other types.
                if constexpr (std::is_same_v<record_t, analysis::db::write::annotation_bookmark_record_t>) {
                    out << " " << r.colour << " " << r.text;
                } else if constexpr (std::is_same_v<record_t, analysis::db::write::annotation_text_record_t>) {
                    out << " " << r.source << " " << r.channel << " " << r.colour << " " << r.text;
                } else if constexpr (std::is_same_v<record_t, analysis::db::write::annotation_channel_name_record_t>) {
                    out << " " << r.source << " " << r.channel << " " << r.group << " " << r.name;
                } else if constexpr (std::is_same_v<record_t, analysis::db::write::annotation_group_name_record_t>) {
                    out << " " << r.source << " " << r.group << " " << r.name;
                } else {
                    out << " image of " << r.image.size();
                }
            },
            record);
        log.push_back(out.str());
        raise_latest_event_time(t);
    }
    void begin_async_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie, std::uint32_t colour,
                                std::string_view group_name, std::string_view text)
    {
        log.push_back("async begin " + std::to_string(t) + " " + text_of(u) + " " + std::to_string(cookie) + " " +
                      std::to_string(colour) + " " + std::string(group_name) + " " + std::string(text));
    }
    void end_async_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie, std::string_view group_name)
    {
        log.push_back("async end " + std::to_string(t) + " " + text_of(u) + " " + std::to_string(cookie) + " " +
                      std::string(group_name));
    }
    void push_nested_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t colour, std::string_view group_name,
                                std::string_view text)
    {
        log.push_back("nested push " + std::to_string(t) + " " + text_of(u) + " " + std::to_string(colour) + " " +
                      std::string(group_name) + " " + std::string(text));
    }
    void pop_nested_annotation(std::int64_t t, unique_thread_id_t u, std::string_view group_name)
    {
        log.push_back("nested pop " + std::to_string(t) + " " + text_of(u) + " " + std::string(group_name));
    }
    // The process arrives as a plain integer and is turned back into a thread id so that the whole
    // system prints as "all". Definitions have no time of their own here and leave the latest
    // event time as it is.
    void write_timeline_definition(std::uint32_t view_uid, std::uint64_t process_utid,
                                   const analysis::db::write::timeline_record_t& record)
    {
        log.push_back("timeline definition " + std::to_string(view_uid) + " " +
                      text_of(static_cast<unique_thread_id_t>(process_utid)) + " " + timeline_text(record));
    }
    void write_timeline_job_record(std::int64_t t, std::uint32_t view_uid, std::uint64_t process_utid,
                                   const analysis::db::write::timeline_record_t& record)
    {
        log.push_back("timeline job " + std::to_string(t) + " " + std::to_string(view_uid) + " " +
                      text_of(static_cast<unique_thread_id_t>(process_utid)) + " " + timeline_text(record));
        raise_latest_event_time(t);
    }
    // Shared by definitions and timed records. The leading number is the position of the record
    // type: 0 view, 1 track, 2 job, 3 job start, 4 job stop and 5 dependencies, which the last
    // branch takes. Dependencies are counted, not listed, so a wrong id among them would go
    // unnoticed.
    static std::string timeline_text(const analysis::db::write::timeline_record_t& record)
    {
        std::ostringstream out;
        out << record.index();
        std::visit(
            [&](const auto& r) {
                using record_t = std::remove_cvref_t<decltype(r)>;
                namespace w = analysis::db::write;
                if constexpr (std::is_same_v<record_t, w::timeline_view_definition_record_t>) {
                    out << " " << r.view_uid << " " << r.name;
                } else if constexpr (std::is_same_v<record_t, w::timeline_track_definition_record_t>) {
                    out << " " << r.track_uid << " " << r.parent_track_uid << " " << r.name;
                } else if constexpr (std::is_same_v<record_t, w::timeline_job_record_t>) {
                    out << " " << r.job_uid << " " << r.track_uid << " " << r.duration << " " << r.colour << " "
                        << r.value << " deps " << r.dependencies.size() << " " << r.name << " " << r.label;
                } else if constexpr (std::is_same_v<record_t, w::timeline_job_start_record_t>) {
                    out << " " << r.job_uid << " " << r.track_uid << " " << r.colour << " " << r.name << " " << r.label;
                } else if constexpr (std::is_same_v<record_t, w::timeline_job_stop_record_t>) {
                    out << " " << r.job_uid;
                } else {
                    out << " " << r.job_uid << " " << r.value << " deps " << r.dependencies.size();
                }
            },
            record);
        return out.str();
    }
    // Includes the latest time as it stands during the call. An expected "latest 90" for an event
    // at 90 shows that the consumer raised the time before telling anyone, since the record that
    // also raises it is written afterwards.
    void notify_idle(std::int64_t t, std::uint32_t core, bool state)
    {
        log.push_back("idle consumers " + std::to_string(t) + " " + std::to_string(core) + " " + std::to_string(state) +
                      " latest " + std::to_string(latest));
    }
    void write_idle_record(std::int64_t t, std::uint32_t core, bool state)
    {
        log.push_back("idle record " + std::to_string(t) + " " + std::to_string(core) + " " + std::to_string(state));
        raise_latest_event_time(t);
    }
    // Carries the latest time for the same reason as the idle notice: it proves the time was
    // raised before this call and not by the record that follows.
    void notify_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t flags)
    {
        log.push_back("switch consumers " + std::to_string(t) + " " + std::to_string(cpu) + " " + text_of(utid) + " " +
                      std::to_string(flags) + " latest " + std::to_string(latest));
    }
    void write_context_switch_record(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t flags)
    {
        log.push_back("switch record " + std::to_string(t) + " " + std::to_string(cpu) + " " + text_of(utid) + " " +
                      std::to_string(flags));
        raise_latest_event_time(t);
    }
    void write_thread_exit(std::int64_t t, unique_thread_id_t utid)
    {
        log.push_back("exit record " + std::to_string(t) + " " + text_of(utid));
        raise_latest_event_time(t);
    }
    // Does not raise the latest time. Like the activity switch and the counter value, it leaves
    // that to the sink, so the consumer must not do it either; the test expects -1 afterwards.
    void write_activity_stop(std::int64_t t, const counter_key_t& key, std::optional<std::uint32_t> core,
                             std::uint32_t slot, unique_thread_id_t utid)
    {
        log.push_back("activity stop " + std::to_string(t) + " " + text_of(key) + " " + text_of(core) + " " +
                      std::to_string(slot) + " " + text_of(utid));
    }
    void write_activity_switch(std::int64_t t, const counter_key_t& key, std::optional<std::uint32_t> core,
                               std::uint32_t slot, unique_thread_id_t utid, std::int32_t activity)
    {
        log.push_back("activity switch " + std::to_string(t) + " " + text_of(key) + " " + text_of(core) + " " +
                      std::to_string(slot) + " " + text_of(utid) + " " + std::to_string(activity));
    }
    void write_spe_record(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid,
                          const analysis::db::write::spe_record_body_t& body)
    {
        // The address is written in hexadecimal and the stream is set back at once, since the
        // setting would otherwise stay and change the path and all later numbers.
        std::ostringstream out;
        out << "spe " << t << " " << cpu << " " << text_of(utid) << " " << std::hex << body.address << std::dec << "@"
            << body.path << " flags " << unsigned(body.pc_flags) << " counters";
        // The cast makes a narrow index print as a number; a stream writes an eight-bit integer as
        // a character.
        for (const auto& counter : body.counters) {
            out << " " << unsigned(counter.index) << "=" << counter.value;
        }
        out << " events " << body.events << " source " << body.data_source << " op " << unsigned(body.operation_class)
            << "/" << unsigned(body.operation_subclass) << " present " << unsigned(body.present) << " interval "
            << (body.interval ? std::to_string(*body.interval) : "none");
        log.push_back(out.str());
        raise_latest_event_time(t);
    }
    // Here the thread is optional, so a value without a task reads "none", whereas an activity
    // stop without a task names the whole system and reads "all".
    void write_counter_value(std::int64_t t, const counter_key_t& key, std::optional<std::uint32_t> core,
                             std::optional<unique_thread_id_t> utid, std::uint64_t value)
    {
        log.push_back("counter " + std::to_string(t) + " " + text_of(key) + " " + text_of(core) + " " + text_of(utid) +
                      " " + std::to_string(value));
    }
};

// Has no members, so the consumer code instantiated by these tests cannot call anything on the
// pool.
struct fake_pool_t {};

using consumer_t = vm_sorted_event_consumer_t<fake_pool_t, fake_tracker_t, fake_sink_t>;
using queue_t = consumer_t::queue_t;

/// A consumer over fresh doubles and a queue over it: a test pushes its script, flushes and reads
/// the log.
struct script_t {
    // Declared first because the tracker and the sink keep references to it. The order below
    // matters in the same way: the consumer is given the members above it, and the queue is given
    // the consumer.
    std::vector<std::string> log;
    fake_pool_t pool;
    fake_tracker_t tracker{log};
    fake_sink_t sink{log};
    call_chain_buffers_t spare_chains;
    consumer_t consumer{pool, tracker, sink, &spare_chains};
    queue_t queue{consumer};

    // Flushes whatever is still queued and returns a copy of the whole log, not just the new
    // lines. A test that runs twice has to clear the log in between.
    std::vector<std::string> run()
    {
        queue.flush_all();
        return log;
    }
};

using lines_t = std::vector<std::string>;

// Both tasks share pid 5, so they differ only in the tid by which the tracker finds them.
const task_id_t task_7{5, true, 7};
const task_id_t task_8{5, true, 8};

TEST(vm_sorted_event_consumer, records_name_the_resolved_thread_or_the_whole_system_without_a_task)
{
    script_t s;
    // With no task the consumer does not ask the tracker at all, so the first expected line is the
    // annotation itself, for "all".
    s.queue.push(10, annotation_bookmark_event_t<task_id_t>{std::nullopt, 0xff00ff00u, "no task"});
    s.queue.push(20, annotation_bookmark_event_t<task_id_t>{task_7, 3, "on 7"});
    // The channel is unsigned in the event and signed in the record: 0x80000000 comes out as
    // -2147483648.
    s.queue.push(30, annotation_text_event_t<task_id_t>{task_8, 1, 0x80000000u, 4, "outermost"});
    // The event gives the group before the channel, while the log writes the channel first, so 9
    // and 12 change places in the expected line.
    s.queue.push(40, annotation_text_name_channel_event_t<task_id_t>{task_7, 1, 9, 12, "channel"});
    s.queue.push(50, annotation_text_name_group_event_t<task_id_t>{task_7, 0, 9, "group"});
    // The text of a visual annotation does not reach the record; only the two image bytes do,
    // logged by their size.
    s.queue.push(60, annotation_visual_event_t<task_id_t>{task_8, "not written", {std::byte{1}, std::byte{2}}});
    EXPECT_EQ(s.run(), (lines_t{
                           "annotation 10 0 all 4278255360 no task",
                           "task 20 5/7",
                           "annotation 20 0 1 3 on 7",
                           "task 30 5/8",
                           "annotation 30 1 2 1 -2147483648 4 outermost",
                           "task 40 5/7",
                           "annotation 40 2 1 1 12 9 channel",
                           "task 50 5/7",
                           "annotation 50 3 1 0 9 group",
                           "task 60 5/8",
                           "annotation 60 4 2 image of 2",
                       }));
    EXPECT_EQ(s.sink.latest, 60);
    EXPECT_TRUE(s.tracker.entry(7).referenced);
    EXPECT_TRUE(s.tracker.entry(8).referenced);
}

TEST(vm_sorted_event_consumer, backtraces_resolve_their_frames_by_the_chain_modes_and_a_running_thread_releases_its_held_sample)
{
    script_t s;
    // Makes the context switch at 20 release the sample that this thread wrote at 10.
    s.sink.hold = true;
    consumer_t::backtrace_event_t sample;
    sample.kind = sample_classification_t::context_switch;
    sample.cpu = 3;
    sample.task = task_7;
    // Kernel frames first; an address no kernel mapping holds is the kernel's own. The user frame
    // has no mapping in its process.
    sample.call_chain = {static_cast<std::uint64_t>(-128), 0xffff800000001000u, static_cast<std::uint64_t>(-512), 0x400u};
    sample.values = {backtrace_counter_value_t{}};
    s.queue.push(10, std::move(sample));
    s.queue.push(20, thread_context_switch_event_t<task_id_t>{task_7, 3, 0});
    const std::string kernel = std::to_string(static_cast<std::int64_t>(executable_path_id_t::kernel));
    // The release comes after the thread is resolved, because it needs the utid, and before the
    // switch consumers and the record.
    EXPECT_EQ(s.run(), (lines_t{
                           "task 10 5/7",
                           "backtrace 10 3 1 2 18446603336221200384@" + kernel + " 1024@-1 values 1",
                           "task 20 5/7",
                           "release held 20 1",
                           "switch consumers 20 3 1 0 latest 20",
                           "switch record 20 3 1 0",
                       }));
    EXPECT_TRUE(s.tracker.entry(7).referenced);
    // The frame without a mapping adds nothing: -1 is not a path to be kept as referenced.
    EXPECT_EQ(s.tracker.referenced, (std::set<executable_path_id_t>{executable_path_id_t::kernel}));
    EXPECT_EQ(s.sink.latest, 20);
}

TEST(vm_sorted_event_consumer, a_written_backtrace_gives_its_chain_buffer_back_for_the_next_decode)
{
    script_t s;
    consumer_t::backtrace_event_t sample;
    sample.cpu = 1;
    sample.task = task_7;
    // The room is reserved before the words are assigned, so the two words fit into it and the
    // assignment keeps the same buffer.
    sample.call_chain.reserve(32);
    sample.call_chain = {static_cast<std::uint64_t>(-512), 0x400u};
    // Taken before the event is moved into the queue. Moving a vector hands its storage on, so the
    // address still identifies the buffer after the consumer has finished with it.
    const std::uint64_t* words = sample.call_chain.data();
    s.queue.push(10, std::move(sample));
    consumer_t::backtrace_event_t without_room;
    // This chain never allocated, so it has no buffer worth keeping. Its sample is still written,
    // with no frames.
    without_room.task = task_7;
    s.queue.push(20, std::move(without_room));
    EXPECT_EQ(s.run(), (lines_t{
                           "task 10 5/7",
                           "backtrace 10 1 1 0 1024@-1 values 0",
                           "task 20 5/7",
                           "backtrace 20 0 1 0 values 0",
                       }));
    // Only the chain with room was kept, after its frames were written.
    ASSERT_EQ(s.spare_chains.kept(), 1u);
    std::vector<std::uint64_t> next;
    s.spare_chains.take(next);
    // The same address shows that the buffer itself came back and not a copy. It is empty but
    // keeps its room, so the next chain can be filled without allocating.
    EXPECT_EQ(next.data(), words);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(next.capacity(), 32u);
}

TEST(vm_sorted_event_consumer, spe_records_resolve_their_pc_for_the_thread_and_keep_their_fields)
{
    script_t s;
    // The top byte of the program counter is split off as flags: 0xB0 is logged as 176 and the
    // address left is 400010. No mapping holds it, hence @-1. The event bits 0x42 are logged in
    // decimal as 66.
    s.queue.push(10, spe_record_event_t<task_id_t, std::uint64_t>{2, task_7, 0xB000000000400010, {{0, 8}, {16, 3}}, 0x42,
                                                                  7, 1, 6, 7, 60});
    // A kernel address that no mapping holds belongs to the kernel.
    s.queue.push(20, spe_record_event_t<task_id_t, std::uint64_t>{3, task_id_t{0, false, 0}, 0x00ff800000001000, {}, 0,
                                                                  0, 0, 0, 0, std::nullopt});
    const std::string kernel = std::to_string(static_cast<std::int64_t>(executable_path_id_t::kernel));
    EXPECT_EQ(s.run(), (lines_t{
                           "task 10 5/7",
                           "spe 10 2 1 400010@-1 flags 176 counters 0=8 16=3 events 66 source 7 op 1/6 present 7 interval 60",
                           "task 20 -/0",
                           "spe 20 3 0 ffff800000001000@" + kernel + " flags 0 counters events 0 source 0 op 0/0 present 0 interval none",
                       }));
    EXPECT_TRUE(s.tracker.entry(7).referenced);
    EXPECT_EQ(s.tracker.referenced, (std::set<executable_path_id_t>{executable_path_id_t::kernel}));
    EXPECT_EQ(s.sink.latest, 20);
}

TEST(vm_sorted_event_consumer, activity_and_counter_values_reach_the_sink_with_their_key_core_and_thread)
{
    script_t s;
    // Core 3, slot 9 and the signed activity -2 are all different, so fields that changed places
    // would show in the expected line.
    s.queue.push(5, activity_switch_event_t<task_id_t>{3u, task_7, capture_counter_key_t{40}, 9, -2});
    s.queue.push(6, activity_stop_event_t<task_id_t>{std::nullopt, std::nullopt, annotation_counter_key_t{41}, 1});
    // Neither this value nor the stop before it has a task, so no "task" line precedes them;
    // thread 8 is the second thread looked up and gets utid 2.
    s.queue.push(7, counter_event_t<task_id_t>{std::nullopt, std::nullopt, tracepoint_counter_key_t{42}, 1234});
    s.queue.push(8, counter_event_t<task_id_t>{2u, task_8, atrace_counter_key_t{43}, 5});
    EXPECT_EQ(s.run(), (lines_t{
                           "task 5 5/7",
                           "activity switch 5 2:40 3 9 1 -2",
                           "activity stop 6 0:41 none 1 all",
                           "counter 7 3:42 none none 1234",
                           "task 8 5/8",
                           "counter 8 1:43 2 2 5",
                       }));
    // Whether anything was written is the sink's to say.
    EXPECT_EQ(s.sink.latest, -1);
}

/// A sink that takes stretches of counter values without a task whole, up to the first with one,
/// logging each stretch it writes.
struct stretch_sink_t : fake_sink_t {
    using fake_sink_t::fake_sink_t;

    // Returns how many values it took from the front, so the caller knows where to go on. The
    // result is 0 for an empty span or when the first value has a task; that value has to be
    // written singly, after its thread is resolved.
    std::size_t write_counter_values(std::span<const timed_counter_event_t> values)
    {
        const auto with_task = std::find_if(values.begin(), values.end(), [](const timed_counter_event_t& value) {
            return value.event.task.has_value();
        });
        const auto stretch = values.first(static_cast<std::size_t>(with_task - values.begin()));
        // An empty stretch leaves no line, so the expected log does not depend on whether the
        // caller tries this at a value with a task.
        if (!stretch.empty()) {
            log.push_back("stretch of " + std::to_string(stretch.size()));
        }
        for (const timed_counter_event_t& value : stretch) {
            write_counter_value(value.timestamp, value.event.counter, value.event.core, std::nullopt, value.event.value);
        }
        return stretch.size();
    }
};

TEST(vm_sorted_event_consumer, a_run_of_counter_values_reaches_the_sink_in_order_in_stretches_between_tasks)
{
    // Times repeat and the order within one time matters. Tasks stand at the third and last
    // places, which leaves two stretches of two values; the second runs from time 10 into 12, so a
    // change of time does not end a stretch.
    const std::vector<timed_counter_event_t> run{
        {10, {1u, std::nullopt, capture_counter_key_t{20}, 100}},
        {10, {1u, std::nullopt, capture_counter_key_t{21}, 0}},
        {10, {std::nullopt, task_7, capture_counter_key_t{22}, 5}},
        {10, {2u, std::nullopt, capture_counter_key_t{20}, 7}},
        {12, {std::nullopt, std::nullopt, capture_counter_key_t{23}, 9}},
        {12, {std::nullopt, task_8, capture_counter_key_t{24}, 3}},
    };
    const lines_t values{
        "counter 10 2:20 1 none 100", "counter 10 2:21 1 none 0", "task 10 5/7", "counter 10 2:22 none 1 5",
        "counter 10 2:20 2 none 7",   "counter 12 2:23 none none 9", "task 12 5/8", "counter 12 2:24 none 2 3",
    };

    // A sink without the stretch writer gets every value one by one.
    script_t plain;
    // Each queue gets its own copy, since the span it is handed lets the values be modified and
    // the second half needs them as they were.
    std::vector<timed_counter_event_t> plain_run = run;
    std::span<timed_counter_event_t> plain_span(plain_run);
    plain.queue.hand_on_run_now(plain_span);
    EXPECT_EQ(plain.run(), values);
    EXPECT_EQ(plain.queue.highest_flushed(), 12);

    using stretch_consumer_t = vm_sorted_event_consumer_t<fake_pool_t, fake_tracker_t, stretch_sink_t>;
    // Built by hand because the script type is tied to the plain sink. No spare chain buffers are
    // passed; the consumer can be made without them.
    std::vector<std::string> log;
    fake_pool_t pool;
    fake_tracker_t tracker{log};
    stretch_sink_t sink{log};
    stretch_consumer_t consumer{pool, tracker, sink};
    stretch_consumer_t::queue_t queue{consumer};
    std::vector<timed_counter_event_t> stretch_run = run;
    std::span<timed_counter_event_t> stretch_span(stretch_run);
    // Nothing is flushed after this call, so the log below shows that the run was handed on at
    // once.
    queue.hand_on_run_now(stretch_span);
    // The same lines as from the plain sink, with a stretch line before each group: stretches
    // change how the values arrive, not their order or content.
    EXPECT_EQ(log, (lines_t{"stretch of 2", values[0], values[1], values[2], values[3], "stretch of 2", values[4],
                            values[5], values[6], values[7]}));
    EXPECT_TRUE(tracker.entry(7).referenced);
    EXPECT_TRUE(tracker.entry(8).referenced);
    EXPECT_EQ(queue.highest_flushed(), 12);
}

TEST(vm_sorted_event_consumer, idle_and_context_switch_tell_their_consumers_before_the_record)
{
    script_t s;
    s.queue.push(100, thread_context_switch_event_t<task_id_t>{task_7, 2, 1});
    // Pushed after an event at 100 but due at 90, so its lines must come first. The two switches
    // at 100 keep the order in which they were pushed.
    s.queue.push(90, idle_event_t{200, true});
    s.queue.push(100, thread_context_switch_event_t<task_id_t>{{0, true, 0}, 3, 0});
    // The sink holds no backtraces in this script, so neither switch brings a "release held" line.
    // Thread 0 is looked up like any other and prints utid 0.
    EXPECT_EQ(s.run(), (lines_t{
                           "idle consumers 90 200 1 latest 90",
                           "idle record 90 200 1",
                           "task 100 5/7",
                           "switch consumers 100 2 1 1 latest 100",
                           "switch record 100 2 1 1",
                           "task 100 0/0",
                           "switch consumers 100 3 0 0 latest 100",
                           "switch record 100 3 0 0",
                       }));
    EXPECT_TRUE(s.tracker.entry(7).referenced);
}

TEST(vm_sorted_event_consumer, only_a_thread_that_wrote_records_gets_an_exit_record)
{
    script_t s;
    // Thread 8 only forks, is renamed and mapped, then exits; thread 7 switches in first.
    s.queue.push(10, thread_fork_event_t<task_id_t>{task_7, task_8});
    s.queue.push(11, thread_rename_event_t<task_id_t>{task_8, "worker", true});
    s.queue.push(12, thread_mmap_event_t<task_id_t>{task_8, 0x1000, 0x400000, 0x2000, "/bin/worker"});
    s.queue.push(13, thread_linux_maps_event_t<task_id_t>{task_8, "maps text"});
    s.queue.push(14, thread_properties_event_t<task_id_t>{std::nullopt, task_8, "comm", "/bin/worker", ""});
    // The first written record for thread 7, which marks it as referenced. The five events before
    // it reach the tracker without marking or creating thread 8.
    s.queue.push(20, thread_context_switch_event_t<task_id_t>{task_7, 0, 0});
    // The exit looks thread 8 up and stores its exit time, but writes no record since nothing
    // refers to that thread.
    s.queue.push(30, thread_exit_event_t<task_id_t>{task_8});
    s.queue.push(31, thread_exit_event_t<task_id_t>{task_7});
    EXPECT_EQ(s.run(), (lines_t{
                           "fork 10 5/7 5/8",
                           "rename 11 5/8 worker exec",
                           "mmap 12 5/8 4096 4194304 8192 /bin/worker",
                           "maps 13 5/8 maps text",
                           "properties 14 none 5/8 comm /bin/worker ",
                           "task 20 5/7",
                           "switch consumers 20 0 1 0 latest 20",
                           "switch record 20 0 1 0",
                           "task 30 5/8",
                           "task 31 5/7",
                           "exit record 31 1",
                       }));
    EXPECT_FALSE(s.tracker.entry(8).referenced);
    EXPECT_EQ(s.tracker.entry(8).exit_time, 30);
    EXPECT_EQ(s.tracker.entry(7).exit_time, 31);
    // The exit lookup itself moved this on from 20.
    EXPECT_EQ(s.tracker.entry(7).last_seen, 31);
    EXPECT_EQ(s.sink.latest, 31);
}

TEST(vm_sorted_event_consumer, asynchronous_and_nested_slices_go_to_the_trackers_with_the_resolved_thread)
{
    script_t s;
    // The begin here and the end at 40 carry the same cookie, 5, and group name, with slices of
    // another thread in between. The consumer passes them through and does no pairing of its own.
    s.queue.push(10, annotation_text_async_begin_event_t<task_id_t>{task_7, 5, 0x1000000u, "Android Async", "load"});
    s.queue.push(20, annotation_text_flame_push_event_t<task_id_t>{task_8, 0x2000000u, "Android Flamechart", "draw"});
    s.queue.push(30, annotation_text_flame_pop_event_t<task_id_t>{task_8, "Android Flamechart"});
    s.queue.push(40, annotation_text_async_end_event_t<task_id_t>{task_7, 5, "Android Async"});
    EXPECT_EQ(s.run(), (lines_t{
                           "task 10 5/7",
                           "async begin 10 1 5 16777216 Android Async load",
                           "task 20 5/8",
                           "nested push 20 2 33554432 Android Flamechart draw",
                           "task 30 5/8",
                           "nested pop 30 2 Android Flamechart",
                           "task 40 5/7",
                           "async end 40 1 5 Android Async",
                       }));
    EXPECT_TRUE(s.tracker.entry(7).referenced);
    EXPECT_TRUE(s.tracker.entry(8).referenced);
}

TEST(vm_sorted_event_consumer, warnings_are_kept_once_and_a_task_warning_marks_its_thread)
{
    script_t s;
    const std::string lost = "Some data was lost during the capture process. This report will be incomplete.";
    // This warning has a task, so the thread is looked up and marked, which is why its exit at 9
    // gets a record although nothing else was written for it.
    s.queue.push(5, warning_event_t<std::optional<task_id_t>>{task_8, "Incomplete Capture", lost, 14, 2});
    s.queue.push(6, warning_event_t<void>{"Incomplete Capture", lost, 14, 2});
    // Differs from the others only in the last number, the severity, and is therefore kept as a
    // second entry. The warnings at 6 and 8 repeat the first one and add nothing, so four warnings
    // leave two entries.
    s.queue.push(7, warning_event_t<void>{"Incomplete Capture", lost, 14, 0});
    s.queue.push(8, warning_event_t<std::optional<task_id_t>>{std::nullopt, "Incomplete Capture", lost, 14, 2});
    s.queue.push(9, thread_exit_event_t<task_id_t>{task_8});
    EXPECT_EQ(s.run(), (lines_t{"task 5 5/8", "task 9 5/8", "exit record 9 1"}));
    const auto entries = s.sink.table.entries();
    // Stops the test here if the count is wrong, since the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].severity, analysis::warning_severity_t::high);
    EXPECT_EQ(entries[0].category, analysis::warning_category_t::corruption);
    EXPECT_EQ(entries[0].text, lost);
    EXPECT_EQ(entries[1].severity, analysis::warning_severity_t::low);
}

TEST(vm_sorted_event_consumer, timeline_events_land_in_the_streams_of_their_view_and_the_process_of_their_thread)
{
    script_t s;
    // Thread 7 (utid 2) belongs to process thread 5 (utid 1); thread 8 (utid 3) knows no process.
    s.tracker.get_or_create_task(0, 5, true, 5);
    // The pointer leads to the map entry of thread 5, which stays in place when thread 8 is added
    // next.
    s.tracker.get_or_create_task(0, 5, true, 7).process_thread = &s.tracker.entry(5);
    s.tracker.get_or_create_task(0, 5, true, 8);
    // Drops the lookups made by the setup, so that the expected lines hold only what the events
    // cause.
    s.log.clear();
    s.queue.push(2, cam_view_definition_event_t<task_id_t>{task_7, 3, "view"});
    s.queue.push(3, cam_track_definition_event_t<task_id_t>{task_8, 3, 11, 10, "track"});
    // Both lines start with view 3 and then the process. For thread 7 that is utid 1, its process
    // thread; for thread 8, which has none, it is its own utid 3.
    EXPECT_EQ(s.run(), (lines_t{"task 2 5/7", "timeline definition 3 1 0 3 view", "task 3 5/8",
                                "timeline definition 3 3 1 11 10 track"}));
    EXPECT_EQ(s.sink.latest, -1) << "definitions do not move the latest event time";

    // The log still holds the definitions, and the next run would return them again.
    s.log.clear();
    s.queue.push(1000, cam_job_event_t<task_id_t>{3, 21, 11, 500, 0xffu, 9, task_7, "job", "label", {20, 19}});
    // With no task the process is the whole system, printed as "all", and no lookup is made. The
    // empty label leaves a blank at the end of the expected line.
    s.queue.push(1200, cam_job_start_event_t<task_id_t>{3, 22, 11, 7, std::nullopt, "start", ""});
    // Thread 0 has no process thread either, so the record goes under its own utid, 0, which stays
    // distinct from "all".
    s.queue.push(1300, cam_job_stop_event_t<task_id_t>{3, 22, task_id_t{0, false, 0}});
    s.queue.push(1400, cam_job_dependencies_event_t<task_id_t>{3, 22, 4, std::nullopt, {21}});
    EXPECT_EQ(s.run(), (lines_t{"task 1000 5/7", "timeline job 1000 3 1 2 21 11 500 255 9 deps 2 job label",
                                "timeline job 1200 3 all 3 22 11 7 start ", "task 1300 -/0",
                                "timeline job 1300 3 0 4 22", "timeline job 1400 3 all 5 22 4 deps 1"}));
    // Unlike the definitions, the timed job records move the latest time, here to the one at 1400.
    EXPECT_EQ(s.sink.latest, 1400);
    EXPECT_TRUE(s.tracker.entry(7).referenced);
}

}
}
