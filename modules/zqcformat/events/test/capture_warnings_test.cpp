/*
 * Checks that the warnings table keeps one copy of each distinct warning, in the order of first
 * adding. Small hand-written cases vary one field at a time, a large mixed input is compared with
 * a plain linear scan, and warnings converted from events are mixed with ones added directly.
 */
#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/warning_event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::db {
namespace {

using analysis::warning_category_t;
using analysis::warning_severity_t;
using analysis::warning_t;

const std::string lost_text = "Some data was lost during the capture process. This report will be incomplete.";

TEST(capture_warnings, keeps_each_distinct_warning_once_in_first_added_order)
{
    const warning_t lost{"Incomplete Capture", warning_category_t::corruption, warning_severity_t::high, lost_text};
    // Each case adds its warnings to a fresh table and lists what must be left, in order.
    struct case_t {
        const char* name;
        std::vector<warning_t> added;
        std::vector<warning_t> kept;
    };
    // Copies the base warning and applies one change, so every variant differs from it in exactly
    // one field.
    auto with = [&](auto change) {
        warning_t w = lost;
        change(w);
        return w;
    };
    const warning_t low = with([](warning_t& w) { w.severity = warning_severity_t::low; });
    const warning_t other_category = with([](warning_t& w) { w.category = warning_category_t::cam; });
    // A single trailing space makes a different warning, since texts are compared byte for byte.
    const warning_t other_text = with([](warning_t& w) { w.text += " "; });
    const warning_t other_title = with([](warning_t& w) { w.title = "Incomplete capture"; });
    const std::vector<case_t> cases{
        {"equal warnings", {lost, lost, lost}, {lost}},
        {"severity differs", {lost, low, lost}, {lost, low}},
        {"category differs", {other_category, lost}, {other_category, lost}},
        {"text and title differ byte for byte", {lost, other_text, other_title, other_text}, {lost, other_text, other_title}},
        {"nothing added", {}, {}},
    };
    for (const auto& c : cases) {
        capture_warnings_t table;
        for (const auto& w : c.added) {
            table.add(w);
        }
        EXPECT_EQ(std::vector<warning_t>(table.entries().begin(), table.entries().end()), c.kept) << c.name;
    }
}

TEST(capture_warnings, many_distinct_warnings_with_duplicates_between_keep_first_added_order)
{
    // One distinct text per lost-data line, as a text ftrace channel adds them, each added again
    // later and beside the direct summary warning: the table is what a linear scan keeps.
    const auto line = [](std::uint32_t i) {
        return warning_t{"Incomplete Capture", warning_category_t::corruption, warning_severity_t::high,
                         "CPU:" + std::to_string(i % 4) + " [LOST " + std::to_string(i) + " EVENTS]"};
    };
    const warning_t summary{"Incomplete Capture", warning_category_t::corruption, warning_severity_t::high,
                            "Some ftrace data was lost during the capture process. This report will be incomplete."};
    std::vector<warning_t> added;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        added.push_back(line(i));
        added.push_back(summary);
        if (i % 3 == 0) {
            added.push_back(line(i / 2));
        }
        // The same text at another severity is a new warning, which gives 600 extra entries for
        // the 3000 values of i.
        if (i % 5 == 0) {
            warning_t other_severity = line(i);
            other_severity.severity = warning_severity_t::medium;
            added.push_back(other_severity);
        }
    }
    // The reference result comes from the simplest possible method, without hashing, so a fault in
    // the table's index would show as a difference.
    std::vector<warning_t> expected;
    for (const auto& w : added) {
        if (std::find(expected.begin(), expected.end(), w) == expected.end()) {
            expected.push_back(w);
        }
    }
    capture_warnings_t table;
    for (const auto& w : added) {
        table.add(w);
    }
    EXPECT_EQ(std::vector<warning_t>(table.entries().begin(), table.entries().end()), expected);
    // These are 3000 lines, one summary however often it was added, and 600 copies at medium
    // severity.
    EXPECT_EQ(table.entries().size(), 3000u + 1u + 600u);
}

TEST(capture_warnings, queued_warning_event_and_direct_add_meet_as_one_entry)
{
    capture_warnings_t table;
    table.add({"Protocol Error", warning_category_t::pellux_protocol, warning_severity_t::medium, "direct"});
    // The numbers 14 and 2 are cast to corruption and high, as the checks at the end confirm.
    table.add(pass_two::to_warning(pass_two::warning_event_t<void>{"Incomplete Capture", lost_text, 14, 2}));
    // Category 6 and severity 1 equal pellux_protocol and medium, and the task is dropped in the
    // conversion, so this event matches the first entry and the table stays at two.
    table.add(pass_two::to_warning(
        pass_two::warning_event_t<std::optional<pass_two::task_id_t>>{std::nullopt, "Protocol Error", "direct", 6, 1}));
    ASSERT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(table.entries()[0].title, "Protocol Error");
    EXPECT_EQ(table.entries()[1].category, warning_category_t::corruption);
    EXPECT_EQ(table.entries()[1].severity, warning_severity_t::high);
    EXPECT_EQ(table.entries()[1].text, lost_text);
}

}
}
