/*
 * Checks an index from exit time to the threads that exited then, built from a small process model
 * with threads of two machines.
 */
#include "analysis/profile/thread_exit_index.hpp"

#include <gtest/gtest.h>

namespace corvane::analysis::profile {
namespace {

// Threads 10 and 20 end at 5000 in different processes and machines and share one entry. Thread 11
// shows that a negative exit time is a real one, thread 12 that a thread alive at the end is left
// out.
TEST(build_thread_exit_index, groups_the_exited_threads_of_every_machine_by_exit_time)
{
    model::generic_process_model_t model;
    model.add_process(unique_process_id_t{1}, 0, 100, "app");
    model.add_thread(unique_process_id_t{1}, unique_thread_id_t{10}, 100, false, false, false, "app", 0, 5000);
    model.add_thread(unique_process_id_t{1}, unique_thread_id_t{11}, 101, false, false, false, "io", 0, -20);
    model.add_thread(unique_process_id_t{1}, unique_thread_id_t{12}, 102, false, false, false, "live", 0,
                     model::generic_process_model_t::alive_at_end);
    model.add_process(unique_process_id_t{2}, 1, 200, "guest");
    model.add_thread(unique_process_id_t{2}, unique_thread_id_t{20}, 200, false, false, false, "guest", 0, 5000);
    // A process without threads must add nothing to the index.
    model.add_process(unique_process_id_t{3}, 0, 300, "empty");

    const thread_exit_index_t expected{
        {-20, {unique_thread_id_t{11}}},
        {5000, {unique_thread_id_t{10}, unique_thread_id_t{20}}},
    };
    EXPECT_EQ(build_thread_exit_index(model), expected);
    EXPECT_TRUE(build_thread_exit_index(model::generic_process_model_t{}).empty());
}

}
}
