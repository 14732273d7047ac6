/*
 * Runs the whole database step of a capture with fake services in place of generation and image
 * processing. A run either reuses the database on disk or removes its folder and generates it
 * again; image processing runs beside this, or after the collection of images when a collector is
 * used. The fakes append to one event list shared between threads, and the tests read from it
 * which task ran, in what order, and whether a dropped task had ended before the run went on.
 * Cancellation is what releases a waiting image task, so several tests would hang if it were not
 * passed on.
 */
#include "zqcformat/generation/generate_db_helper.hpp"

#include "test_support/capture_database_writer.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include "core/log_record.hpp"
#include "core/simple_thread_executor.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::zqcformat::analysis::detail {
namespace {

using capture::analysis_result_t;
using corvane::analysis::capture_directory_t;
using step_t = capture::zqcformat_progress_step_t;

// Keeps only the elapsed times given to on_finished; a reused database is expected to report 0.
class recording_progress_t final : public abstract_progress_monitor_consumer_t<step_t> {
public:
    void on_progress(step_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}
    void on_progress_continued(step_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}
    void on_step_finished(step_t, std::uint64_t) override {}
    void on_finished(std::uint64_t elapsed_ns) override { finished.push_back(elapsed_ns); }
    std::vector<std::uint64_t> finished;
};

/// Keeps the warnings only: the image tasks below report one each.
class warnings_callback_t final : public elfdwarf::progress_callback_t {
public:
    void on_progress_text(const std::string&, const std::string&) override {}
    void on_percent(std::uint8_t) override {}
    void on_warning(const std::string& text) override
    {
        // Warnings can come from an executor's thread, hence the lock. The tests read the list
        // without it, once the run has returned.
        const std::lock_guard<std::mutex> lock(mutex);
        warnings.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> warnings;
};

// Sets up a perf capture with one session image and one jitdump, and a fake image processor
// steered by the bool members. Those are plain values read by the task, so a test sets them before
// it starts a run.
class generate_db_helper_test : public testing::Test {
protected:
    generate_db_helper_test()
    {
        capture.write_captured_xml("perf", "920");
        session.images = {"app"};
        session.jitdumps = {"/tmp/jit-1.dump"};
        services.process_images = [this](cancellation_predicate_t& cancelled, const capture_directory_t&,
                                         const std::set<std::string>& names, elfdwarf::progress_callback_t& reports,
                                         executor_interface_t&, const elfdwarf::image_arrivals_t*) {
            // Recorded before any waiting, so that a task that is cancelled later still shows that
            // it started, and with how many names.
            record("process_images " + std::to_string(names.size()));
            // The number tells the tests whose warning got through. The counter is not reset
            // between the runs of one test, so a second run reports "image task 2".
            reports.on_warning("image task " + std::to_string(++image_tasks));
            // The counter was raised just above, so it is 1 for the first task only; a later task
            // then completes normally.
            if (image_task_waits || (first_image_task_waits && image_tasks == 1)) {
                // Nothing but cancellation ends this loop, so a run that waits for the task
                // without cancelling it would hang.
                while (!cancelled()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Lingers after noticing the cancellation. A caller that went on without waiting
                // for the task would then get its own next event in first, or return early, and
                // the checks on the last event would fail.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                record("process_images cancelled");
                return std::optional<std::vector<elfdwarf::processed_image_t>>();
            }
            // Giving up sets the flag it was handed and returns no images, whereas a cancelled
            // task only reacts to a flag set elsewhere.
            if (image_task_gives_up) {
                cancelled.cancel();
                return std::optional<std::vector<elfdwarf::processed_image_t>>();
            }
            elfdwarf::processed_image_t image;
            image.name = "app";
            image.extracted = image_extracted;
            return std::optional<std::vector<elfdwarf::processed_image_t>>(std::vector{image});
        };
    }

    void record(const std::string& event)
    {
        // Generation, collection and image processing record from different threads.
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> recorded()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    /// Generation that writes a complete database and reports the given result.
    void generate_with(analysis_result_t outcome, bool write_state = true)
    {
        // The outcome and the state flag are captured by value, because the service is called
        // after this method has returned.
        services.generate_db = [this, outcome, write_state](cancellation_predicate_t& cancelled,
                                                            const capture_directory_t&,
                                                            generation_services_t::generation_progress_t&) {
            record("generate_db");
            // Checked at this point because the old folder has to be gone before generation
            // starts; a check after the run could not tell when it went.
            EXPECT_FALSE(boost::filesystem::exists(capture.root() / "db" / "stale"));
            test::write_capture_database(capture.root(), {"/bin/app"});
            // Leaves a database that is complete except for its state, while the outcome can still
            // be success.
            if (!write_state) {
                boost::filesystem::remove(capture.root() / "db" / "state.xml");
            }
            // Each outcome other than success also sets the flag, so the caller sees both a result
            // and a cancellation.
            if (outcome != analysis_result_t::success) {
                cancelled.cancel();
            }
            return outcome;
        };
    }

    /// Image processing that waits, as the real one does, for collection to say which images it
    /// added, and records the arrivals it was given and the names it then has.
    void process_after_collection(std::vector<const elfdwarf::image_arrivals_t*>& given)
    {
        // The vector is captured by reference, so it must outlive the last run that uses this
        // service.
        services.process_images = [this, &given](cancellation_predicate_t&, const capture_directory_t&,
                                                  const std::set<std::string>& names, elfdwarf::progress_callback_t& reports,
                                                  executor_interface_t&, const elfdwarf::image_arrivals_t* arrivals) {
            given.push_back(arrivals);
            std::set<std::string> all = names;
            // Null means that no collection runs beside this task, and the names passed in are
            // already the full set.
            if (arrivals != nullptr) {
                // Blocks until collection ends. An empty optional says that it failed, and the
                // task then leaves before it reports a warning.
                const std::optional<std::set<std::string>> joined = arrivals->wait_finished();
                if (!joined) {
                    record("process_images abandoned");
                    return std::optional<std::vector<elfdwarf::processed_image_t>>();
                }
                // Merging into a set counts a file once when the session and the collection both
                // name it.
                all.insert(joined->begin(), joined->end());
            }
            record("process_images " + std::to_string(all.size()));
            reports.on_warning("image task");
            // One blank image per name, so the size of the result shows how many names were
            // processed.
            return std::optional<std::vector<elfdwarf::processed_image_t>>(std::vector<elfdwarf::processed_image_t>(all.size()));
        };
    }

    // Uses the shared cancelled member, which stays set once a run has cancelled. Tests that loop
    // over cancelling runs pass a fresh predicate to generate_db_helper instead.
    std::unique_ptr<corvane::analysis::db_generation_result_t> run(const image_collector_t& collector = {})
    {
        const capture_directory_t directory(capture.root());
        return generate_db_helper(directory, options, session, cancelled, progress, callback, executor, collector, services);
    }

    // Declared before capture, whose root is built from this path.
    test::scratch_directory_t folder;
    test::capture_writer_t capture{folder.path() / "capture"};
    corvane::analysis::analysis_options_t options;
    analysis_session_parameters_t session;
    cancellation_predicate_t cancelled;
    recording_progress_t progress;
    warnings_callback_t callback;
    // Not serialized, so tasks may run side by side, and tests sort events that have no fixed
    // order.
    simple_thread_executor_t executor{false};
    generation_services_t services;
    bool image_task_waits = false;
    bool first_image_task_waits = false;
    bool image_task_gives_up = false;
    std::atomic<int> image_tasks {0};
    bool image_extracted = true;
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(generate_db_helper_test, reuses_a_valid_database_with_what_it_reads_back)
{
    test::write_capture_database(capture.root(), {"/bin/app", "/system/lib/libc.so"}, {{"", "_stext", 0x1000, 'T'}});
    // Installed only to be noticed: if the valid database were generated again, "generate_db"
    // would show up among the events.
    generate_with(analysis_result_t::success);
    for (const bool extracted : {true, false}) {
        image_extracted = extracted;
        const auto result = run();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->directory.root, capture.root());
        EXPECT_EQ(result->metadata.state.name, "board");
        EXPECT_EQ(result->image_paths, (std::set<std::string>{"/bin/app", "/system/lib/libc.so"}));
        EXPECT_EQ(result->jitdump_files, session.jitdumps);
        ASSERT_NE(result->metadata.kernel_symbols.find_exact(0, 0x1000), nullptr);
        EXPECT_EQ(result->processed_images.size(), 1u);
        // With a reused database the reports depend on the images alone: they are made again when
        // the processed image was newly extracted, and kept when it was not.
        EXPECT_EQ(result->regenerate_reports, extracted);
    }
    // Reuse finishes the generation progress at once and never generates.
    EXPECT_EQ(progress.finished, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"process_images 1", "process_images 1"}));
    EXPECT_FALSE(cancelled());
}

TEST_F(generate_db_helper_test, removes_a_stale_or_cleaned_database_before_generating_it_again)
{
    struct case_t {
        const char* name;
        bool clean;
        bool database;        // a valid database is there first
        const char* removed;  // a file of it taken away, or null
        const char* state;    // a state.xml written over it, or null
    };
    // The first two cases ask for a clean run, with and without a folder to remove. The others
    // leave the option off and make the database unusable: a file is missing, or the state carries
    // another version.
    const case_t cases[] = {
        {"clean", true, true, nullptr, nullptr},
        {"clean without db folder", true, false, nullptr, nullptr},
        {"no state", false, true, "db/state.xml", nullptr},
        {"no data.db", false, true, "db/data.db", nullptr},
        {"state of another version", false, true, nullptr,
         R"(<?xml version="1.0"?><state version="20200920" name="board" edition="trelvis" created="1" stop_time="2"/>)"},
    };
    generate_with(analysis_result_t::success);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Each case starts without a database, since the run before it has left a valid one
        // behind.
        boost::filesystem::remove_all(capture.root() / "db");
        if (c.database) {
            test::write_capture_database(capture.root(), {"/bin/app"});
            // generate_with fails the test when this file is still there as generation starts.
            capture.write("db/stale", "left by an earlier run");
        }
        if (c.removed != nullptr) {
            boost::filesystem::remove(capture.root() / c.removed);
        }
        if (c.state != nullptr) {
            // Written over the valid state, so that the rest of the database stays intact and the
            // version alone decides.
            capture.write("db/state.xml", c.state);
        }
        options.clean = c.clean;
        ASSERT_NE(run(), nullptr);
        auto recorded_events = recorded();
        // Generation and image processing run side by side, so their order is not fixed; sorting
        // puts "generate_db" first.
        std::sort(recorded_events.begin(), recorded_events.end());
        EXPECT_EQ(recorded_events, (std::vector<std::string>{"generate_db", "process_images 1"}));
        EXPECT_FALSE(boost::filesystem::exists(capture.root() / "db" / "stale"));
    }
}

TEST_F(generate_db_helper_test, regenerates_a_stale_database_beside_image_processing)
{
    // A folder that holds nothing but this file has no state, so it cannot be reused.
    capture.write("db/stale", "left by an earlier run");
    generate_with(analysis_result_t::success);
    const auto result = run();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->regenerate_reports);
    // The path comes from the database that the fake generation wrote, since there was none to
    // read before the run.
    EXPECT_EQ(result->image_paths, (std::set<std::string>{"/bin/app"}));
    auto events = recorded();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"generate_db", "process_images 1"}));
}

