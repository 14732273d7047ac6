/*
 * Takes the symbols and columns of a small made-up capture through the whole metadata path: the
 * writers turn uid assignments into tokens, read_raw_profile_metadata decodes the tokens into
 * records, and build_report_symbol_table joins the records with the image map. The fixtures depend
 * on each other by number: capture_model holds the counter keys that mapped_columns refers to, and
 * report_images_t holds the image and symbol uids that mapped_symbols refers to. A token database
 * is written first, then finished, and only then read. The later tests write tokens by hand to
 * reach the reader's edge cases and failures.
 */
#include "analysis/images/image_map.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"
#include "analysis/report/build_report_symbol_table.hpp"
#include "analysis/report/metadata_token.hpp"
#include "analysis/report/read_raw_profile_metadata.hpp"
#include "analysis/report/write_backtrace_metadata.hpp"
#include "analysis/report/write_metadata_token.hpp"
#include "analysis/report/write_symbol_metadata.hpp"

#include "expect_assertion.hpp"
#include "metadata_token_db.hpp"

#include "zqcformat/cpu_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace corvane::analysis::report {
namespace {

using images::image_instance_uid_t;
using images::inlined_subroutine_uid_t;
using images::symbol_uid_t;
using model::context_switch_reason_t;
using profile::backtrace_column_uid_t;
using profile::global_symbol_uid_t;

// Builds a metric whose events belong to machine 0 alone. The events map goes from event code to
// counter key and type, so {0x1B, {20, return_}} means that event 0x1B is counted under key 20.
db::metric_metadata_t metric_definition(const std::string& title,
                                        const std::string& name,
                                        const std::string& counter_name,
                                        std::unordered_map<std::uint64_t, db::metric_event_t> events)
{
    db::metric_metadata_t definition;
    definition.counter.common.basic_properties.title = title;
    definition.counter.common.basic_properties.name = name;
    definition.counter.common.counter_name = counter_name;
    definition.machines[0].events = std::move(events);
    return definition;
}

// Takes the name from the first row of the CPU table instead of spelling one out, so that the
// writer can find a CPU id for the counter and the test can look up the same id in that row.
std::string cpu_counter_name()
{
    return std::string(cpu_table::rows().front().cpu_name) + "_cnt0";
}

/// Capture metadata: counter key 10 (a CPU counter with a value), kernel symbols of machine 0,
/// and three metric definitions, two of which share the return event of key 20.
db::db_metadata_t capture_model()
{
    db::db_metadata_t model;
    auto cycles = std::make_shared<counter_record_t>();
    cycles->common.basic_properties.title = "Cycles";
    cycles->common.basic_properties.name = "CPU cycles";
    cycles->common.counter_name = cpu_counter_name();
    cycles->common.event_code = 0x11;
    // The first index is the counter key, the second the machine. The writer looks for machine 0,
    // as the refusal test with a counter of machine 1 shows.
    model.counters.static_counters[10][0] = {cycles, 0};

    using type_t = db::metric_event_type_t;
    model.counters.metrics.push_back(
        metric_definition("MA", "na", "Perf_Hardware_cnt0", {{0x1B, {20, type_t::return_}}, {0x11, {21, type_t::plain}}}));
    model.counters.metrics.push_back(metric_definition("MB", "nb", "Other_cnt1", {{0x1B, {20, type_t::return_}}}));
    // Key 22 is given no column by mapped_columns, so this metric must not show up in any title or
    // counter of the result.
    model.counters.metrics.push_back(metric_definition("MC", "nc", "zzz", {{0xABC, {22, type_t::cycles}}}));

    // The first string is the module. An empty one is reported as image "kernel", while "ext4"
    // becomes "ext4.ko".
    model.kernel_symbols.insert_group(0, {{"", "start_kernel", 0x1000, 'T'}, {"ext4", "ext4_read", 0x2000, 't'}});
    return model;
}

// An empty unmangled name is allowed; the report then shows the first name, as it does for g. The
// size of 0x10 keeps the functions at 0x100 and 0x200 apart.
images::mapped_symbol_t symbol(std::uint64_t uid, std::uint64_t address, std::string name, std::string unmangled)
{
    images::mapped_symbol_t s;
    s.uid = symbol_uid_t(uid);
    s.address = address;
    s.file_offset = address;
    s.size = 0x10;
    s.names = {std::move(name), std::move(unmangled)};
    return s;
}

/// libx.so inside app.apk as image 3 (hash 0x33) with f (mangled), g (plain) and h inlined
/// into g; the jitted code as image 2 with one function.
struct report_images_t {
    // Builds two layers: libx goes into the shared constant map, and the jitted image is added as
    // a map owned by the image_map_t on top. The uids chosen here are the ones mapped_symbols and
    // the hand-written records use to find these images again.
    report_images_t()
    {
        images::function_record_map_parts_t parts;
        parts.uid = image_instance_uid_t(3);
        parts.location = {"/metadata/libx", "app.apk", "lib/libx.so"};
        parts.header.image_hash = 0x33;
        parts.symbols = {symbol(1, 0x100, "_Z1fv", "f()"), symbol(2, 0x200, "g", "")};
        parts.inlined_subroutines = {{inlined_subroutine_uid_t(7), {"_Z1hv", "h()"}}};
        auto const_map = std::make_shared<images::const_image_map_t>();
        libx = const_map->function_record_maps
                   .emplace(image_instance_uid_t(3), std::make_shared<const images::function_record_map_t>(std::move(parts)))
                   .first->second.get();
        // Stays above the highest uid used in the constant map, which is 3.
        const_map->next_free_uid = image_instance_uid_t(4);
        map = std::make_unique<images::image_map_t>(const_map);

        images::function_record_map_parts_t jitted;
        jitted.uid = image_instance_uid_t::jitdump;
        jitted.location = {"/report/jitdump", "<jitted-code>", ""};
        jitted.symbols = {symbol(1, 0, "js:run", "")};
        map->jitdump_image_map = map->add_owned_map(std::make_unique<images::function_record_map_t>(std::move(jitted)));
    }

