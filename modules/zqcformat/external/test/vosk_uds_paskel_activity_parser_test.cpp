/*
 * Feeds hand-written user-space (dwelk) and kernel (kvorn) driver events to the parser and
 * compares the job slot activity that reaches a recording sink, as text lines. The activity_t
 * fixture joins sink, parser and processor: events enter through the processor's push calls with
 * the parser as receiver, wait in a queue per driver, and are applied in time order once the other
 * driver catches up or the parser is flushed. Times must not fall within one driver's events, and
 * a script that wants its last events reported has to flush. Tests that need driver state start
 * from announce(), whose fixed ids the later events refer to.
 */
#include "zqcformat/external/vosk_uds_paskel_activity_parser.hpp"

#include "captures/captured_xml.hpp"
#include "core/xml/events_xml.hpp"
#include "data-source/wunex/detail/paskel_event.hpp"
#include "test_support/assertion_text.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using namespace ds::wunex;
using lines_t = std::vector<std::string>;

constexpr std::uint32_t stream_thread = 4242;
// The keys differ from the slot numbers 0, 1 and 2 on purpose of the checks: a line that carried
// the slot number in place of the counter key would not match.
constexpr std::uint32_t fragment_key = 41;
constexpr std::uint32_t vertex_key = 42;
constexpr std::uint32_t opencl_key = 43;

/// The capture's counter descriptions: configured counters by key and name.
capture::detail::capture_xml_properties_t described(const std::vector<std::pair<std::uint32_t, std::string>>& counters)
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = 920;
    captured.target.cores = 1;
    for (const auto& [key, name] : counters) {
        counter_record_t record;
        record.key = key;
        record.common.counter_name = name;
        captured.counters.push_back(record);
    }
    corvane::xml::counters_xml_t counters_xml;
    // One core in one cluster, with core 0 mapped to cluster 0, is enough here, since the expected
    // activity lines carry no core.
    counters_xml.cluster_names.emplace(0, "example-core");
    counters_xml.cpu_clusters.emplace(0, 0);
    const corvane::xml::events_xml_t events;
    return capture::detail::capture_xml_properties_t(captured, counters_xml, events);
}

// Slot 0 reports to the fragment counter, slot 1 to the vertex counter and slot 2 to the opencl
// counter, whatever the order of this list. Key 7 is an ordinary GPU counter that has to be passed
// over.
const std::vector<std::pair<std::uint32_t, std::string>> all_job_slots = {
    {7, "QELT_Vosk-M52_GPU_ACTIVE"},
    {fragment_key, "QELT_Vosk-Paskel_fragment"},
    {vertex_key, "QELT_Vosk-Paskel_vertex"},
    {opencl_key, "QELT_Vosk-Paskel_opencl"},
};

/// One parser of a pass over a recording sink, driven event by event as the message visitor
/// drives it.
template <class Pass, class Recording>
struct activity_t {
    // With both_seen left true, either driver's events may queue without limit while they wait for
    // the other. The give-up tests pass false and mark a single driver themselves.
    explicit activity_t(const std::vector<std::pair<std::uint32_t, std::string>>& counters = all_job_slots,
                        bool both_seen = true)
        : properties(described(counters)), parser(sink, stream_thread, properties)
    {
        if (both_seen) {
            processor().set_dwelk_seen();
            processor().set_kvorn_seen();
        }
    }

    paskel_processor_t& processor() { return parser.processor(); }

    // Builds the event from its time and ids and hands it over. The result is true while the
    // processor takes events and false from the give-up on. True does not mean applied: the event
    // may still be queued, and a broken state may show up only in a later push or flush.
    template <class Event, class... Args>
    bool dwelk(Args&&... args)
    {
        return processor().push_dwelk_event(std::make_unique<Event>(std::forward<Args>(args)...), parser);
    }

    template <class Event, class... Args>
    bool kvorn(Args&&... args)
    {
        return processor().push_kvorn_event(std::make_unique<Event>(std::forward<Args>(args)...), parser);
    }