TEST_F(generate_db_helper_test, reuse_passes_on_what_the_image_task_reported_and_its_giving_up)
{
    test::write_capture_database(capture.root(), {"/bin/app"});
    for (const bool gives_up : {false, true}) {
        SCOPED_TRACE(gives_up ? "gives up" : "completes");
        image_task_gives_up = gives_up;
        callback.warnings.clear();
        // The second round ends with the flag set, so each round gets its own.
        cancellation_predicate_t fresh;
        const capture_directory_t directory(capture.root());
        const auto result = generate_db_helper(directory, options, session, fresh, progress, callback, executor, {}, services);
        // Giving up on images still returns a result for the reused database, only without
        // processed images.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->processed_images.size(), gives_up ? 0u : 1u);
        // Images given up stop the capture, as when processing ran on the capture's own flag.
        EXPECT_EQ(fresh(), gives_up);
        // The fake reports before it gives up, so the warning arrives in both rounds, as task 1
        // and then as task 2.
        EXPECT_EQ(callback.warnings, (std::vector<std::string> {"image task " + std::to_string(image_tasks.load())}));
    }
}

TEST_F(generate_db_helper_test, a_database_rejected_after_its_state_read_back_drops_its_early_image_task)
{
    // The state reads back, so images are processed beside the reading of the metadata set,
    // which then finds kernel-symbols.xml missing.
    test::write_capture_database(capture.root(), {"/bin/app"});
    boost::filesystem::remove(capture.root() / "db" / "kernel-symbols.xml");
    generate_with(analysis_result_t::success);
    // Only the early task waits. The one started with the new generation has to complete, or the
    // run could not end.
    first_image_task_waits = true;
    const auto result = run();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->regenerate_reports);
    std::vector<std::string> events = recorded();
    // Two events from the dropped task, its start and its end, then one each from generation and
    // the second image task.
    ASSERT_EQ(events.size(), 4u);
    // The early task was stopped and had ended before the folder went and generation started.
    EXPECT_EQ(events[0], "process_images 1");
    EXPECT_EQ(events[1], "process_images cancelled");
    // Only the last two are sorted, because they run side by side; the order of the first two is
    // part of the check.
    std::sort(events.begin() + 2, events.end());
    EXPECT_EQ(events[2], "generate_db");
    EXPECT_EQ(events[3], "process_images 1");
    // Only the processing that counts reports: the console never shows the dropped one.
    EXPECT_EQ(callback.warnings, (std::vector<std::string> {"image task 2"}));
    // Dropping the early task must not look like a cancelled capture to the caller.
    EXPECT_FALSE(cancelled());
}