    // A borrowed pointer to the map entry, kept so that tests can check that report symbols point
    // at this very object and not at an equal copy.
    const images::function_record_map_t* libx = nullptr;
    std::unique_ptr<images::image_map_t> map;
};

// The title of a counter shared by two metrics, MA and MB. Each metric adds "title: name, ", which
// leaves the comma before the brace. The counter names Perf_Hardware_cnt0 and Other_cnt1 lose
// their _cnt suffix, underscores become spaces, and the results are joined without a separator,
// with Other first although MA was added first.
std::string title_of_event_20()
{
    return "Event 0x1b, for {MA: na, MB: nb, } (OtherPerf Hardware)";
}

/// The uids a mapped capture gave out: 1, 2 kernel; 3 f; 4 g; 5 h in g; 6 no image; 7 jitted.
profile::global_symbol_uid_allocator_t mapped_symbols(const db::db_metadata_t& model)
{
    // Uids are handed out in call order, so moving a line changes every number expected later. Six
    // calls give seven uids, because the call for h inlined into g gives one to g (4) and one to h
    // within g (5).
    profile::global_symbol_uid_allocator_t uids;
    uids.kernel_symbol_uid(0, *model.kernel_symbols.find_exact(0, 0x1000));
    uids.kernel_symbol_uid(0, *model.kernel_symbols.find_exact(0, 0x2000));
    uids.image_symbol_uid(image_instance_uid_t(3), symbol_uid_t(1), inlined_subroutine_uid_t::unknown_name);
    uids.image_symbol_uid(image_instance_uid_t(3), symbol_uid_t(2), inlined_subroutine_uid_t(7));
    uids.image_symbol_uid(image_instance_uid_t::unknown, symbol_uid_t::unknown_symbol, inlined_subroutine_uid_t::unknown_name);
    uids.image_symbol_uid(image_instance_uid_t::jitdump, symbol_uid_t(1), inlined_subroutine_uid_t::unknown_name);
    return uids;
}

// Numbers the columns 0 to 8 in the order in which the writer goes through the groups. Some keys
// are chosen for their fallback titles: 0xFFFFFFFE prints as the signed "Key #-2", counter 99 has
// no definition and becomes "Key #99", and switch reason 9 has no name. Metric key 0 is not an
// event but the sample count.
profile::backtrace_column_assignments_t mapped_columns()
{
    profile::backtrace_column_assignments_t columns;
    columns.periodic_samples_column = backtrace_column_uid_t(0);
    columns.ebs_columns = {{0xFFFFFFFE, backtrace_column_uid_t(1)}};
    columns.counter_columns = {{10, backtrace_column_uid_t(2)}, {99, backtrace_column_uid_t(3)}};
    columns.metric_counter_columns = {
        {0, backtrace_column_uid_t(4)}, {20, backtrace_column_uid_t(5)}, {21, backtrace_column_uid_t(6)}};
    columns.off_cpu_columns = {{context_switch_reason_t::wait_io, backtrace_column_uid_t(7)},
                               {context_switch_reason_t(9), backtrace_column_uid_t(8)}};
    return columns;
}

// Reads with a predicate that is never cancelled, so an empty optional here is a failure. The
// model has to be passed again because metric tokens carry only a column and a key; their titles
// come from the metric definitions.
std::optional<profile_metadata_records_t> read_back(const test::metadata_token_db_t& db, const db::db_metadata_t& model)
{
    const cancellation_predicate_t cancelled;
    return read_raw_profile_metadata(model, cancelled, *db.data, db.tokens());
}

// Checks the same capture at three stages: the raw tokens and their order, the decoded records,
// and the finished symbol table. A failure therefore shows whether the writer, the reader or the
// table builder changed.
TEST(report_profile_metadata, a_mapped_capture_is_written_and_reads_back_as_its_symbols_and_columns)
{
    const db::db_metadata_t model = capture_model();
    const report_images_t images;
    test::metadata_token_db_t db;
    write_symbol_metadata(db.directory(), model, mapped_symbols(model), *images.map, 0x77, mapped_columns());
    db.finish();

    // Kernel symbols first, then global symbols, then the columns step by step.
    std::vector<std::uint64_t> kinds;
    std::map<std::uint64_t, counter_column_token_t> counter_tokens;
    std::vector<kernel_symbol_token_t> kernel_tokens;
    for (const auto& token : db.tokens()) {
        kinds.push_back(token.kind);
        const auto value = decode_metadata_token(token.kind, db.bytes_of(token));
        if (const auto* c = std::get_if<counter_column_token_t>(&value)) {
            counter_tokens.emplace(static_cast<std::uint64_t>(c->uid), *c);
        }
        if (const auto* k = std::get_if<kernel_symbol_token_t>(&value)) {
            kernel_tokens.push_back(*k);
        }
    }
    // Two kernel symbols, five global symbols (uids 3 to 7) and nine columns.
    ASSERT_EQ(kinds.size(), 2u + 5u + 9u);
    EXPECT_EQ(kinds[0], 1u);
    EXPECT_EQ(kinds[1], 1u);
    // Only the place of the global symbols is fixed, not their order: kind 2 is a symbol of an
    // image, kind 0 one without an image.
    for (std::size_t i = 2; i < 7; ++i) {
        EXPECT_TRUE(kinds[i] == 0 || kinds[i] == 2) << i;
    }
    // Periodic and EBS samples are plain columns (kind 3), followed by two counters (5), three
    // metric counters (4) and two off-CPU reasons, which are plain columns again.
    EXPECT_EQ(std::vector<std::uint64_t>(kinds.begin() + 7, kinds.end()),
              (std::vector<std::uint64_t>{3, 3, 5, 5, 4, 4, 4, 3, 3}));
    for (const auto& k : kernel_tokens) {
        EXPECT_EQ(k.vm, 0u);
    }

    // The CPU id and the definition's value travel in the counter column and are dropped when read.
    const auto& cpu_row = cpu_table::rows().front();
    // Mirrors the writer's choice of the row's first CPU id, with 0 for a row that lists none.
    const std::uint32_t cpu_id = cpu_row.cpu_ids.empty() ? 0 : cpu_row.cpu_ids.front();
    EXPECT_EQ(counter_tokens.at(2),
              (counter_column_token_t{backtrace_column_uid_t(2), "Counters", "Cycles: CPU cycles", cpu_id, 0x11}));
    EXPECT_EQ(counter_tokens.at(3), (counter_column_token_t{backtrace_column_uid_t(3), "Counters", "Key #99", 0, 0}));

    auto records = read_back(db, model);
    ASSERT_TRUE(records.has_value());
    // The metadata path of libx is not among the values read back; the outer file, the path inside
    // it and the hash are. The jitted image gets its hash from the 0x77 given to the writer.
    const images::report_image_entries_t expected_images = {
        {image_instance_uid_t(3), {"app.apk", "lib/libx.so", 0x33}},
        {image_instance_uid_t::jitdump, {"<jitted-code>", "", 0x77}},
    };
    EXPECT_EQ(records->image_records, expected_images);

    // The records are moved from and must not be used after this. The symbols built here point
    // into the image map, so images has to stay alive as long as metadata is read.
    const raw_profile_metadata_t metadata = build_report_symbol_table(std::move(*records), *images.map);

    struct symbol_case_t {
        std::uint64_t uid;
        std::uint64_t function_uid;
        std::string image, symbol, inlined_from;
        bool has_image_record;
    };
    // Uid 5 is h inlined into g: it keeps the name of g and the function uid 4 of g, and h() goes
    // into inlined_from. An image shows its inner path when it has one, as libx does, and its
    // outer name otherwise, as the jitted code does. Kernel symbols have an image name but no
    // image record.
    const std::vector<symbol_case_t> symbols = {
        {1, 1, "kernel", "start_kernel", "", false},
        {2, 2, "ext4.ko", "ext4_read", "", false},
        {3, 3, "lib/libx.so", "f()", "", true},
        {4, 4, "lib/libx.so", "g", "", true},
        {5, 4, "lib/libx.so", "g", "h()", true},
        {6, 6, "", "", "", false},
        {7, 7, "<jitted-code>", "js:run", "", true},
    };
    // Comparing the sizes first catches extra symbols, which the loop over the expected uids would
    // miss.
    EXPECT_EQ(metadata.get_symbols().size(), symbols.size());
    for (const auto& c : symbols) {
        SCOPED_TRACE(c.uid);
        const report_symbol_t* s = metadata.find_symbol(global_symbol_uid_t(c.uid));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(static_cast<std::uint64_t>(s->function_uid), c.function_uid);
        EXPECT_EQ(s->image, c.image);
        EXPECT_EQ(s->symbol, c.symbol);
        EXPECT_EQ(s->inlined_from, c.inlined_from);
        EXPECT_EQ(s->image_record != nullptr, c.has_image_record);
    }
    // Compares addresses, not names: an inlined symbol must refer to the image, to the enclosing
    // function g and to the inlined subroutine h, each as held by the image map.
    const report_symbol_t* h = metadata.find_symbol(global_symbol_uid_t(5));
    EXPECT_EQ(h->image_record, images.libx);
    EXPECT_EQ(h->symbol_record, images.libx->find_symbol_by_uid(symbol_uid_t(2)));
    EXPECT_EQ(h->inlined_record, images.libx->find_inlined_subroutine(inlined_subroutine_uid_t(7)));
    EXPECT_EQ(metadata.find_symbol(global_symbol_uid_t(3))->inlined_record, nullptr);

    // Event columns of metrics are hidden by default, while the sample count in the same group is
    // shown.
    const raw_profile_metadata_t::column_map_t expected_columns = {
        {backtrace_column_uid_t(0), {"Periodic Samples", "Periodic Samples", true}},
        {backtrace_column_uid_t(1), {"EBS Samples", "Key #-2", true}},
        {backtrace_column_uid_t(2), {"Counters", "Cycles: CPU cycles", true}},
        {backtrace_column_uid_t(3), {"Counters", "Key #99", true}},
        {backtrace_column_uid_t(4), {"Metrics", "Sample Count", true}},
        {backtrace_column_uid_t(5), {"Metrics", title_of_event_20(), false}},
        {backtrace_column_uid_t(6), {"Metrics", "Event 0x11, for {MA: na, } (Perf Hardware)", false}},
        {backtrace_column_uid_t(7), {"Off-CPU", "wait_io", true}},
        {backtrace_column_uid_t(8), {"Off-CPU", "context_switch_reason_t(9)", true}},
    };
    ASSERT_EQ(metadata.get_columns().size(), expected_columns.size());
    for (const auto& [uid, column] : expected_columns) {
        SCOPED_TRACE(static_cast<std::uint64_t>(uid));
        const report_column_t* found = metadata.find_column(uid);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->group, column.group);
        EXPECT_EQ(found->title, column.title);
        EXPECT_EQ(found->visible_by_default, column.visible_by_default);
    }
    // Key 0 is left out of the counters and is reached through get_metric_sample_counter_uid
    // instead. Only key 20 nests, since its event type is return_; key 21 is plain.
    EXPECT_EQ(metadata.counters,
              (raw_profile_metadata_t::counter_map_t{{20, backtrace_column_uid_t(5)}, {21, backtrace_column_uid_t(6)}}));
    EXPECT_EQ(metadata.nesting_counter_columns, (raw_profile_metadata_t::column_set_t{backtrace_column_uid_t(5)}));
    EXPECT_EQ(metadata.get_metric_sample_counter_uid(), backtrace_column_uid_t(4));
}