    /// Job slots 0 to 3 (ids 0x100 + nr), a kernel context 0xc0 of nr 7 holding atom 0xa1 of nr
    /// 1, and the user-space driver's context 0xd0 of nr 7 holding its atom 0xb1 of nr 1: the
    /// kernel's atom 0xa1 is the user-space atom 0xb1. Both queues are empty afterwards.
    void announce(std::uint64_t t = 1)
    {
        // Slot 3 is announced too, although no counter belongs to it, so that a test can run a job
        // on an untracked slot.
        for (std::uint64_t nr = 0; nr < 4; ++nr) {
            kvorn<kvorn_new_lpu_t>(t, 0x100 + nr, nr);
        }
        // Contexts and atoms have to exist before the event that ties them together, because
        // retaining with an unknown id is an error. The events share the time t, so their order
        // within a driver is the order of these calls.
        kvorn<kvorn_new_ctx_t>(t, 0xc0, 7);
        kvorn<kvorn_new_atom_t>(t, 0xa1, 1);
        kvorn<kvorn_ret_atom_ctx_t>(t, 0xa1, 0xc0);
        dwelk<dwelk_new_ctx_t>(t, 0xd0);
        dwelk<dwelk_ctx_add_nr_t>(t, 0xd0, 7);
        dwelk<dwelk_new_atom_t>(t, 0xb1, 1);
        dwelk<dwelk_ret_atom_ctx_t>(t, 0xb1, 0xd0);
        // The flush applies what is still waiting, so a test can alter the processor's tables
        // directly afterwards and know that no announcement is pending. Later events need times of
        // at least t.
        parser.flush();
    }

    // Members are initialised in the order of declaration, and the parser is constructed from the
    // sink and the properties, so both have to stay above it.
    capture::detail::capture_xml_properties_t properties;
    Recording sink;
    vosk_uds_paskel_activity_parser_t<Pass> parser;
};

using pass_two_activity_t = activity_t<pass_two_sink_t, test_support::channels::recording_pass_two_sink_t>;
using pass_one_activity_t = activity_t<pass_one_sink_t, test_support::channels::recording_pass_one_sink_t>;

/// The activity switch of a job slot's counter: busy or idle in the slot field, as the GPU
/// software counters have it, the activity field 0.
std::string activity_line(std::int64_t time, std::uint32_t key, std::optional<std::uint32_t> thread, std::uint32_t slot)
{
    // A missing core or thread is written as a dash. For example, time 100, key 42, thread 4242
    // and slot 1 give "activity_switch 100 core=- task=4242 counter=capture:42 slot=1 activity=0".
    return "activity_switch " + std::to_string(time) + " core=- task=" + (thread ? std::to_string(*thread) : "-") +
           " counter=capture:" + std::to_string(key) + " slot=" + std::to_string(slot) + " activity=0";
}

/// The line of a job slot that becomes busy with, or switches to, a job (of the stream's thread
/// when attributed).
std::string busy(std::int64_t time, std::uint32_t key, bool attributed)
{
    // The type is spelled out because a plain number and std::nullopt have no common type for the
    // conditional expression.
    return activity_line(time, key, attributed ? std::optional<std::uint32_t>(stream_thread) : std::nullopt, 1);
}

std::string idle(std::int64_t time, std::uint32_t key)
{
    // An idle slot belongs to no thread, even when the job that just ended was attributed.
    return activity_line(time, key, std::nullopt, 0);
}

TEST(vosk_uds_paskel_activity_parser, tracks_the_job_slots_whose_counter_has_the_whole_name_the_last_of_equal_names)
{
    // Names are compared whole and with case: key 41 fails on the capital V, 42 on the other GPU
    // family and 43 on the suffix "_0". Keys 40 and 44 share a name, and the later one, 44, wins.
    pass_two_activity_t f({{40, "QELT_Vosk-Paskel_fragment"},
                                 {41, "QELT_Vosk-Paskel_Vertex"},
                                 {42, "QELT_Vosk-Ormund_vertex"},
                                 {43, "QELT_Vosk-Paskel_opencl_0"},
                                 {44, "QELT_Vosk-Paskel_fragment"},
                                 {45, "QELT_Vosk-Paskel_opencl"}});
    // The array is indexed by job slot: fragment, vertex, opencl. The vertex entry stays empty
    // because neither 41 nor 42 qualifies.
    const std::array<std::optional<std::uint32_t>, 3> expected{44, std::nullopt, 45};
    EXPECT_EQ(f.processor().job_slot_counters(), expected);
}

TEST(vosk_uds_paskel_activity_parser, reports_a_slot_busy_while_a_job_runs_and_idle_afterwards)
{
    pass_two_activity_t f;
    f.announce();
    // Slot id 0x101 is slot 1, hence the vertex counter. Atom 0xa1 has nr 1 in context nr 7, as
    // does the user-space atom 0xb1, so the job goes to the stream's thread.
    f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x101, "ctx_nr,atom_nr");
    f.kvorn<kvorn_nret_atom_lpu_t>(150, 0xa1, 0x101);
    f.parser.flush();
    EXPECT_EQ(f.sink.lines, (lines_t{busy(100, vertex_key, true), idle(150, vertex_key)}));
    f.parser.flush();
    EXPECT_EQ(f.sink.lines.size(), 2u) << "a second flush finds nothing left";
}

