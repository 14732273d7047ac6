/*
 * Fills profile metadata with symbols and turns single uids into rows for the sorted functions
 * table. A row holds views into the metadata, so the metadata must outlive it. The unknown uid
 * gives an empty row, whereas an unregistered or duplicate uid fails an assertion.
 */
#include "analysis/report/make_sorted_functions_row.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

namespace corvane::analysis::report {
namespace {

using profile::global_symbol_uid_t;

TEST(make_sorted_functions_row, names_a_uid_through_the_metadata)
{
    raw_profile_metadata_t metadata;
    metadata.add_symbol(global_symbol_uid_t(4), global_symbol_uid_t::unknown, "libm.so", "sin", "");
    const report_symbol_t& inlined =
        metadata.add_symbol(global_symbol_uid_t(5), global_symbol_uid_t(4), "libm.so", "sin", "reduce");
    // The second argument names the enclosing function. Symbol 5 passes 4 and gets 4, while symbol
    // 4 passed unknown and so counts as its own function.
    EXPECT_EQ(inlined.function_uid, global_symbol_uid_t(4));
    EXPECT_EQ(metadata.find_symbol(global_symbol_uid_t(4))->function_uid, global_symbol_uid_t(4));

    const sorted_functions_row_t row = make_sorted_functions_row(metadata, global_symbol_uid_t(5));
    EXPECT_EQ(row.uid, global_symbol_uid_t(5));
    EXPECT_EQ(row.image, "libm.so");
    EXPECT_EQ(row.symbol, "sin");
    EXPECT_EQ(row.inlined_from, "reduce");
    // The views point into the metadata, not into copies.
    EXPECT_EQ(row.image.data(), metadata.find_symbol(global_symbol_uid_t(5))->image.data());

    // Unknown was never added to the metadata, yet it is accepted without an entry.
    const sorted_functions_row_t unknown = make_sorted_functions_row(metadata, global_symbol_uid_t::unknown);
    EXPECT_EQ(unknown.uid, global_symbol_uid_t::unknown);
    EXPECT_TRUE(unknown.image.empty() && unknown.symbol.empty() && unknown.inlined_from.empty());
}

TEST(make_sorted_functions_row, rejects_uids_missing_from_the_metadata)
{
    raw_profile_metadata_t metadata;
    metadata.add_symbol(global_symbol_uid_t(1), global_symbol_uid_t::unknown, "a", "f", "");
    try {
        make_sorted_functions_row(metadata, global_symbol_uid_t(2));
        // Reached only if nothing was thrown. FAIL returns from the test, so the duplicate check
        // below would not run either.
        FAIL() << "no assertion failure";
    }
    catch (const assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "uid == profile::global_symbol_uid_t::unknown");
    }
    try {
        // Image and name differ from the first entry; the repeated uid alone is enough for the
        // rejection.
        metadata.add_symbol(global_symbol_uid_t(1), global_symbol_uid_t::unknown, "b", "g", "");
        FAIL() << "no assertion failure";
    }
    catch (const assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "Duplicate symbol uid detected");
    }
}

}
}