// Calls the two symbol writers separately and no column writer. The reader must accept that and
// give no columns and an invalid sample count uid.
TEST(report_profile_metadata, the_spe_writer_writes_only_kernel_symbols_and_the_shared_global_symbol_tokens)
{
    const db::db_metadata_t model = capture_model();
    const report_images_t images;
    const auto uids = mapped_symbols(model);
    test::metadata_token_db_t db;
    write_spe_symbol_metadata(db.directory(), model, uids);
    write_global_symbol_metadata(db.directory(), uids, *images.map, 0x77);
    db.finish();

    std::vector<std::uint64_t> kinds;
    for (const auto& token : db.tokens()) {
        kinds.push_back(token.kind);
    }
    ASSERT_EQ(kinds.size(), 7u);
    // Counts the kinds without regard to order: two kernel symbols, four image symbols (uids 3, 4,
    // 5 and 7) and one unknown symbol (uid 6).
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1u), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 2u), 4);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0u), 1);
    const auto records = read_back(db, model);
    ASSERT_TRUE(records.has_value());
    EXPECT_TRUE(records->columns.empty());
    EXPECT_EQ(records->metric_sample_counter_uid, backtrace_column_uid_t::invalid);
}

TEST(report_profile_metadata, writers_refuse_symbols_and_counters_the_capture_does_not_hold)
{
    const report_images_t images;
    {
        // A kernel symbol uid given for an address the table does not hold.
        db::db_metadata_t model = capture_model();
        profile::global_symbol_uid_allocator_t uids;
        // Address 0x1000 does exist in the capture, but for machine 0. The uid is for machine 1,
        // so the lookup has to take the machine into account to fail here.
        uids.kernel_symbol_uid(1, db::kernel_symbol_entry_t("elsewhere", 0, 9, 0x1000, 'T'));
        test::metadata_token_db_t db;
        test::expect_assertion([&] { write_spe_symbol_metadata(db.directory(), model, uids); }, "symbol != nullptr");
    }
    {
        // A sampled counter defined only for another machine.
        db::db_metadata_t model = capture_model();
        // Differs from counter 99 of mapped_columns: a key with no definition at all falls back to
        // a "Key #" title, while a key that is defined but lacks machine 0 is an error.
        model.counters.static_counters[12][1] = {std::make_shared<counter_record_t>(), 0};
        profile::backtrace_column_assignments_t columns;
        columns.counter_columns = {{12, backtrace_column_uid_t(0)}};
        test::metadata_token_db_t db;
        test::expect_assertion([&] { write_backtrace_metadata(db.directory(), model, columns); },
                               "metadata_it != it->second.end()");
    }
}