TEST(vosk_uds_paskel_activity_parser, switches_a_slot_to_the_next_job_in_start_order_and_idles_after_the_last)
{
    pass_two_activity_t f;
    f.announce();
    // Atom 0xa2 is created but not retained by a context, so its job cannot be attributed. That
    // makes the two jobs distinguishable in the output.
    f.kvorn<kvorn_new_atom_t>(2, 0xa2, 2);
    f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x100, "ctx_nr,atom_nr");
    // The slot is already busy with 0xa1, so this start only joins the slot's list of jobs and
    // yields no line of its own.
    f.kvorn<kvorn_ret_atom_lpu_t>(110, 0xa2, 0x100, "ctx_nr,atom_nr");
    // The stops name the atoms the other way round: the slot's jobs still leave in start order.
    f.kvorn<kvorn_nret_atom_lpu_t>(120, 0xa2, 0x100);
    f.kvorn<kvorn_nret_atom_lpu_t>(130, 0xa1, 0x100);
    f.parser.flush();
    // Four job events give three lines. The stop at 120 removes 0xa1, the oldest job, although it
    // names 0xa2, and the slot switches to 0xa2 at that time. The stop at 130 empties the slot.
    EXPECT_EQ(f.sink.lines, (lines_t{busy(100, fragment_key, true), busy(120, fragment_key, false),
                                     idle(130, fragment_key)}));
}

TEST(vosk_uds_paskel_activity_parser, a_job_started_at_time_0_occupies_its_slot_without_a_start)
{
    pass_two_activity_t f;
    // The announcement has to lie at 0 as well, since the job's start at 0 may not be earlier than
    // the events before it.
    f.announce(0);
    f.kvorn<kvorn_new_atom_t>(0, 0xa2, 2);
    f.kvorn<kvorn_ret_atom_lpu_t>(0, 0xa1, 0x102, "ctx_nr,atom_nr");
    f.kvorn<kvorn_ret_atom_lpu_t>(40, 0xa2, 0x102, "ctx_nr,atom_nr");
    f.kvorn<kvorn_nret_atom_lpu_t>(50, 0xa1, 0x102);
    f.kvorn<kvorn_nret_atom_lpu_t>(60, 0xa2, 0x102);
    f.parser.flush();
    // The start at 0 gives no line, yet the job holds the slot: the start at 40 is silent too, and
    // the stop at 50 removes 0xa1 and switches to the unretained 0xa2. Had the first job been
    // lost, the start at 40 would have reported the slot busy.
    EXPECT_EQ(f.sink.lines, (lines_t{busy(50, opencl_key, false), idle(60, opencl_key)}));
}

TEST(vosk_uds_paskel_activity_parser, charges_a_job_to_the_stream_thread_only_when_both_drivers_agree_on_its_numbers)
{
    struct case_t {
        const char* name;
        std::string match_list;
        // Runs between the announcement at time 1 and the job start at 100, so its events use
        // times in between. Empty means that the announced state is left as it is.
        std::function<void(pass_two_activity_t&)> change;
        bool attributed;
    };
    const std::vector<case_t> cases = {
        {"matching numbers", "ctx_nr,atom_nr", {}, true},
        {"another match list", "atom_nr", {}, false},
        {"the match list with a blank", "ctx_nr, atom_nr", {}, false},
        {"kernel atom not retained", "ctx_nr,atom_nr",
         [](pass_two_activity_t& f) { f.kvorn<kvorn_nret_atom_ctx_t>(5, 0xa1, 0xc0); }, false},
        {"no user-space atom of that nr", "ctx_nr,atom_nr",
         [](pass_two_activity_t& f) {
             // The release has to come first, because deleting an atom that a context still
             // retains is an error.
             f.dwelk<dwelk_nret_atom_ctx_t>(5, 0xb1, 0xd0);
             f.dwelk<dwelk_del_atom_t>(5, 0xb1);
         },
         false},
        {"user-space atom not retained", "ctx_nr,atom_nr",
         [](pass_two_activity_t& f) { f.dwelk<dwelk_nret_atom_ctx_t>(5, 0xb1, 0xd0); }, false},
        {"user-space context without nr", "ctx_nr,atom_nr",
         [](pass_two_activity_t& f) {
             // Context 0xd1 gets no nr, so moving the atom to it leaves nothing to compare with
             // the kernel's context nr 7.
             f.dwelk<dwelk_new_ctx_t>(5, 0xd1);
             f.dwelk<dwelk_nret_atom_ctx_t>(5, 0xb1, 0xd0);
             f.dwelk<dwelk_ret_atom_ctx_t>(5, 0xb1, 0xd1);
         },
         false},
        {"user-space context of another nr", "ctx_nr,atom_nr",
         [](pass_two_activity_t& f) { f.dwelk<dwelk_ctx_add_nr_t>(5, 0xd0, 8); }, false},
        {"a user-space context renumbered to match", "ctx_nr,atom_nr",
         [](pass_two_activity_t& f) {
             // A later nr replaces the earlier one: 7 becomes 8 and then 7 again, and the
             // comparison at the job's start sees only the last value.
             f.dwelk<dwelk_ctx_add_nr_t>(5, 0xd0, 8);
             f.dwelk<dwelk_ctx_add_nr_t>(6, 0xd0, 7);
         },
         true},
    };
    for (const auto& c : cases) {
        pass_two_activity_t f;
        f.announce();
        // Calling an empty std::function would throw std::bad_function_call.
        if (c.change) {
            c.change(f);
        }
        f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x100, c.match_list);
        f.parser.flush();
        // No stop is sent, and the flush does not idle a running slot, so the start is the single
        // line. An unattributed job is still reported, only without its thread.
        EXPECT_EQ(f.sink.lines, lines_t{busy(100, fragment_key, c.attributed)}) << c.name;
    }
}

