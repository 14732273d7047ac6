/*
 * Checks which event of image collection releases a thread that waits for an image, for a debug
 * file or for the end. The tests start waits with std::async, see them still pending, then call
 * expect, settle, finish or abandon and take the answer with get(). Calls expected to return at
 * once are made directly on the test's thread. A wait that is never released therefore hangs its
 * test and does not fail an expectation.
 */
#include "elfdwarf/image_arrivals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace corvane::elfdwarf {
namespace {

using arrival_t = image_arrivals_t::arrival_t;

/// Whether the wait is still going on a while after it started.
template <typename T>
bool still_waiting(const std::future<T>& wait)
{
    // True means that no result came within 30 ms, so a wait that is blocked always gives true.
    return wait.wait_for(std::chrono::milliseconds(30)) == std::future_status::timeout;
}

TEST(image_arrivals, an_image_waits_for_its_name_to_settle_and_one_not_expected_waits_for_nothing_but_the_list)
{
    image_arrivals_t arrivals(false);
    // Until collection says what it writes, any name may be coming.
    auto other = std::async(std::launch::async, [&] { return arrivals.wait_for_image("other.so", true); });
    EXPECT_TRUE(still_waiting(other));
    // other.so is not in this list and no kernel modules are announced, so its wait ends here,
    // before anything has settled.
    arrivals.expect({{"a.so", 10}, {"b.so", 20}}, false);
    EXPECT_EQ(other.get(), arrival_t::process);
    EXPECT_EQ(arrivals.expected(), (std::map<std::string, std::uintmax_t>{{"a.so", 10}, {"b.so", 20}}));

    auto a = std::async(std::launch::async, [&] { return arrivals.wait_for_image("a.so", true); });
    EXPECT_TRUE(still_waiting(a));
    // Settling another name of the list must not release a.so.
    arrivals.settle("b.so", false);
    EXPECT_TRUE(still_waiting(a));
    arrivals.settle("a.so", false);
    EXPECT_EQ(a.get(), arrival_t::process);
}

TEST(image_arrivals, whether_an_image_not_named_is_processed_follows_what_collection_collected)
{
    struct case_t {
        const char* name;
        bool collected_join;
        /// Collected when its name settles.
        bool collected;
        /// The names that join at the end.
        std::set<std::string> joined;
        /// Known as soon as the name settles, before the end.
        bool known_when_settled;
        arrival_t arrival;
    };
    // Only the first case can be decided at settling, where the image was collected and collected
    // files join. In the other three the answer depends on the final list, which names a.so in one
    // of them.
    const std::vector<case_t> cases = {
        {"collected, collected files join", true, true, {"a.so"}, true, arrival_t::process},
        {"nothing collected", true, false, {}, false, arrival_t::skip},
        {"collected by a later name, listed at the end", true, false, {"a.so"}, false, arrival_t::process},
        {"collected files do not join", false, true, {}, false, arrival_t::skip},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        image_arrivals_t arrivals(c.collected_join);
        arrivals.expect({{"a.so", 1}}, false);
        auto wait = std::async(std::launch::async, [&] { return arrivals.wait_for_image("a.so", false); });
        arrivals.settle("a.so", c.collected);
        // Looks between settle and finish, the only time at which an early answer can be told from
        // one that waited for the end.
        EXPECT_EQ(still_waiting(wait), !c.known_when_settled);
        arrivals.finish(c.joined);
        EXPECT_EQ(wait.get(), c.arrival);
        EXPECT_EQ(arrivals.wait_finished(), c.joined);
    }
}

TEST(image_arrivals, kernel_module_names_wait_for_the_end_and_a_failed_collection_ends_every_wait)
{
    for (const bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "abandoned" : "finished");
        image_arrivals_t arrivals(true);
        // With kernel modules announced, a name outside the list may still turn up, so x.ko has to
        // wait for the end although it is not expected.
        arrivals.expect({{"a.so", 1}}, true);
        // One wait for each reason to hold: a module name not in the list, an expected name that
        // never settles, and an image not named that only the final list can admit.
        std::vector<std::function<arrival_t()>> waits = {
            [&] { return arrivals.wait_for_image("x.ko", true); },
            [&] { return arrivals.wait_for_image("a.so", true); },
            [&] { return arrivals.wait_for_image("b.so", false); },
        };
        std::vector<std::future<arrival_t>> waiting;
        for (const auto& wait : waits) {
            waiting.push_back(std::async(std::launch::async, wait));
        }
        auto finished = std::async(std::launch::async, [&] { return arrivals.wait_finished(); });
        for (const auto& wait : waiting) {
            EXPECT_TRUE(still_waiting(wait));
        }
        EXPECT_TRUE(still_waiting(finished));
        if (abandoned) {
            arrivals.abandon();
        }
        else {
            arrivals.finish({"b.so"});
        }
        const arrival_t expected = abandoned ? arrival_t::abandoned : arrival_t::process;
        for (auto& wait : waiting) {
            EXPECT_EQ(wait.get(), expected);
        }
        // The result of wait_finished is empty after abandon and holds the joined names after
        // finish.
        EXPECT_EQ(finished.get().has_value(), !abandoned);
        // Once collection is over nothing waits.
        EXPECT_EQ(arrivals.wait_for_image("y.so", true), expected);
    }
}

TEST(image_arrivals, a_debug_file_waits_only_for_the_image_it_is_copied_for)
{
    image_arrivals_t arrivals(false);
    arrivals.expect({{"libx.so", 1}}, true);
    // Other names of the debug folder than NAME.debug are never written.
    for (const char* file : {"libx.so", "libx.so.dbg", "liby.so.debug", "ab/cdef.debug", "x.ko.debug"}) {
        SCOPED_TRACE(file);
        arrivals.wait_for_debug_file(file);
    }
    auto debug = std::async(std::launch::async, [&] { arrivals.wait_for_debug_file("libx.so.debug"); });
    EXPECT_TRUE(still_waiting(debug));
    arrivals.settle("libx.so", true);
    // Returns only because libx.so, the name without .debug, has settled; neither finish nor
    // abandon is called.
    debug.get();
}

}
}