/// Writes the tokens, then reads them back with the capture model.
std::optional<profile_metadata_records_t> read_tokens(const db::db_metadata_t& model,
                                                      const std::function<void(test::metadata_token_db_t&)>& write)
{
    test::metadata_token_db_t db;
    write(db);
    // The tokens are complete only after finish(), so the callback must not call it or read
    // anything back itself.
    db.finish();
    return read_back(db, model);
}

// Key 0 marks the sample count. The metric definitions for keys 20 to 22 are in the model as well,
// but without a token of their own they add no column and no counter.
TEST(report_profile_metadata, the_metric_sample_count_alone_gives_one_column_and_no_counters)
{
    const auto records = read_tokens(capture_model(), [](auto& db) {
        write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(3), 0});
    });
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->metric_sample_counter_uid, backtrace_column_uid_t(3));
    ASSERT_EQ(records->columns.size(), 1u);
    EXPECT_EQ(records->columns.at(backtrace_column_uid_t(3)).title, "Sample Count");
    EXPECT_TRUE(records->counters.empty());
    EXPECT_TRUE(records->nesting_counter_columns.empty());
}

// The second token of image 3 brings other names and another hash, "b", "e" and 2. These are
// ignored, but its symbol is still kept, after the first one. Unknown symbols are collected in a
// set, so writing uid 9 twice is not an error, unlike a repeated column uid.
TEST(report_profile_metadata, the_first_token_of_an_image_names_it_and_repeated_unknown_symbols_are_one)
{
    const auto records = read_tokens(capture_model(), [](auto& db) {
        const auto image = image_instance_uid_t(3);
        write_metadata_token(db.directory(), image_symbol_token_t{global_symbol_uid_t(1), {}, image, symbol_uid_t(1), {}, "a", "", 1});
        write_metadata_token(db.directory(), image_symbol_token_t{global_symbol_uid_t(2), {}, image, symbol_uid_t(2), {}, "b", "e", 2});
        write_metadata_token(db.directory(), unknown_image_symbol_token_t{global_symbol_uid_t(9)});
        write_metadata_token(db.directory(), unknown_image_symbol_token_t{global_symbol_uid_t(9)});
    });
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->image_records, (images::report_image_entries_t{{image_instance_uid_t(3), {"a", "", 1}}}));
    EXPECT_EQ(records->image_symbols.size(), 2u);
    EXPECT_EQ(records->image_symbols[1].symbol_uid, symbol_uid_t(2));
    EXPECT_EQ(records->unknown_image_symbols, (std::unordered_set<global_symbol_uid_t>{global_symbol_uid_t(9)}));
}