TEST(vosk_uds_paskel_activity_parser, applies_the_kernel_event_first_at_equal_times)
{
    // The user-space driver retains its atom at the very time the kernel starts it: the kernel's
    // start comes first and finds the atom not yet retained.
    for (const std::uint64_t retained_at : {99u, 100u}) {
        pass_two_activity_t f;
        f.announce();
        // Undoes the announced retain, so that the attribution depends on the retain that follows.
        f.dwelk<dwelk_nret_atom_ctx_t>(2, 0xb1, 0xd0);
        f.dwelk<dwelk_ret_atom_ctx_t>(retained_at, 0xb1, 0xd0);
        f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x100, "ctx_nr,atom_nr");
        f.parser.flush();
        // Retained at 99, the atom is found and the job attributed. At 100 it is not, even though
        // the user-space event was pushed before the kernel's: the driver decides a tie, not the
        // order of the pushes.
        EXPECT_EQ(f.sink.lines, lines_t{busy(100, fragment_key, retained_at < 100)}) << retained_at;
    }
}

TEST(vosk_uds_paskel_activity_parser, applies_a_timeline_that_runs_ahead_when_the_other_catches_up)
{
    pass_two_activity_t f;
    f.announce();
    for (std::uint64_t i = 0; i < 40; ++i) {
        // The runs start at 100, 110 and so on up to 490 and stop 5 later, the last at 495.
        // Reusing the atom is fine, as the slot is empty again before the next start.
        f.kvorn<kvorn_ret_atom_lpu_t>(100 + 10 * i, 0xa1, 0x100, "ctx_nr,atom_nr");
        f.kvorn<kvorn_nret_atom_lpu_t>(105 + 10 * i, 0xa1, 0x100);
    }
    // Both timelines were seen, so the kernel's 80 events wait for the user-space driver.
    EXPECT_TRUE(f.sink.lines.empty());
    EXPECT_TRUE(f.dwelk<dwelk_new_ctx_t>(298, 0xd1));
    // Twenty starts from 100 to 290 and twenty stops from 105 to 295 lie before 298. The remaining
    // 40 events go on waiting until the flush.
    ASSERT_EQ(f.sink.lines.size(), 40u) << "the kernel's events before 298";
    EXPECT_EQ(f.sink.lines.back(), idle(295, fragment_key));
    f.parser.flush();
    EXPECT_EQ(f.sink.lines.size(), 80u);
    // A queue of 80 events is far beyond the 17 allowed with one driver, but that limit does not
    // apply once both have been seen.
    EXPECT_FALSE(f.processor().gave_up());
}

TEST(vosk_uds_paskel_activity_parser, gives_up_on_the_18th_event_of_a_driver_whose_partner_never_appeared)
{
    for (const bool kernel : {true, false}) {
        pass_two_activity_t f(all_job_slots, false);
        std::vector<bool> taken;
        if (kernel) {
            // A job slot with an atom that runs on it eight times: activity, were it applied.
            f.processor().set_kvorn_seen();
            // With the atom's creation and the eight starts and stops, this makes 2 + 16 = 18
            // events.
            taken.push_back(f.kvorn<kvorn_new_lpu_t>(1, 0x100, 0));
            taken.push_back(f.kvorn<kvorn_new_atom_t>(1, 0xa1, 1));
            for (std::uint64_t i = 0; i < 8; ++i) {
                taken.push_back(f.kvorn<kvorn_ret_atom_lpu_t>(100 + 10 * i, 0xa1, 0x100, "ctx_nr,atom_nr"));
                taken.push_back(f.kvorn<kvorn_nret_atom_lpu_t>(105 + 10 * i, 0xa1, 0x100));
            }
        }
        else {
            f.processor().set_dwelk_seen();
            for (std::uint64_t i = 0; i < 18; ++i) {
                taken.push_back(f.dwelk<dwelk_new_ctx_t>(100 + i, 0xd0 + i));
            }
        }
        // The first 17 events are accepted into the queue; the 18th push itself reports the
        // give-up.
        std::vector<bool> expected(17, true);
        expected.push_back(false);
        EXPECT_EQ(taken, expected) << kernel;
        EXPECT_TRUE(f.processor().gave_up());
        // The refusal covers both drivers, including the one that had not appeared before.
        EXPECT_FALSE(f.dwelk<dwelk_new_ctx_t>(300, 0xd9));
        EXPECT_FALSE(f.kvorn<kvorn_new_ctx_t>(300, 0xc9, 9));
        f.parser.flush();
        EXPECT_TRUE(f.sink.lines.empty()) << "the queued events are dropped unapplied";
    }
}

