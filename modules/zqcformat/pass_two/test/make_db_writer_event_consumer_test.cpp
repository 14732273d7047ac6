/*
 * Builds the host machine's pass two on a scratch capture database and checks what stands before a
 * single event is pushed. The inputs own what the machine is built from, so a test fills in kernel
 * symbols or counters first and calls make() afterwards. It then looks at the idle thread's
 * mappings in memory, or destroys the machine, closes the root and reads the files back. The last
 * test needs no database and checks the choice of per-thread perf keys alone.
 */
#include "zqcformat/pass_two/make_db_writer_event_consumer.hpp"

#include "described_counters.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvane::zqcformat::db {
namespace {

// Member order matters: properties refers into capture, and root is created from the path of
// db_folder, so both sources come first. The machine from make() is built on these members and has
// to be gone before they are.
struct inputs_t {
    described_counters_t capture;
    const capture::detail::capture_xml_properties_t& properties = capture.properties;
    test::scratch_directory_t db_folder;
    std::unique_ptr<analysis::db::write::capture_db_root_t> root =
        analysis::db::write::create_capture_db_root(db_folder.path());
    ds::lnx::kallsyms_modules_tracker_t kernel_modules;
    analysis::db::write::executable_path_pool_t pool;
    std::unordered_set<executable_path_id_t> referenced;
    pass_two::unique_thread_id_allocator_t utids;

    explicit inputs_t(const std::string& counters = "") : capture(counters) {}

    std::unique_ptr<host_pass_two_machine_t> make()
    {
        return make_db_writer_event_consumer({*root, properties, kernel_modules, pool, referenced, utids});
    }
};

TEST(make_db_writer_event_consumer, maps_the_kernel_and_its_modules_into_the_idle_thread)
{
    inputs_t inputs;
    // The hex and decimal parts add up to a module start of 0xffff000000007710, as 10'000 is
    // 0x2710. The kernel range therefore runs past its own last symbol at 0x5000 up to that
    // address.
    inputs.kernel_modules.add("", 0xffff000000001000, 'T');
    inputs.kernel_modules.add("", 0xffff000000005000, 'T');
    inputs.kernel_modules.add("snd", 0xffff000000005000 + 10'000, 't');
    // One data symbol: a range of no length, not mapped.
    inputs.kernel_modules.add("lonely", 0xffff000000100000, 'd');
    auto machine = inputs.make();

    const auto& mappings = machine->tracker.idle_thread().mappings;
    // The kernel image: the built-in kernel path, file offsets equal to addresses, up to the module.
    const auto* kernel = mappings.find(0xffff000000001000 + 10);
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->record->id, executable_path_id_t::kernel);
    EXPECT_EQ(kernel->page_offset, 0xffff000000001000u);
    EXPECT_EQ(kernel->end(), 0xffff000000005000u + 10'000);
    // The module: its interned name from offset 0, the last text symbol's 16 KiB included.
    const auto* module = mappings.find(0xffff000000005000 + 10'000 + 16'383);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->record->id, executable_path_id_t::first_interned);
    EXPECT_EQ(module->page_offset, 0u);
    // The end is exclusive: offset 16'383 is the module's last mapped byte and 16'384 lies
    // outside.
    EXPECT_EQ(mappings.find(0xffff000000005000 + 10'000 + 16'384), nullptr);
    EXPECT_EQ(mappings.find(0xffff000000100000), nullptr);
    // Interning a module does not reference it.
    EXPECT_TRUE(inputs.referenced.empty());

    // The fixed streams exist, and nothing precedes them in index.db.
    machine.reset();
    inputs.root->close();
    const test::capture_db_reader_t reader(inputs.db_folder.path());
    EXPECT_TRUE(reader.idle().empty());
    const std::string index = test::contents_of(inputs.db_folder.path() / "index.db");
    ASSERT_GE(index.size(), 29u);
    // The length is given because the expected bytes contain zeros; built from the literal alone,
    // the string would end after its first byte.
    EXPECT_EQ(index.substr(24, 5), std::string("\x01\x00\x04\x00\x02", 5));
}

TEST(make_db_writer_event_consumer, a_counter_consumed_before_its_first_value_gets_its_stream_after_the_fixed_ones)
{
    inputs_t inputs("<counter key='8' counter='Cpu_cycles'/>");
    auto machine = inputs.make();
    machine.reset();
    inputs.root->close();
    const test::capture_db_reader_t reader(inputs.db_folder.path());
    const auto& root = reader.root();
    const std::uint64_t directory = root.find_child(analysis::db::db_root_type_key_t::capture_counters);
    // The counter's stream takes the number right after the directory, 15 after 14, though no
    // value was ever pushed.
    EXPECT_EQ(directory, 14u);
    EXPECT_EQ(root.find_child(directory, 8), 15u);
}

TEST(make_db_writer_event_consumer, counts_a_counter_per_thread_when_its_perf_event_samples_the_thread_without_plain_inherit)
{
    using flags_t = ds::perf::perf_attrib_flags_t;
    constexpr std::uint64_t tid = ds::perf::perf_sample_type_t::tid;
    constexpr std::uint64_t inherit_stat = 1ull << 11;
    ds::perf::perf_attr_table_t attributes;
    const auto add = [&](std::int32_t key, std::uint64_t sample_type, std::uint64_t flags) {
        ds::perf::perf_event_attr_t attribute;
        attribute.sample_type = sample_type;
        attribute.flag_bits = flags;
        attributes.attributes_by_key[key] = attribute;
    };
    // Keys 1, 3 and 5 qualify. Key 2 inherits without inherit_stat and key 4 does not sample the
    // tid. Key 5 shows that tid is tested as one bit among others and that inherit_stat without
    // inherit does no harm.
    add(1, tid, 0);
    add(2, tid, flags_t::inherit);
    add(3, tid, flags_t::inherit | inherit_stat);
    add(4, 0, 0);
    add(5, tid | ds::perf::perf_sample_type_t::time, inherit_stat);
    EXPECT_EQ(per_thread_perf_keys(attributes), (std::unordered_set<std::uint32_t>{1, 3, 5}));
}

}
}