// Keeps two outcomes apart: an empty token list gives a present but empty result, and a cancelled
// read gives no result at all. Callers can thus tell a report without metadata from a read that
// was stopped.
TEST(report_profile_metadata, no_tokens_read_as_empty_metadata_and_a_cancelled_read_as_none)
{
    const db::db_metadata_t model = capture_model();
    test::metadata_token_db_t db;
    write_metadata_token(db.directory(), column_token_t{backtrace_column_uid_t(0), "G", "T"});
    db.finish();

    const cancellation_predicate_t running;
    const auto none = read_raw_profile_metadata(model, running, *db.data, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->columns.empty());
    EXPECT_EQ(none->metric_sample_counter_uid, backtrace_column_uid_t::invalid);

    cancellation_predicate_t cancelled;
    cancelled.cancel();
    EXPECT_FALSE(read_raw_profile_metadata(model, cancelled, *db.data, db.tokens()).has_value());
}

TEST(report_profile_metadata, inconsistent_tokens_fail_the_read)
{
    // Each case names the tokens to write and the text of the assertion that must fail, so a case
    // that fails for another reason is noticed.
    struct case_t {
        std::string name;
        std::function<void(test::metadata_token_db_t&)> write;
        std::string failure;
    };
    // The last two cases write raw bytes, since the token types cannot express them. The last one
    // holds column 1, the group "G" of length 1, and then a title length of 0x20 with only two
    // bytes left.
    const std::vector<case_t> cases = {
        {"two metric sample counts",
         [](auto& db) {
             write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(0), 0});
             write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(1), 0});
         },
         "metric_sample_counter_uid == profile::backtrace_column_uid_t::invalid"},
        {"a column uid twice",
         [](auto& db) {
             write_metadata_token(db.directory(), column_token_t{backtrace_column_uid_t(0), "G", "T"});
             // A token of another kind is used on purpose: all column kinds share one uid space,
             // so the clash must be found across them.
             write_metadata_token(db.directory(), counter_column_token_t{backtrace_column_uid_t(0), "G", "U", 0, 0});
         },
         "inserted"},
        {"a metric counter key twice",
         [](auto& db) {
             write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(0), 21});
             // The columns differ, 0 and 1, so the column insertion succeeds and it is the
             // repeated key 21 that fails.
             write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(1), 21});
         },
         "inserted"},
        {"kind 6", [](auto& db) { db.write_raw(6, {0x01}); }, "Unexpected metadata token"},
        {"a string past the token's end", [](auto& db) { db.write_raw(5, {0x01, 0x01, 'G', 0x20, 'a', 'b'}); },
         "failed to unpack value; chunk too short"},
    };
    const db::db_metadata_t model = capture_model();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_assertion([&] { read_tokens(model, c.write); }, c.failure);
    }
}

