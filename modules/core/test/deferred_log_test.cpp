/*
 * Checks that a deferred log keeps its records until emit, then passes them to the sink in order
 * and only once. The threshold is applied as each record is made, so a record below it does not
 * even evaluate its text.
 */
#include "core/deferred_log.hpp"

#include "test_support/recording_log_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::logging {
namespace {

TEST(deferred_log, hands_its_records_to_the_sink_in_order_once_and_asks_the_threshold_when_made)
{
    // The log is never told about this sink, so the sink has to exist before the records are made
    // for its info threshold to count.
    const test::recording_log_sink_t sink(log_level_t::info);
    deferred_log_t log;
    int evaluated = 0;
    const auto counted = [&](const char* text) {
        ++evaluated;
        return text;
    };
    // Keep these three statements on consecutive lines: the check on line numbers below expects
    // the third to stand two lines after the first.
    CORVANE_DEFER_LOG(log, warning) << counted("first") << ' ' << 1;
    CORVANE_DEFER_LOG(log, debug) << counted("below the threshold");
    CORVANE_DEFER_LOG(log, info) << counted("second");
    EXPECT_EQ(evaluated, 2);
    EXPECT_TRUE(sink.records.empty());

    log.emit();
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].level, log_level_t::warning);
    EXPECT_EQ(sink.records[0].message, "first 1");
    EXPECT_EQ(sink.records[1].level, log_level_t::info);
    EXPECT_EQ(sink.records[1].message, "second");
    // Where the record was made, not where it was emitted.
    EXPECT_EQ(sink.records[0].line + 2, sink.records[1].line);

    log.emit();
    EXPECT_EQ(sink.records.size(), 2u);
}

}
}
