/*
 * Checks how the GPU driver's tracepoints feed software counters. The processor first binds
 * configured counter names to places in a table; a tracepoint then picks a place by its event_id,
 * and the key found there goes into the counter value or activity. The tests cover the binding,
 * the values produced by short sequences of records, and the assertion raised when a field the
 * handler needs is absent. Each record is built from a format made here, so field layout and
 * values are under the test's control.
 */
#include "tracepoint_processor_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using testing::tracepoint_processor_fixture_t;
using format_t = test::tracepoint_format_builder_t;
using record_t = test::tracepoint_record_builder_t;
using events_t = std::vector<std::string>;

// The number is the key that returns in the bound names and after the 2: in the event lines. Two
// entries must not bind: shader 9 lies beyond the eight places for shader cores, and the tiler
// counter has another prefix. The word after QELT_Vosk- may vary; Paskel, Ormund and Tessary all
// bind.
const std::vector<testing::configured_counter_t> gpu_counters = {
    {60, "QELT_Vosk-Paskel_PM_SHADER_0"},     {62, "QELT_Vosk-Paskel_PM_SHADER_2"},
    {99, "QELT_Vosk-Paskel_PM_SHADER_9"},     {70, "QELT_Vosk-Ormund_PM_L2_0"},
    {71, "QELT_Vosk-Ormund_PM_L2_1"},         {80, "QELT_Vosk-Tessary_fragment"},
    {81, "QELT_Vosk-Tessary_vertex"},         {82, "QELT_Vosk-Tessary_opencl"},
    {90, "QELT_Vosk-Tessary_TOTAL_ALLOC_PAGES"}, {91, "QELT_Vosk-Paskel_MMU_AS_1"},
    {92, "QELT_Vosk-Paskel_MMU_PAGE_FAULT_0"}, {93, "Other_PM_TILER_0"},
};

format_t pm_status()
{
    format_t f("vosk_pm_status", 2001);
    f.field("u32", "event_id", 4, false).field("u64", "value", 8, false).field("u32", "gpu_id", 4, false);
    return f;
}

format_t job_slots()
{
    format_t f("vosk_job_slots_event", 2002);
    f.field("u32", "event_id", 4, false).field("u32", "tgid", 4, false).field("u32", "pid", 4, false)
        .field("u32", "gpu_id", 4, false);
    return f;
}

// Address space and page fault tracepoints share this layout, so the name is left to the caller;
// event_id carries the address space.
format_t address_space(const std::string& name)
{
    format_t f(name, 2003);
    f.field("u32", "event_id", 4, false).field("s64", "value", 8, true).field("u32", "gpu_id", 4, false);
    return f;
}

// Here event_id holds the number of pages itself, not a selector as in the other formats.
format_t total_pages()
{
    format_t f("vosk_total_alloc_pages_change", 2004);
    f.field("u32", "gpu_id", 4, false).field("s64", "event_id", 8, true);
    return f;
}