TEST_F(generate_db_helper_test, a_failed_generation_removes_the_folder_after_the_image_task_ended)
{
    struct case_t {
        const char* name;
        analysis_result_t outcome;
        bool state;
    };
    const case_t cases[] = {
        {"unsupported version", analysis_result_t::unsupported_protocol_version, true},
        {"cancelled", analysis_result_t::cancelled, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Keeps the image task running until it is cancelled, so that it is still busy when
        // generation fails.
        image_task_waits = true;
        generate_with(c.outcome, c.state);
        cancellation_predicate_t fresh;
        const capture_directory_t directory(capture.root());
        EXPECT_EQ(generate_db_helper(directory, options, session, fresh, progress, callback, executor, {}, services), nullptr);
        // The fake had written a complete database with its state, so it is the outcome, not a
        // missing file, that makes the folder go.
        EXPECT_FALSE(boost::filesystem::exists(capture.root() / "db"));
        // The task records this only after its pause, so finding it last shows that the run waited
        // for the task before it returned.
        EXPECT_EQ(recorded().back(), "process_images cancelled");
    }
}

TEST_F(generate_db_helper_test, a_state_file_missing_after_generation_gives_no_result)
{
    // Generation reports success but its state.xml is gone; the run trusts the file rather than
    // the outcome.
    generate_with(analysis_result_t::success, false);
    EXPECT_EQ(run(), nullptr);
}

TEST_F(generate_db_helper_test, a_generation_error_cancels_and_waits_for_the_image_task)
{
    image_task_waits = true;
    // Throws without touching the flag, so a flag that is set afterwards was set by the run
    // itself.
    services.generate_db = [this](cancellation_predicate_t&, const capture_directory_t&,
                                  generation_services_t::generation_progress_t&) -> analysis_result_t {
        record("generate_db");
        throw std::runtime_error("generation failed");
    };
    try {
        run();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "generation failed");
    }
    // Without this cancellation the image task would wait forever and the exception would not get
    // out of the run.
    EXPECT_TRUE(cancelled());
    EXPECT_EQ(recorded().back(), "process_images cancelled");
}