TEST(vosk_uds_paskel_activity_parser, ignores_a_driver_timeline_that_begins_after_the_give_up)
{
    pass_two_activity_t f(all_job_slots, false);
    f.processor().set_kvorn_seen();
    for (std::uint64_t nr = 0; nr < 18; ++nr) {
        // Eighteen events of the kernel alone are enough to reach the give-up; nothing has been
        // applied by then.
        f.kvorn<kvorn_new_lpu_t>(1, 0x100 + nr, nr);
    }
    ASSERT_TRUE(f.processor().gave_up());
    // The late user-space timeline, then both drivers' job events: the capture goes on.
    EXPECT_NO_THROW(f.processor().set_dwelk_seen());
    // Marking the drivers as seen after the give-up must neither fail nor revive the processor, so
    // the pushes below are still refused.
    EXPECT_NO_THROW(f.processor().set_kvorn_seen());
    EXPECT_TRUE(f.processor().gave_up());
    EXPECT_FALSE(f.dwelk<dwelk_new_ctx_t>(10, 0xd0));
    EXPECT_FALSE(f.kvorn<kvorn_new_atom_t>(10, 0xa1, 1));
    EXPECT_FALSE(f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x100, "ctx_nr,atom_nr"));
    EXPECT_NO_THROW(f.parser.flush());
    EXPECT_TRUE(f.sink.lines.empty());
}

TEST(vosk_uds_paskel_activity_parser, leaves_slots_above_2_and_slots_without_counter_alone)
{
    // Without an opencl counter, slot 2 is untracked, and slot 3 lies above the three slots that
    // can have a counter. Both are known slots, so the events pass the id lookup and are then
    // ignored.
    pass_two_activity_t f({{fragment_key, "QELT_Vosk-Paskel_fragment"}, {vertex_key, "QELT_Vosk-Paskel_vertex"}});
    f.announce();
    std::uint64_t t = 100;
    for (const std::uint64_t lpu : {0x102u, 0x103u}) {
        // A stop without a start would be broken state on a tracked slot.
        f.kvorn<kvorn_nret_atom_lpu_t>(t++, 0xa1, lpu);
        f.kvorn<kvorn_ret_atom_lpu_t>(t++, 0xa1, lpu, "ctx_nr,atom_nr");
        f.kvorn<kvorn_nret_atom_lpu_t>(t++, 0xa1, lpu);
    }
    f.parser.flush();
    EXPECT_TRUE(f.sink.lines.empty());
}

