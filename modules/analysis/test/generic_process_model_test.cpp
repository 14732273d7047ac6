/*
 * Checks how the process model builds up processes and their threads and how it refuses ids that
 * clash. The first test adds one process, then three threads, and reads the life span back from
 * the process. The second runs a table of bad calls, each on a fresh model that already holds
 * process 1 with thread 2, and compares the text of the assertion that stops the call. Those texts
 * are the failed conditions themselves, so rewording an assertion in the model changes what must
 * be expected here.
 */
#include "analysis/model/generic_process_model.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::analysis::model {
namespace {

constexpr auto upid(std::uint64_t id)
{
    return unique_process_id_t(id);
}
constexpr auto utid(std::uint64_t id)
{
    return unique_thread_id_t(id);
}

// Turns an assertion failure into its text so that the table can tell which check was hit. Other
// exceptions are not caught and leave the function.
std::string assertion_text(const std::function<void()>& action)
{
    try {
        action();
    }
    catch (const assertion_failure_t& failure) {
        return failure.what();
    }
    return "no assertion failure";
}

TEST(generic_process_model, process_lifetime_spans_its_threads)
{
    generic_process_model_t model;
    model.add_process(upid(1), 0, 42, "app");
    // Before the first thread both times read -1, so the first real start has to replace it rather
    // than lose to it as the smaller number.
    EXPECT_EQ(model.get_processes().at(upid(1)).first_time, -1);
    EXPECT_EQ(model.get_processes().at(upid(1)).last_time, -1);

    model.add_thread(upid(1), utid(2), 42, false, false, false, "app", 500, 900);
    model.add_thread(upid(1), utid(3), 43, false, false, true, "worker", 100, 700);
    // The starts are 500, 100 and 600, so the expected 100 comes from the second call;
    // alive_at_end wins over the numeric ends 900 and 700.
    model.add_thread(upid(1), utid(4), 44, false, false, false, "late", 600, generic_process_model_t::alive_at_end);

    const auto& process = model.get_processes().at(upid(1));
    EXPECT_EQ(process.pid, 42);
    EXPECT_EQ(process.name, "app");
    EXPECT_EQ(process.first_time, 100);
    EXPECT_EQ(process.last_time, generic_process_model_t::alive_at_end);
    ASSERT_EQ(process.threads.size(), 3U);
    const auto& worker = process.threads.at(utid(3));
    EXPECT_EQ(worker.tid, 43);
    EXPECT_EQ(worker.name, "worker");
    EXPECT_TRUE(worker.hidden);
    EXPECT_EQ(model.get_utid_to_upid().at(utid(3)), upid(1));
}

TEST(generic_process_model, rejects_inconsistent_ids)
{
    struct case_t {
        const char* name;
        std::function<void(generic_process_model_t&)> action;
        std::string expected;
    };
    const std::vector<case_t> cases = {
        {"process added twice", [](auto& m) { m.add_process(upid(1), 0, 7, "again"); }, "inserted"},
        {"process id already a thread's",
         [](auto& m) { m.add_process(upid(2), 0, 7, "clash"); },
         "utid_to_upid.count(unique_thread_id_t(upid)) == 0"},
        {"thread of an unknown process",
         [](auto& m) { m.add_thread(upid(9), utid(10), 1, false, false, false, "", 0, 1); },
         "it != processes.end()"},
        {"thread id of another process",
         [](auto& m) {
             // Process 5 has to exist, so that the only thing wrong with the next call is thread
             // 2, which belongs to process 1.
             m.add_process(upid(5), 0, 8, "other");
             m.add_thread(upid(5), utid(2), 1, false, false, false, "", 0, 1);
         },
         "utid is not unique"},
        {"thread id already a process's",
         [](auto& m) { m.add_thread(upid(1), utid(1), 1, false, false, false, "", 0, 1); },
         "processes.count(unique_process_id_t(utid)) == 0"},
        {"thread added twice",
         [](auto& m) { m.add_thread(upid(1), utid(2), 1, false, false, false, "", 0, 1); },
         "i_inserted"},
    };
    for (const auto& c : cases) {
        generic_process_model_t model;
        model.add_process(upid(1), 0, 7, "first");
        model.add_thread(upid(1), utid(2), 7, false, false, false, "first", 10, 20);
        EXPECT_EQ(assertion_text([&] { c.action(model); }), c.expected) << c.name;
        // A rejected call leaves the model as it was.
        EXPECT_EQ(model.get_processes().at(upid(1)).threads.size(), 1U) << c.name;
        // One case adds process 5 before it fails, so the threads are counted here and not the
        // processes.
        EXPECT_EQ(model.get_utid_to_upid().size(), 1U) << c.name;
    }
}

}
}