TEST_F(generate_db_helper_test, collects_images_after_generation_and_processes_what_it_added)
{
    options.all_images = true;
    generate_with(analysis_result_t::success);
    std::vector<elfdwarf::image_arrivals_t*> collector_given;
    const image_collector_t collector = [&](const capture_directory_t& directory, const std::set<std::string>& referenced,
                                            const cancellation_predicate_t&, const filesystem::kernel_module_locator_t* locator,
                                            elfdwarf::image_arrivals_t* arrivals) {
        EXPECT_NE(locator, nullptr);
        collector_given.push_back(arrivals);
        record("collect " + *referenced.begin());
        // Logged from inside the collector, so that its place among the run's own messages can be
        // checked.
        CORVANE_LOG(warning) << "collector's line";
        // The session already names "app", so only libc.so is new and processing ends up with two
        // names.
        capture.write("images/app", "ELF");
        capture.write("images/libc.so", "ELF");
        return boost::filesystem::exists(directory.images);
    };
    std::vector<const elfdwarf::image_arrivals_t*> processing_given;
    process_after_collection(processing_given);
    // Serialized, processing starts after collection and gets no arrivals; side by side, it gets
    // the same object as the collector and waits on it.
    for (const bool serialize : {true, false}) {
        SCOPED_TRACE(serialize ? "serialized" : "side by side");
        events.clear();
        // Both folders go, so the second round has to generate and collect again instead of
        // finding the first round's files.
        boost::filesystem::remove_all(capture.root() / "images");
        boost::filesystem::remove_all(capture.root() / "db");
        // Set again so that both rounds start from the same session, whatever the run before did
        // to it.
        session.images = {"app"};
        session.jitdumps = {"/tmp/jit-1.dump"};
        simple_thread_executor_t tasks(serialize);
        const test::recording_log_sink_t log(logging::log_level_t::debug);
        const capture_directory_t directory(capture.root());
        const auto result = generate_db_helper(directory, options, session, cancelled, progress, callback, tasks, collector, services);
        ASSERT_NE(result, nullptr);
        // Generation, collection and processing in this order; processing sees the session's
        // image plus the collected file it did not know.
        EXPECT_EQ(recorded(), (std::vector<std::string>{"generate_db", "collect /bin/app", "process_images 2"}));
        EXPECT_EQ(result->processed_images.size(), 2u);
        EXPECT_EQ(result->jitdump_files, (std::set<std::string>{"/tmp/jit-1.dump"}));
        // Processing was told of collection's copies exactly when it ran beside it.
        ASSERT_EQ(collector_given.size(), 1u);
        ASSERT_EQ(processing_given.size(), 1u);
        EXPECT_EQ(collector_given.back() != nullptr, !serialize);
        EXPECT_EQ(processing_given.back(), collector_given.back());
        collector_given.clear();
        processing_given.clear();
        const std::string root = capture.root().string();
        // The messages are the same in both modes: "Processing images" comes after the collector's
        // line even when processing was started beside collection.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"Generating DB for \"" + root + "\"",
                                                            "Loading state for \"" + root + "\"",
                                                            "Collecting images for \"" + root + "\"", "collector's line",
                                                            "Processing images for \"" + root + "\"",
                                                            "Success for \"" + root + "\""}));
    }
}

TEST_F(generate_db_helper_test, a_collection_that_throws_ends_the_run_before_processing_reports)
{
    generate_with(analysis_result_t::success);
    const image_collector_t collector = [this](const capture_directory_t&, const std::set<std::string>&,
                                               const cancellation_predicate_t&, const filesystem::kernel_module_locator_t*,
                                               elfdwarf::image_arrivals_t*) -> bool {
        record("collect");
        throw std::runtime_error("collection failed");
    };
    // The processing service keeps a reference to this vector, so its task has to end before the
    // test does.
    std::vector<const elfdwarf::image_arrivals_t*> processing_given;
    process_after_collection(processing_given);
    try {
        // The fixture's executor is not serialized, so processing is already waiting on the
        // arrivals when the collector throws, and it has to be woken for the exception to come
        // out.
        run(collector);
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "collection failed");
    }
    // Processing heard that collection failed, and reported nothing.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"generate_db", "collect", "process_images abandoned"}));
    EXPECT_TRUE(callback.warnings.empty());
}
}
}