// Returns the message of the std::out_of_range thrown by f, or a fixed text if f returns normally;
// other exceptions pass through. The tests compare with "unordered_map::at", which is libstdc++'s
// wording, so another standard library would need other expected texts.
std::string out_of_range_text(const std::function<void()>& f)
{
    try {
        f();
    }
    catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no out_of_range";
}

// Covers a metric token whose key 99 is in no definition, definitions that contradict each other,
// and a definition without machine 0. The last two fail even though no token is written, because
// the reader goes through the definitions in any case.
TEST(report_profile_metadata, metric_definitions_must_agree_on_each_counter_key)
{
    const auto metric_token = [](auto& db) {
        write_metadata_token(db.directory(), metric_counter_token_t{backtrace_column_uid_t(0), 99});
    };
    EXPECT_EQ(out_of_range_text([&] { read_tokens(capture_model(), metric_token); }), "unordered_map::at");

    using type_t = db::metric_event_type_t;
    // Both extra metrics reuse key 20, which MA and MB define as event 0x1B of type return_. The
    // first changes the code to 0x1C, the second keeps the code and changes the type, so each
    // trips one check only.
    struct case_t {
        db::metric_metadata_t extra;
        std::string failure;
    };
    const std::vector<case_t> cases = {
        {metric_definition("MD", "nd", "x", {{0x1C, {20, type_t::return_}}}), "existing_code == event_code"},
        {metric_definition("MD", "nd", "x", {{0x1B, {20, type_t::plain}}}), "existing_type == event_type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        db::db_metadata_t model = capture_model();
        model.counters.metrics.push_back(c.extra);
        test::expect_assertion([&] { read_tokens(model, [](auto&) {}); }, c.failure);
    }

    db::db_metadata_t without_host = capture_model();
    without_host.counters.metrics.front().machines.clear();
    EXPECT_EQ(out_of_range_text([&] { read_tokens(without_host, [](auto&) {}); }), "unordered_map::at");
}

TEST(report_profile_metadata, building_the_symbol_table_refuses_a_uid_named_twice_or_an_image_without_map)
{
    const report_images_t images;
    {
        profile_metadata_records_t records;
        records.unknown_image_symbols.insert(global_symbol_uid_t(4));
        // Image 3 and its symbol 1 exist in the fixture, so the only thing wrong is that uid 4 is
        // also listed as unknown.
        records.image_symbols.push_back({global_symbol_uid_t(4), {}, image_instance_uid_t(3), symbol_uid_t(1), {}});
        test::expect_assertion([&] { build_report_symbol_table(std::move(records), *images.map); },
                               "Duplicate symbol uid detected");
    }
    {
        profile_metadata_records_t records;
        // The unknown image has no function record map. Symbols without an image have to arrive in
        // unknown_image_symbols, not here.
        records.image_symbols.push_back({global_symbol_uid_t(4), {}, image_instance_uid_t::unknown, {}, {}});
        test::expect_assertion([&] { build_report_symbol_table(std::move(records), *images.map); },
                               "functions_record_map != nullptr");
    }
}

}
}