TEST(vosk_uds_paskel_activity_parser, stops_on_broken_driver_state_with_the_state_it_found)
{
    using f_t = pass_two_activity_t;
    struct case_t {
        // The text of the failed check: its message where it has one, otherwise the checked
        // expression as written in the code.
        std::string expected;
        std::function<void(f_t&)> script;
    };
    // Planted entries stand for table states that no event sequence leaves behind.
    const auto plant_dwelk_atom = [](f_t& f, std::uint64_t id, std::uint64_t nr) {
        // Enters the atom by id alone. The table by nr stays untouched, so the two tables disagree
        // unless the script also fills the second one.
        f.processor().dwelk_atoms_by_id[id] = std::make_shared<dwelk_atom_t>(dwelk_atom_t{nullptr, nr});
    };
    const std::vector<case_t> cases = {
        {"Non-monotonic timestamp encountered",
         [](f_t& f) {
             f.kvorn<kvorn_new_ctx_t>(50, 0xc1, 8);
             f.kvorn<kvorn_new_ctx_t>(40, 0xc2, 9);
         }},
        {"Non-monotonic timestamp encountered",
         [](f_t& f) {
             // The two queues do not hold events together in a sound run, so the kernel's event at
             // 70 lets the one at 60 be applied. Time 50 is then refused although the user-space
             // queue is empty: the check remembers the last time, not just the queued events.
             f.dwelk<dwelk_new_ctx_t>(60, 0xd1);
             f.kvorn<kvorn_new_ctx_t>(70, 0xc1, 8);
             f.dwelk<dwelk_new_ctx_t>(50, 0xd2);
         }},
        // User-space contexts.
        {"New context created with the same ptr as an existing one", [](f_t& f) { f.dwelk<dwelk_new_ctx_t>(5, 0xd0); }},
        {"Unknown dwelk context 57005 referenced", [](f_t& f) { f.dwelk<dwelk_ctx_add_nr_t>(5, 0xdead, 1); }},
        {"item->second",
         [](f_t& f) {
             // A null entry is a different case from a missing one: the id is found, and the check
             // on the pointer fails instead of the lookup.
             f.processor().dwelk_ctxs_by_id[0xd5] = nullptr;
             f.dwelk<dwelk_ctx_add_nr_t>(5, 0xd5, 1);
         }},
        {"Unknown context deleted", [](f_t& f) { f.dwelk<dwelk_del_ctx_t>(5, 0xdead); }},
        {"*ctx_item != nullptr",
         [](f_t& f) {
             f.processor().dwelk_ctxs_by_id[0xd5] = nullptr;
             f.dwelk<dwelk_del_ctx_t>(5, 0xd5);
         }},
        // User-space atoms.
        {"New atom created with the same ptr as an existing one", [](f_t& f) { f.dwelk<dwelk_new_atom_t>(5, 0xb1, 9); }},
        {"New atom created with the same nr as an existing one", [](f_t& f) { f.dwelk<dwelk_new_atom_t>(5, 0xb2, 1); }},
        {"atom_item.value()",
         [](f_t& f) {
             f.processor().dwelk_atoms_by_id[0xb5] = nullptr;
             f.dwelk<dwelk_del_atom_t>(5, 0xb5);
         }},
        {"!!old_atom_item",
         [&](f_t& f) {
             // Deleting looks the atom up by id and then by its nr. Here nr 5 has no entry; the
             // next two cases give it a null entry and, through nr 1, the entry of another atom,
             // 0xb1.
             plant_dwelk_atom(f, 0xb5, 5);
             f.dwelk<dwelk_del_atom_t>(5, 0xb5);
         }},
        {"*old_atom_item != nullptr",
         [&](f_t& f) {
             plant_dwelk_atom(f, 0xb5, 5);
             f.processor().dwelk_atoms_by_nr[5] = nullptr;
             f.dwelk<dwelk_del_atom_t>(5, 0xb5);
         }},
        {"atom_item == old_atom_item",
         [&](f_t& f) {
             plant_dwelk_atom(f, 0xb5, 1);
             f.dwelk<dwelk_del_atom_t>(5, 0xb5);
         }},
        {"Can't delete dwelk atom when it's still being referenced", [](f_t& f) { f.dwelk<dwelk_del_atom_t>(5, 0xb1); }},
        {"Unknown dwelk atom 57005 referenced", [](f_t& f) { f.dwelk<dwelk_ret_atom_ctx_t>(5, 0xdead, 0xd0); }},
        {"Unknown dwelk context 57005 referenced", [](f_t& f) { f.dwelk<dwelk_ret_atom_ctx_t>(5, 0xb1, 0xdead); }},
        {"atom_item->second",
         [](f_t& f) {
             f.processor().dwelk_atoms_by_id[0xb5] = nullptr;
             f.dwelk<dwelk_ret_atom_ctx_t>(5, 0xb5, 0xd0);
         }},
        {"Unknown dwelk context 57005 referenced", [](f_t& f) { f.dwelk<dwelk_nret_atom_ctx_t>(5, 0xb1, 0xdead); }},
        {"Unretained dwelk context is different than the last retained",
         [](f_t& f) {
             f.dwelk<dwelk_new_ctx_t>(5, 0xd1);
             f.dwelk<dwelk_nret_atom_ctx_t>(5, 0xb1, 0xd1);
         }},
        {"Unretained dwelk context is different than the last retained",
         [](f_t& f) {
             // After the first release no context is retained, so a second release counts as a
             // mismatch, with the same message.
             f.dwelk<dwelk_nret_atom_ctx_t>(5, 0xb1, 0xd0);
             f.dwelk<dwelk_nret_atom_ctx_t>(6, 0xb1, 0xd0);
         }},
        // Kernel contexts and atoms.
        {"New context created with the same ptr as an existing one", [](f_t& f) { f.kvorn<kvorn_new_ctx_t>(5, 0xc0, 8); }},
        {"New context created with the same nr as an existing one", [](f_t& f) { f.kvorn<kvorn_new_ctx_t>(5, 0xc1, 7); }},
        {"Unknown context deleted", [](f_t& f) { f.kvorn<kvorn_del_ctx_t>(5, 0xdead); }},
        {"*ctx_item != nullptr",
         [](f_t& f) {
             f.processor().kvorn_ctxs_by_id[0xc5] = nullptr;
             f.kvorn<kvorn_del_ctx_t>(5, 0xc5);
         }},
        {"Unknown context deleted",
         [](f_t& f) {
             // The context is found by id but not by its nr 5. The message is the one for an
             // unknown id, so the text alone does not tell the two cases apart.
             f.processor().kvorn_ctxs_by_id[0xc5] = std::make_shared<kvorn_ctx_t>(kvorn_ctx_t{5});
             f.kvorn<kvorn_del_ctx_t>(5, 0xc5);
         }},
        {"*ctx_item != nullptr",
         [](f_t& f) {
             f.processor().kvorn_ctxs_by_id[0xc5] = std::make_shared<kvorn_ctx_t>(kvorn_ctx_t{5});
             f.processor().kvorn_ctxs_by_nr[5] = nullptr;
             f.kvorn<kvorn_del_ctx_t>(5, 0xc5);
         }},
        {"New atom created with the same ptr as an existing one", [](f_t& f) { f.kvorn<kvorn_new_atom_t>(5, 0xa1, 9); }},
        {"New atom created with the same nr as an existing one", [](f_t& f) { f.kvorn<kvorn_new_atom_t>(5, 0xa2, 1); }},
        {"*atom_item != nullptr",
         [](f_t& f) {
             f.processor().kvorn_atoms_by_id[0xa5] = nullptr;
             f.kvorn<kvorn_del_atom_t>(5, 0xa5);
         }},
        {"Can't delete kvorn atom when it's still being referenced", [](f_t& f) { f.kvorn<kvorn_del_atom_t>(5, 0xa1); }},
        {"Unknown atom deleted",
         [](f_t& f) {
             // The same gap between the tables as for a user-space atom, but the kernel side
             // reports it with a message of its own.
             f.processor().kvorn_atoms_by_id[0xa5] = std::make_shared<kvorn_atom_t>(kvorn_atom_t{nullptr, 5});
             f.kvorn<kvorn_del_atom_t>(5, 0xa5);
         }},
        {"Unknown kvorn atom 57005 referenced", [](f_t& f) { f.kvorn<kvorn_ret_atom_ctx_t>(5, 0xdead, 0xc0); }},
        {"Unknown kvorn context 57005 referenced", [](f_t& f) { f.kvorn<kvorn_ret_atom_ctx_t>(5, 0xa1, 0xdead); }},
        {"atom_item->second",
         [](f_t& f) {
             f.processor().kvorn_atoms_by_id[0xa5] = nullptr;
             f.kvorn<kvorn_ret_atom_ctx_t>(5, 0xa5, 0xc0);
         }},
        {"Unknown kvorn context 57005 referenced", [](f_t& f) { f.kvorn<kvorn_nret_atom_ctx_t>(5, 0xa1, 0xdead); }},
        {"Unretained kvorn context is different than the last retained",
         [](f_t& f) {
             f.kvorn<kvorn_new_ctx_t>(5, 0xc1, 8);
             f.kvorn<kvorn_nret_atom_ctx_t>(5, 0xa1, 0xc1);
         }},
        // Job slots.
        {"New job slot created with the same ptr as an existing one", [](f_t& f) { f.kvorn<kvorn_new_lpu_t>(5, 0x100, 9); }},
        {"New job slot created with the same nr as an existing one", [](f_t& f) { f.kvorn<kvorn_new_lpu_t>(5, 0x109, 0); }},
        {"Unknown kvorn atom 57005 referenced",
         [](f_t& f) { f.kvorn<kvorn_ret_atom_lpu_t>(5, 0xdead, 0x100, "ctx_nr,atom_nr"); }},
        {"Unknown kvorn job slot 57005 referenced",
         [](f_t& f) { f.kvorn<kvorn_ret_atom_lpu_t>(5, 0xa1, 0xdead, "ctx_nr,atom_nr"); }},
        {"atom_item->second",
         [](f_t& f) {
             // Atom and slot are both null, and the expected text names the atom: it is checked
             // before the slot.
             f.processor().kvorn_atoms_by_id[0xa5] = nullptr;
             f.processor().lpus_by_id[0x105] = nullptr;
             f.kvorn<kvorn_ret_atom_lpu_t>(5, 0xa5, 0x105, "ctx_nr,atom_nr");
         }},
        {"lpu_item->second",
         [](f_t& f) {
             f.processor().lpus_by_id[0x105] = nullptr;
             f.kvorn<kvorn_ret_atom_lpu_t>(5, 0xa1, 0x105, "ctx_nr,atom_nr");
         }},
        {"dwelk_atom",
         [](f_t& f) {
             // A null entry under nr 1 is an error, whereas a missing entry merely leaves the job
             // unattributed.
             f.processor().dwelk_atoms_by_nr[1] = nullptr;
             f.kvorn<kvorn_ret_atom_lpu_t>(5, 0xa1, 0x100, "ctx_nr,atom_nr");
         }},
        {"Unknown kvorn job slot 57005 referenced", [](f_t& f) { f.kvorn<kvorn_nret_atom_lpu_t>(5, 0xa1, 0xdead); }},
        {"lpu_item->second",
         [](f_t& f) {
             f.processor().lpus_by_id[0x105] = nullptr;
             f.kvorn<kvorn_nret_atom_lpu_t>(5, 0xa1, 0x105);
         }},
        {"!atoms.empty()", [](f_t& f) { f.kvorn<kvorn_nret_atom_lpu_t>(5, 0xa1, 0x100); }},
        // Both queues hold events only when an apply failed in between.
        {"kvorn_events.empty()",
         [](f_t& f) {
             f.kvorn<kvorn_del_ctx_t>(5, 0xdead);
             // The user-space event at 10 makes the kernel's event at 5 due, and that one fails.
             // The inner call takes up this first failure, so the expected text comes from the
             // flush that follows the script.
             EXPECT_EQ(test::assertion_text([&] { f.dwelk<dwelk_new_ctx_t>(10, 0xd1); }), "Unknown context deleted");
         }},
    };
    for (const auto& c : cases) {
        // A failed check leaves queues and tables half changed, so the next case needs a fixture
        // of its own.
        f_t f;
        f.announce();
        EXPECT_EQ(test::assertion_text([&] {
                      c.script(f);
                      f.parser.flush();
                  }),
                  c.expected);
    }
}

