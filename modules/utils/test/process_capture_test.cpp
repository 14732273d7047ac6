#include "test_support/capture_database_writer.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"
#include "utils/process_capture.hpp"

#include "core/assertion_failure.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::backtrace_report_t;
using analysis::report::spe_report_t;

/// A report that holds nothing but whether it is empty.
template <typename base_t>
class test_report_t final : public base_t {
public:
    explicit test_report_t(bool is_empty) : is_empty_(is_empty) {}

    analysis::report::cell_value_t get_value(std::uint64_t, std::span<const counter_value_t>,
                                             std::span<const counter_value_t>) const override
    {
        return {};
    }
    // Returned by reference, so the report keeps a default-constructed member to refer to; the
    // same holds for the column.
    const analysis::report::raw_profile_metadata_t& get_profile_metadata() const override { return metadata_; }
    bool empty() const override { return is_empty_; }
    std::uint64_t get_column_count() const override { return 0; }
    const analysis::report::report_column_t& get_column(std::uint64_t) const override { return column_; }
    analysis::report::call_paths_result_t get_call_paths(progress_monitor_t<simple_progress_step_t>&,
                                                         const cancellation_predicate_t&,
                                                         const analysis::report::time_and_thread_filter_t&,
                                                         const analysis::report::call_paths_options_t&) const override
    {
        return {};
    }
    std::optional<analysis::report::function_profile_t> get_functions(progress_monitor_t<simple_progress_step_t>&,
                                                                      const cancellation_predicate_t&,
                                                                      const analysis::report::time_and_thread_filter_t&,
                                                                      const analysis::report::call_paths_options_t&,
                                                                      analysis::profile::global_symbol_uid_t) const override
    {
        return std::nullopt;
    }

private:
    bool is_empty_;
    analysis::report::raw_profile_metadata_t metadata_;
    analysis::report::report_column_t column_;
};

/// What a report task of the test hands back.
enum class report_outcome_t { present, empty, null };