TEST(gpu_software_counter_names, binds_the_configured_software_counters_by_their_name_after_the_prefix)
{
    tracepoint_processor_fixture_t f(gpu_counters);
    const gpu_software_counter_names_t& names = f.processor.gpu_counters();
    // The number at the end of the name is the place in the array: PM_SHADER_2 goes to place 2,
    // and unconfigured cores stay empty.
    EXPECT_EQ(names.shader_cores, (std::array<std::optional<std::uint32_t>, 8>{60, std::nullopt, 62, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // Places follow the bits of the L2 mask, not the number in the name: L2_1 belongs to bit 4 and
    // so lands in the last of the five places.
    EXPECT_EQ(names.l2, (std::array<std::optional<std::uint32_t>, 5>{70, std::nullopt, std::nullopt, std::nullopt, 71}));
    EXPECT_FALSE(names.tiler.has_value());
    EXPECT_EQ(names.job_slots, (std::array<std::optional<std::uint32_t>, 3>{80, 81, 82}));
    EXPECT_EQ(names.address_spaces, (std::array<std::optional<std::uint32_t>, 4>{std::nullopt, 91, std::nullopt, std::nullopt}));
    EXPECT_EQ(names.page_faults, (std::array<std::optional<std::uint32_t>, 4>{92, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(names.total_alloc_pages, 90u);
}

TEST(gpu_software_counter_names, turns_the_driver_tracepoints_into_values_and_activities)
{
    struct step_t {
        format_t format;
        std::function<void(record_t&)> fill;
    };
    struct case_t {
        std::string what;
        std::vector<step_t> steps;
        events_t events;
    };
    // Here value is a bit mask of what is powered, and event_id says of which domain. These values
    // are reported on the core passed to process, 3, whereas the other tracepoints report on their
    // gpu_id.
    const auto pm = [](std::uint64_t event_id, std::uint64_t value) {
        return step_t{pm_status(), [=](record_t& r) { r.set("event_id", event_id).set("value", value).set("gpu_id", 1); }};
    };
    // The third byte of event_id from the bottom picks the job type: 0, 1 and 2 lead to keys 80,
    // 81 and 82, and 3 gives no event. The task comes from pid, or from tgid when pid is 0, as
    // with 55.
    const auto slot = [](std::uint64_t event_id, std::uint64_t tgid, std::uint64_t pid) {
        return step_t{job_slots(), [=](record_t& r) {
                          r.set("event_id", event_id).set("tgid", tgid).set("pid", pid).set("gpu_id", 1);
                      }};
    };
    // The signed value is cast because the record setter takes unsigned numbers.
    const auto as = [](const std::string& name, std::uint64_t space, std::int64_t value) {
        return step_t{address_space(name), [=](record_t& r) {
                          r.set("event_id", space).set("value", static_cast<std::uint64_t>(value)).set("gpu_id", 2);
                      }};
    };
    const auto pages = [](std::uint64_t total) {
        return step_t{total_pages(), [=](record_t& r) { r.set("event_id", total).set("gpu_id", 1); }};
    };
    // Changed bits alone make events: 0x5 switches cores 0 and 2 to 100, then 0x4 clears bit 0, so
    // key 60 drops to 0 and key 62 stays silent. In the L2 case 0x12 has bits 1 and 4 set, but
    // just bit 4 has a counter. Address spaces 0 and 5 give nothing, the first being unconfigured
    // and the second beyond the four places. Page totals lag by one record: 10 then 25 are
    // reported as 0 then 10.
    const std::vector<case_t> cases = {
        {"shader cores switch on, then one off", {pm(0x100, 0x5), pm(0x100, 0x4)},
         {"@0 counter 2:60 core 3 task - value 100", "@0 counter 2:62 core 3 task - value 100",
          "@0 counter 2:60 core 3 task - value 0"}},
        {"L2 bits 1 and 4 change", {pm(0x120, 0x12)}, {"@0 counter 2:71 core 3 task - value 100"}},
        {"another power domain", {pm(0x130, 0xff)}, {}},
        {"job slots by type", {slot(0x01000000, 50, 51), slot(0x02010000, 50, 51), slot(0x04020000, 55, 0), slot(0x01030000, 50, 51)},
         {"@0 activity 2:80 core 1 task 51 slot 1 activity 0", "@0 activity 2:81 core 1 task 51 slot 0 activity 0",
          "@0 activity 2:82 core 1 task 55 slot 1 activity 0"}},
        {"address spaces", {as("vosk_mmu_as_in_use", 1, 0), as("vosk_mmu_as_released", 1, 0), as("vosk_mmu_as_in_use", 0, 0),
                            as("vosk_mmu_as_in_use", 5, 0)},
         {"@0 counter 2:91 core 2 task - value 100", "@0 counter 2:91 core 2 task - value 0"}},
        {"page faults", {as("vosk_page_fault_insert_pages", 0, 33), as("vosk_page_fault_insert_pages", 1, 7)},
         {"@0 counter 2:92 core 2 task - value 33"}},
        {"allocated pages report the previous total", {pages(10), pages(25)},
         {"@0 counter 2:90 core 1 task - value 0", "@0 counter 2:90 core 1 task - value 10"}},
    };
    for (const case_t& c : cases) {
        // A new processor for each case, since it remembers masks and page totals between records;
        // a shared one would carry them into the next case.
        tracepoint_processor_fixture_t f(gpu_counters);
        for (const step_t& s : c.steps) {
            record_t record(s.format, 0);
            s.fill(record);
            // The result is the default one for every record, including those that give no event,
            // so the outcome has to be read from the events.
            EXPECT_EQ(f.process(0, 3, std::nullopt, s.format, record.bytes()), tracepoint_result_t{}) << c.what;
        }
        EXPECT_EQ(f.events(), c.events) << c.what;
    }

    // Without configured counters the driver's tracepoints give nothing.
    tracepoint_processor_fixture_t none;
    record_t record(pm_status(), 0);
    // With counters configured, this record would switch shader core 0 to 100.
    none.process(0, 3, std::nullopt, pm_status(), record.set("event_id", 0x100).set("value", 1).bytes());
    EXPECT_TRUE(none.events().empty());
}

TEST(gpu_software_counter_names, a_required_driver_field_missing_is_an_assertion_failure)
{
    // Builds a format with just the named fields, so whichever required one is left out is known
    // from the case.
    const auto only = [](const std::string& name, const std::vector<std::string>& fields) {
        format_t f(name, 2010);
        for (const auto& field : fields) {
            f.field("u32", field, 4, false);
        }
        return f;
    };
    struct case_t {
        format_t format;
        std::uint64_t event_id;
        std::string assertion;
    };
    // The power status handler looks at event_id before value, so its value cases need the id of a
    // domain it handles, 0x100 for shader cores and 0x120 for L2; each is tried by itself.
    const std::vector<case_t> cases = {
        {only("vosk_job_slots_event", {"tgid", "pid"}), 0, "event_id_field"},
        {only("vosk_job_slots_event", {"event_id", "pid"}), 0, "tgid_field"},
        {only("vosk_job_slots_event", {"event_id", "tgid"}), 0, "pid_field"},
        {only("vosk_mmu_as_in_use", {"gpu_id"}), 0, "event_id_field"},
        {only("vosk_mmu_as_released", {"gpu_id"}), 0, "event_id_field"},
        {only("vosk_page_fault_insert_pages", {"event_id"}), 0, "value_field"},
        {only("vosk_pm_status", {"gpu_id"}), 0, "event_id_field"},
        {only("vosk_pm_status", {"event_id"}), 0x100, "value_field"},
        {only("vosk_pm_status", {"event_id"}), 0x120, "value_field"},
        {only("vosk_total_alloc_pages_change", {"gpu_id"}), 0, "event_id_field"},
    };
    for (const case_t& c : cases) {
        tracepoint_processor_fixture_t f(gpu_counters);
        record_t record(c.format, 0);
        // Zero means leave the record as built. Several formats here have no event_id field, so it
        // must not be set for every case.
        if (c.event_id != 0) {
            record.set("event_id", c.event_id);
        }
        // The failure is expected while the record is processed, and its text has to name the
        // absent field.
        EXPECT_EQ(test::assertion_text([&] { f.process(0, 0, std::nullopt, c.format, record.bytes()); }), c.assertion)
            << c.format.name();
    }
}

}
}