TEST(vosk_uds_paskel_activity_parser, keeps_a_deleted_context_alive_for_the_atoms_it_still_retains)
{
    pass_two_activity_t f;
    f.announce();
    // A context may be deleted while an atom retains it, unlike an atom. The nr 7 is free again at
    // once, so the successor 0xc1 can take it.
    f.kvorn<kvorn_del_ctx_t>(5, 0xc0);
    f.kvorn<kvorn_new_ctx_t>(6, 0xc1, 7);
    f.dwelk<dwelk_del_ctx_t>(6, 0xd0);
    f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x100, "ctx_nr,atom_nr");
    f.kvorn<kvorn_nret_atom_ctx_t>(110, 0xa1, 0xc1);
    EXPECT_EQ(test::assertion_text([&] { f.parser.flush(); }), "Unretained kvorn context is different than the last retained")
        << "the atom still refers to the deleted context, not to its successor of the same nr";
    // The job at 100 is attributed although both contexts are deleted, since the atoms keep them
    // and their nr 7 alive. Its line is out before the release at 110 fails.
    EXPECT_EQ(f.sink.lines, lines_t{busy(100, fragment_key, true)});
}

TEST(vosk_uds_paskel_activity_parser, maps_driver_times_from_the_perf_clock_in_pass_two)
{
    const auto properties = described(all_job_slots);
    test_support::channels::recording_pass_two_sink_t sink(1000);
    vosk_uds_paskel_activity_parser_t<pass_two_sink_t> parser(sink, properties);
    // Calls the parser directly, past the processor. Time 900 lies before the sink's start of 1000
    // and is recorded as -1, not as the difference -100; 1500 becomes 1500 - 1000 = 500.
    parser.on_job_slot_activity(vertex_key, 900, std::nullopt, 1, 0);
    parser.on_job_slot_activity(vertex_key, 1500, pass_two::task_id_t{0, false, 77}, 1, 0);
    EXPECT_EQ(sink.lines, (lines_t{"activity_switch -1 core=- task=- counter=capture:42 slot=1 activity=0",
                                   "activity_switch 500 core=- task=77 counter=capture:42 slot=1 activity=0"}));
}

TEST(vosk_uds_paskel_activity_parser, only_widens_the_frame_bounds_by_the_activity_times_in_pass_one)
{
    pass_one_activity_t f;
    f.announce(50);
    f.kvorn<kvorn_ret_atom_lpu_t>(100, 0xa1, 0x100, "ctx_nr,atom_nr");
    // A second run of the same atom joins the busy slot. The stop at 200 then switches to it
    // rather than idling the slot, which still counts as an activity time.
    f.kvorn<kvorn_ret_atom_lpu_t>(150, 0xa1, 0x100, "ctx_nr,atom_nr");
    f.kvorn<kvorn_nret_atom_lpu_t>(200, 0xa1, 0x100);
    f.kvorn<kvorn_new_ctx_t>(300, 0xc1, 8);
    f.parser.flush();
    f.sink.close();
    // The announcement at 50 and the new context at 300 do not count, as they cause no activity;
    // the bounds run from the start at 100 to the switch at 200. No activity line is recorded in
    // this pass.
    EXPECT_EQ(f.sink.lines, lines_t{"end bounds=4:100..4:200 untimed_output=0"});
}

}
}