/// Test phases that record what the driver asks of them, in order, from any thread.
class recording_services_t {
public:
    // The callbacks capture this and read the switches when they are called, so a test can set the
    // members after construction as long as it does so before the run.
    recording_services_t()
    {
        services.generate_db = [this](const analysis::capture_directory_t& directory, const analysis::analysis_options_t&,
                                      zqcformat::analysis_session_parameters_t&, cancellation_predicate_t&,
                                      captures::zqcformat_progress_monitor_adapter_t&, elfdwarf::progress_callback_t&,
                                      executor_interface_t&, const zqcformat::analysis::detail::image_collector_t& collect) {
            // A std::function converts to true when it holds a target, so the event tells whether
            // the driver passed an image collector.
            record(collect ? "generate_db with collector" : "generate_db");
            // A null result makes the driver log "Invalid db metadata" and fail. The typed empty
            // pointer is needed because both returns must deduce the same lambda type.
            if (!produce_result) {
                return std::unique_ptr<analysis::db_generation_result_t>();
            }
            auto result = std::make_unique<analysis::db_generation_result_t>(directory);
            result->image_paths = {"/system/lib/libc.so", "/bin/app"};
            result->jitdump_files = jitdump_files;
            // One symbol in the kernel group "" and one in ext4 give the name index one entry
            // under each of the two keys.
            result->metadata.kernel_symbols.insert_group(0, {{"", "_stext", 0x1000, 'T'}, {"ext4", "ext4_init", 0x9000, 't'}});
            // The raw pointer is taken before ownership passes to the driver. Moving the
            // unique_ptr leaves the object where it is, so later callbacks can compare addresses
            // to see that they get this very result.
            generation_result = result.get();
            return result;
        };
        services.load_const_image_map = [this](const analysis::db_generation_result_t& result,
                                               const analysis::db::kernel_symbol_name_index_t& index,
                                               cancellation_predicate_t& cancelled) {
            EXPECT_EQ(&result, generation_result);
            // The two counts are written side by side: 1 for "" and 1 for "ext4" give "11", which
            // is not the number eleven.
            record("load_const_image_map " + std::to_string(index.count("")) + std::to_string(index.count("ext4")));
            // Raising the flag and returning no map are separate switches. No map with the flag
            // raised is a cancelled load, no map without it is an assertion failure, and a map
            // with the flag raised is used.
            if (cancel_image_map_load) {
                cancelled.cancel();
            }
            if (!produce_image_map) {
                return std::shared_ptr<const analysis::images::const_image_map_t>();
            }
            // Only the pointer travels through the driver; any distinct address stands for a map.
            return std::shared_ptr<const analysis::images::const_image_map_t>(
                image_map_owner, reinterpret_cast<const analysis::images::const_image_map_t*>(image_map_owner.get()));
        };
        services.parse_jitdump = [this](jitdump::jitdump_parser_t&, std::span<const std::byte> bytes) {
            // The file's bytes become the event text, so a file holding "first" gives "parse
            // first" and proves that its content reached the parser.
            record("parse " + std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        };
        // Body and outcome are passed as references to members, which lets a test replace them
        // after this constructor has run.
        services.generate_bt_report = report_task<backtrace_report_t>("bt", bt_task, bt_outcome);
        services.generate_spe_report = report_task<spe_report_t>("spe", spe_task, spe_outcome);
        services.build_output_filter = [this](const analysis::model::generic_process_model_t& model, const options_t&) {
            // Compared by address: the filter must be built from the process model inside the
            // generation result, not from a copy.
            EXPECT_EQ(&model, &generation_result->metadata.process_model);
            record("build_output_filter");
            return analysis::report::time_and_thread_filter_t{};
        };
        services.summarise_profile = [this](const boost::filesystem::path& root,
                                            const analysis::report::samples_report_base_t& report,
                                            const analysis::report::time_and_thread_filter_t&, const options_t&, bool spe) {
            EXPECT_EQ(root, generation_result->directory.root);
            // The driver has to leave out empty reports before it gets here.
            EXPECT_FALSE(report.empty());
            record(spe ? "summarise spe" : "summarise bt");
            // True means the files were written, hence the negation of the switch for the report
            // in question.
            return !(spe ? spe_write_fails : bt_write_fails);
        };
    }

    void record(const std::string& event)
    {
        // The two report tasks may run at the same time when serialize is off, so each append
        // needs the lock.
        const std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }

    std::vector<std::string> recorded()
    {
        // The list is copied under the lock, and the caller then works on its own copy.
        const std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    capture_services_t services;
    bool produce_result = true;
    bool produce_image_map = true;
    /// Loading the image map raises the cancellation flag.
    bool cancel_image_map_load = false;
    /// Whether writing a report's files fails.
    bool bt_write_fails = false;
    bool spe_write_fails = false;
    // A std::set hands the paths out in sorted order, whatever order a test lists them in.
    std::set<std::string> jitdump_files;
    report_outcome_t bt_outcome = report_outcome_t::present;
    report_outcome_t spe_outcome = report_outcome_t::present;
    // Runs inside the backtrace task between its start and end events. Left empty it does nothing;
    // a body that throws makes the task fail.
    std::function<void(cancellation_predicate_t&)> bt_task;
    std::function<void(cancellation_predicate_t&)> spe_task;
    /// Whether each report task was told to serialize, in the order they started.
    std::vector<bool> tasks_serialized;

private:
    /// A report task that records its start and end, runs the test's body in between and
    /// returns the chosen outcome; body and outcome are read when the task runs.
    template <typename report_t>
    capture_services_t::report_task_t<report_t> report_task(std::string label,
                                                            const std::function<void(cancellation_predicate_t&)>& body,
                                                            const report_outcome_t& outcome)
    {
        // The label is captured by value because the parameter is gone when the task runs. Body
        // and outcome are references to members and live as long as the recorder.
        return [this, label, &body, &outcome](cancellation_predicate_t& cancelled,
                                              const analysis::analysis_options_t& options,
                                              const analysis::db_generation_result_t& result,
                                              const analysis::db::read::capture_db_root_t&,
                                              const std::shared_ptr<const analysis::images::const_image_map_t>& map,
                                              const analysis::images::jitted_code_map_wrapper_t& jitted,
                                              capture_services_t::report_progress_t&) {
            check_task_inputs(result, map, jitted);
            {
                // The inner scope releases the lock before record takes it again; std::mutex is
                // not recursive, so holding it across that call would deadlock.
                const std::lock_guard<std::mutex> lock(mutex);
                tasks_serialized.push_back(options.serialize);
            }
            record(label + " start");
            if (body) {
                body(cancelled);
            }
            // Not reached when the body throws, so a failed task leaves a start event without an
            // end event.
            record(label + " end");
            return make_report<report_t>(outcome);
        };
    }

    template <typename report_t>
    static std::unique_ptr<report_t> make_report(report_outcome_t outcome)
    {
        // Null stands for a report that could not be made and fails the capture, while an empty
        // report is valid and is merely not written.
        if (outcome == report_outcome_t::null) {
            return nullptr;
        }
        return std::make_unique<test_report_t<report_t>>(outcome == report_outcome_t::empty);
    }

    void check_task_inputs(const analysis::db_generation_result_t& result,
                           const std::shared_ptr<const analysis::images::const_image_map_t>& map,
                           const analysis::images::jitted_code_map_wrapper_t& jitted) const
    {
        EXPECT_EQ(&result, generation_result);
        // The map's address is that of the int that owns it. It is compared as a plain pointer and
        // must not be dereferenced, since no map lives there.
        EXPECT_EQ(static_cast<const void*>(map.get()), image_map_owner.get());
        EXPECT_EQ(&jitted.process_model(), &result.metadata.process_model);
    }

    std::mutex mutex;
    std::vector<std::string> events;
    // Set by generate_db, which the driver calls before the callbacks that read it. A second run
    // on the same recorder replaces it.
    const analysis::db_generation_result_t* generation_result = nullptr;
    std::shared_ptr<int> image_map_owner = std::make_shared<int>(0);
};

class process_capture_test : public testing::Test {
protected:
    process_capture_test()
    {
        // The constructor leaves a capture the driver accepts; the last test changes 920 to 930 to
        // have it rejected.
        capture.write_captured_xml("perf", "920");
        test::write_capture_database(capture.root());
        // With serialize on, the backtrace task ends before the SPE task starts, which gives the
        // event lists one fixed order to compare with.
        options.serialize = true;
    }

    capture_outcome_t run() { return process_capture(capture.root(), options, phases.services); }

    // Must come before capture, whose path lies inside it.
    test::scratch_directory_t folder;
    test::capture_writer_t capture{folder.path() / "capture"};
    options_t options;
    recording_services_t phases;
    test::recording_log_sink_t log;
};

TEST_F(process_capture_test, runs_every_phase_in_order_and_writes_the_non_empty_reports)
{
    // Makes the driver log one info message per image path; the expected messages are in sorted
    // order, with /bin/app first.
    options.list_images = true;
    EXPECT_EQ(run(), capture_outcome_t::completed);
    EXPECT_EQ(phases.recorded(), (std::vector<std::string>{
                                     "generate_db",
                                     // The index is keyed by module: the kernel ("") and ext4.
                                     "load_const_image_map 11",
                                     "bt start",
                                     "bt end",
                                     "spe start",
                                     "spe end",
                                     "build_output_filter",
                                     "summarise bt",
                                     "summarise spe",
                                 }));
    EXPECT_EQ(log.messages(logging::log_level_t::info),
              (std::vector<std::string>{"Capture depends on /bin/app", "Capture depends on /system/lib/libc.so"}));
    const auto debug = log.messages(logging::log_level_t::debug);
    ASSERT_FALSE(debug.empty());
    // Compares the beginning of the last debug message, because the duration after it differs from
    // run to run.
    EXPECT_EQ(debug.back().rfind("Total duration to post-process: ", 0), 0u) << debug.back();
    EXPECT_TRUE(log.messages(logging::log_level_t::error).empty());
}

TEST_F(process_capture_test, tells_the_report_tasks_whether_to_serialize)
{
    options.serialize = true;
    EXPECT_EQ(run(), capture_outcome_t::completed);
    // The second run appends to the same list. The two tasks may now start in either order, but
    // both add false, so the expected list is still exact.
    options.serialize = false;
    EXPECT_EQ(run(), capture_outcome_t::completed);
    // Both runs waited for their tasks: nothing writes the list any more.
    EXPECT_EQ(phases.tasks_serialized, (std::vector<bool>{true, true, false, false}));
}

TEST_F(process_capture_test, hands_the_image_collector_to_generation_only_when_asked)
{
    options.collect_images = true;
    // With both reports off the run is short; the test looks at the first event alone.
    options.backtrace = false;
    options.spe = false;
    EXPECT_EQ(run(), capture_outcome_t::completed);
    EXPECT_EQ(phases.recorded().front(), "generate_db with collector");
}

TEST_F(process_capture_test, fails_without_generation_result_or_without_a_requested_report)
{
    struct case_t {
        const char* name;
        bool result;
        report_outcome_t bt;
        report_outcome_t spe;
        std::vector<std::string> events;
        const char* error;
    };
    // Without a generation result nothing else is called. With a null report both tasks still run
    // to their end, and the driver then fails before it builds the output filter or writes the
    // other report.
    const std::vector<case_t> cases = {
        {"no result", false, report_outcome_t::present, report_outcome_t::present, {"generate_db"}, "Invalid db metadata"},
        {"null backtrace report",
         true,
         report_outcome_t::null,
         report_outcome_t::present,
         {"generate_db", "load_const_image_map 11", "bt start", "bt end", "spe start", "spe end"},
         "Invalid reports"},
        {"null SPE report",
         true,
         report_outcome_t::present,
         report_outcome_t::null,
         {"generate_db", "load_const_image_map 11", "bt start", "bt end", "spe start", "spe end"},
         "Invalid reports"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Events add up over runs, so each case needs its own recorder to be compared with a full
        // list.
        recording_services_t phases_of_case;
        phases_of_case.produce_result = c.result;
        phases_of_case.bt_outcome = c.bt;
        phases_of_case.spe_outcome = c.spe;
        test::recording_log_sink_t case_log;
        EXPECT_EQ(process_capture(capture.root(), options, phases_of_case.services), capture_outcome_t::failed);
        EXPECT_EQ(phases_of_case.recorded(), c.events);
        EXPECT_EQ(case_log.messages(logging::log_level_t::error), std::vector<std::string>{c.error});
    }
}

TEST_F(process_capture_test, writes_nothing_for_switched_off_or_empty_reports)
{
    options.backtrace = false;
    options.spe = false;
    EXPECT_EQ(run(), capture_outcome_t::completed);
    // No task starts and nothing is summarised, but the image map is still loaded and the output
    // filter still built.
    EXPECT_EQ(phases.recorded(),
              (std::vector<std::string>{"generate_db", "load_const_image_map 11", "build_output_filter"}));
    // Each switched-off report's monitor still closes its progress.
    const auto output = log.messages(logging::log_level_t::output);
    EXPECT_EQ(std::count(output.begin(), output.end(), "    Total run time: 0.000000000"), 2) << output.size();

    recording_services_t empty_backtrace;
    // An empty backtrace report does not fail the capture, and the SPE report is written all the
    // same.
    empty_backtrace.bt_outcome = report_outcome_t::empty;
    options.backtrace = true;
    options.spe = true;
    EXPECT_EQ(process_capture(capture.root(), options, empty_backtrace.services), capture_outcome_t::completed);
    const auto events = empty_backtrace.recorded();
    EXPECT_EQ(events.back(), "summarise spe");
    EXPECT_EQ(std::count(events.begin(), events.end(), "summarise bt"), 0);
}

TEST_F(process_capture_test, a_report_whose_files_could_not_be_written_fails_the_capture_after_both_are_written)
{
    struct case_t {
        const char* name;
        bool bt_fails;
        bool spe_fails;
        capture_outcome_t outcome;
    };
    // The outcome is failed if either report's files fail. A failing backtrace report must not
    // keep the SPE report from being written, so the last two events are the same in all three
    // cases.
    const case_t cases[] = {
        {"both written", false, false, capture_outcome_t::completed},
        {"backtrace files fail", true, false, capture_outcome_t::failed},
        {"SPE files fail", false, true, capture_outcome_t::failed},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        recording_services_t phases_of_case;
        phases_of_case.bt_write_fails = c.bt_fails;
        phases_of_case.spe_write_fails = c.spe_fails;
        EXPECT_EQ(process_capture(capture.root(), options, phases_of_case.services), c.outcome);
        const auto events = phases_of_case.recorded();
        // Stops the test here if events are missing, because size() - 2 would wrap around for a
        // shorter list.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], "summarise bt");
        EXPECT_EQ(events.back(), "summarise spe");
    }
}

TEST_F(process_capture_test, a_missing_image_map_is_a_broken_invariant_before_any_report_task)
{
    // The cancellation flag stays down, so a missing map cannot be explained by a cancelled load
    // and the driver throws.
    phases.produce_image_map = false;
    try {
        static_cast<void>(run());
        ADD_FAILURE() << "no exception";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "const_image_map");
    }
    EXPECT_EQ(phases.recorded().back(), "load_const_image_map 11");
}

TEST_F(process_capture_test, an_image_map_load_cancelled_ends_the_capture_before_any_report_task)
{
    // Same missing map as in the test before, but with the flag raised: the driver returns failed
    // and logs one error instead of throwing.
    phases.produce_image_map = false;
    phases.cancel_image_map_load = true;
    EXPECT_EQ(run(), capture_outcome_t::failed);
    EXPECT_EQ(phases.recorded(), (std::vector<std::string>{"generate_db", "load_const_image_map 11"}));
    EXPECT_EQ(log.messages(logging::log_level_t::error), (std::vector<std::string>{"Image map loading was cancelled"}));

    // A map that came back although the flag was raised is used as usual.
    recording_services_t loaded;
    loaded.cancel_image_map_load = true;
    options.backtrace = false;
    options.spe = false;
    EXPECT_EQ(process_capture(capture.root(), options, loaded.services), capture_outcome_t::completed);
    EXPECT_EQ(loaded.recorded(),
              (std::vector<std::string>{"generate_db", "load_const_image_map 11", "build_output_filter"}));
}

TEST_F(process_capture_test, parses_jitdump_files_in_order_and_fails_on_a_vanished_one)
{
    const auto first = capture.write("jitdumps/a.dump", "first");
    const auto second = capture.write("jitdumps/b.dump", "second");
    // Listed in reverse to show that the order of parsing comes from the sorted paths, a.dump
    // before b.dump.
    phases.jitdump_files = {second.string(), first.string()};
    options.backtrace = false;
    options.spe = false;
    EXPECT_EQ(run(), capture_outcome_t::completed);
    EXPECT_EQ(phases.recorded(), (std::vector<std::string>{"generate_db", "load_const_image_map 11", "parse first",
                                                           "parse second", "build_output_filter"}));

    recording_services_t vanished;
    // The path is named in the result but no file was written there. The driver's check fails
    // after the image map is loaded and before the parser is called.
    vanished.jitdump_files = {(capture.root() / "jitdumps" / "gone.dump").string()};
    try {
        static_cast<void>(process_capture(capture.root(), options, vanished.services));
        ADD_FAILURE() << "no exception";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "boost::filesystem::exists(path) && boost::filesystem::is_regular_file(path)");
    }
    EXPECT_EQ(vanished.recorded().back(), "load_const_image_map 11");
}

TEST_F(process_capture_test, a_failing_report_task_cancels_and_waits_for_the_other_one)
{
    // The tasks must run at the same time: in series the backtrace task goes first and would wait
    // forever for the SPE task to start.
    options.serialize = false;
    // Both flags are locals that the tasks use by reference, so run() may not return or throw
    // while a task is still running.
    std::atomic<bool> spe_waiting{false};
    std::atomic<bool> spe_saw_cancellation{false};
    phases.spe_task = [&](cancellation_predicate_t& cancelled) {
        spe_waiting = true;
        while (!cancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Still running when the driver has seen the error: the driver must wait for this.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        spe_saw_cancellation = true;
    };
    phases.bt_task = [&](cancellation_predicate_t&) {
        // Waits until the SPE task is running, so that the failure cancels a task at work and not
        // one that has yet to start.
        while (!spe_waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        throw std::runtime_error("backtrace report failed");
    };
    try {
        static_cast<void>(run());
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "backtrace report failed");
    }
    // Set after the 50 ms pause, so it is true here only if the driver waited for the SPE task
    // before passing on the exception.
    EXPECT_TRUE(spe_saw_cancellation);
    const auto events = phases.recorded();
    // The backtrace task threw before its end event, which leaves the SPE task's end as the last
    // one; the driver goes on to no later phase.
    EXPECT_EQ(events.back(), "spe end");
    EXPECT_EQ(std::count(events.begin(), events.end(), "build_output_filter"), 0);
}

TEST_F(process_capture_test, an_unsupported_capture_is_rejected_before_generation)
{
    // Replaces the description written by the fixture's constructor, so the format is the one
    // thing that differs from an accepted capture.
    capture.write_captured_xml("perf", "930");
    try {
        static_cast<void>(run());
        ADD_FAILURE() << "no exception";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "Invalid capture_formats_t");
    }
    // Not even generate_db was called, so the format check comes before the first phase.
    EXPECT_TRUE(phases.recorded().empty());
}

}
}
