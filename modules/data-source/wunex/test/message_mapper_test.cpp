/*
 * Checks the factory that turns a directory entry into a mapper, and the mappers that turn a
 * decoded message into a visitor call. The mapping tests create a mapper by message name and
 * version, map a message, and compare the line the recording visitor wrote. Entry and message must
 * list arguments in the same order, because a mapper looks up positions by name at creation and
 * later reads values by position. A missing argument therefore shows up in create, an unsuitable
 * value in map.
 */
#include "data-source/wunex/message_mapper.hpp"

#include "core/codec_error.hpp"
#include "recording_message_visitor.hpp"
#include "test_support/assertion_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::ds::wunex {
namespace {

using swtproto::arg_kind_t;
using swtproto::directory_entry_t;
using swtproto::message_t;
using swtproto::value_t;

/// Every argument any known message reads, declared in an order unlike any operation's, each
/// with its own value, so that a line of the recording shows which value went where.
struct declared_t {
    arg_kind_t kind;
    const char* name;
    value_t value;
};

const std::vector<declared_t>& every_argument()
{
    // The numbers rise from the end of the list: timestamp is 1 at position 21, lpu_nr is 18 at
    // position 1. A mapper that took values in declared order would not produce the lines in
    // known_messages.
    static const std::vector<declared_t> args = {
        {arg_kind_t::string, "attrib_match_list", std::string("ml")},
        {arg_kind_t::u64, "lpu_nr", std::uint64_t{18}},
        {arg_kind_t::u64, "lpu", std::uint64_t{17}},
        {arg_kind_t::u64, "lpu_fn", std::uint64_t{16}},
        {arg_kind_t::u64, "enum_value", std::uint64_t{15}},
        {arg_kind_t::string, "enum_name", std::string("en")},
        {arg_kind_t::u64, "event", std::uint64_t{14}},
        {arg_kind_t::u64, "atom_nr", std::uint64_t{13}},
        {arg_kind_t::u64, "atom", std::uint64_t{12}},
        {arg_kind_t::u64, "ctx_nr", std::uint64_t{11}},
        {arg_kind_t::u64, "ctx", std::uint64_t{10}},
        {arg_kind_t::string, "device_name", std::string("dev")},
        {arg_kind_t::u64, "queue", std::uint64_t{9}},
        {arg_kind_t::string, "name", std::string("n")},
        {arg_kind_t::u64, "kernel", std::uint64_t{8}},
        {arg_kind_t::u64, "timestamp_end", std::uint64_t{7}},
        {arg_kind_t::u64, "timestamp_start", std::uint64_t{6}},
        {arg_kind_t::u64, "closure", std::uint64_t{5}},
        {arg_kind_t::u64, "api_name", std::uint64_t{4}},
        {arg_kind_t::u64, "command", std::uint64_t{3}},
        {arg_kind_t::u32, "thread_id", std::uint32_t{2}},
        {arg_kind_t::u64, "timestamp", std::uint64_t{1}},
    };
    return args;
}

// Each entry gets all 22 arguments, so a mapper has to pick its own by name and ignore the rest.
directory_entry_t declare_everything(const std::string& name)
{
    directory_entry_t entry{7, name, "ui", {}};
    for (const declared_t& arg : every_argument()) {
        entry.args.push_back({arg.kind, arg.name});
    }
    return entry;
}

// Walks the same list as declare_everything, so that a position means the same argument in the
// entry and in the message.
message_t everything()
{
    message_t message{7, {}};
    for (const declared_t& arg : every_argument()) {
        message.values.push_back(arg.value);
    }
    return message;
}

/// What each known message delivers from every_argument(), and whether it waits for version 2.
struct known_t {
    const char* name;
    bool gated;
    // The message name, then the values in the order the visitor receives them, with strings in
    // quotes.
    const char* line;
};

// Of the 42 rows 15 are gated. The gate belongs to the whole name: DWELK_TL_RET_ATOM_CTX waits for
// version 2, DWELK_TL_NRET_ATOM_CTX does not. The order of values also differs between similar
// names: DWELK_TL_RET_CLOSURE_ATOM delivers closure 5 before atom 12, DWELK_TL_NRET_CLOSURE_ATOM
// atom 12 before closure 5.
const std::vector<known_t> known_messages = {
    {"DWELK_TL_ATTRIB_COMMAND_API_NAME", false, "DWELK_TL_ATTRIB_COMMAND_API_NAME 1 2 3 4"},
    {"DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS", false, "DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS 1 2 5 6 7"},
    {"DWELK_TL_ATTRIB_KERNEL_NAME", false, "DWELK_TL_ATTRIB_KERNEL_NAME 1 2 8 \"n\""},
    {"DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", false, "DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME 1 2 9 \"dev\""},
    {"DWELK_TL_ATTRIB_THREAD_API_NAME", false, "DWELK_TL_ATTRIB_THREAD_API_NAME 1 2 4"},
    {"DWELK_TL_BLOCK_QUEUE", false, "DWELK_TL_BLOCK_QUEUE 1 2 9"},
    {"DWELK_TL_ATTRIB_CTX_CTX_NR", true, "DWELK_TL_ATTRIB_CTX_CTX_NR 1 10 11"},
    {"DWELK_TL_DEL_ATOM", true, "DWELK_TL_DEL_ATOM 1 12"},
    {"DWELK_TL_DEL_CTX", true, "DWELK_TL_DEL_CTX 1 10"},
    {"DWELK_TL_NEW_ATOM", true, "DWELK_TL_NEW_ATOM 1 12 13"},
    {"DWELK_TL_RET_ATOM_CTX", true, "DWELK_TL_RET_ATOM_CTX 1 12 10"},
    {"DWELK_TL_NRET_ATOM_CTX", false, "DWELK_TL_NRET_ATOM_CTX 1 12 10"},
    {"DWELK_TL_DEL_CLOSURE", false, "DWELK_TL_DEL_CLOSURE 1 2 5"},
    {"DWELK_TL_DEL_COMMAND", false, "DWELK_TL_DEL_COMMAND 1 2 3"},
    {"DWELK_TL_DEL_EVENT", false, "DWELK_TL_DEL_EVENT 1 2 14"},
    {"DWELK_TL_DEP_COMMAND_EVENT", false, "DWELK_TL_DEP_COMMAND_EVENT 1 2 3 14"},
    {"DWELK_TL_DEP_EVENT_COMMAND", false, "DWELK_TL_DEP_EVENT_COMMAND 1 2 14 3"},
    {"DWELK_TL_DEP_THREAD_QUEUE", false, "DWELK_TL_DEP_THREAD_QUEUE 1 2 9"},
    {"DWELK_TL_ENUM", false, "DWELK_TL_ENUM \"en\" 15"},
    {"KVORN_TL_DEL_ATOM", true, "KVORN_TL_DEL_ATOM 1 12"},
    {"KVORN_TL_DEL_CTX", true, "KVORN_TL_DEL_CTX 1 10"},
    {"KVORN_TL_NEW_ATOM", true, "KVORN_TL_NEW_ATOM 1 12 13"},
    {"KVORN_TL_NEW_CTX", true, "KVORN_TL_NEW_CTX 1 10 11"},
    {"KVORN_TL_NEW_LPU", true, "KVORN_TL_NEW_LPU 1 16 17 18"},
    {"KVORN_TL_RET_ATOM_CTX", true, "KVORN_TL_RET_ATOM_CTX 1 12 10"},
    {"KVORN_TL_RET_ATOM_LPU", true, "KVORN_TL_RET_ATOM_LPU 1 12 17 \"ml\""},
    {"KVORN_TL_NRET_ATOM_CTX", true, "KVORN_TL_NRET_ATOM_CTX 1 12 10"},
    {"KVORN_TL_NRET_ATOM_LPU", true, "KVORN_TL_NRET_ATOM_LPU 1 12 17"},
    {"DWELK_TL_NEW_CLOSURE", false, "DWELK_TL_NEW_CLOSURE 1 2 5"},
    {"DWELK_TL_NEW_COMMAND", false, "DWELK_TL_NEW_COMMAND 1 2 3"},
    {"DWELK_TL_NEW_CTX", true, "DWELK_TL_NEW_CTX 1 2 10"},
    {"DWELK_TL_NEW_QUEUE", false, "DWELK_TL_NEW_QUEUE 1 2 9"},
    {"DWELK_TL_NRET_CLOSURE_ATOM", false, "DWELK_TL_NRET_CLOSURE_ATOM 1 2 12 5"},
    {"DWELK_TL_NRET_CLOSURE_LPU", false, "DWELK_TL_NRET_CLOSURE_LPU 1 2 5 17"},
    {"DWELK_TL_RET_CLOSURE_ATOM", false, "DWELK_TL_RET_CLOSURE_ATOM 1 2 5 12"},
    {"DWELK_TL_RET_CLOSURE_COMMAND", false, "DWELK_TL_RET_CLOSURE_COMMAND 1 2 5 3"},
    {"DWELK_TL_RET_CLOSURE_KERNEL", false, "DWELK_TL_RET_CLOSURE_KERNEL 1 2 5 8"},
    {"DWELK_TL_RET_CLOSURE_LPU", false, "DWELK_TL_RET_CLOSURE_LPU 1 2 5 17"},
    {"DWELK_TL_RET_COMMAND_CLOSURE", false, "DWELK_TL_RET_COMMAND_CLOSURE 1 2 3 5"},
    {"DWELK_TL_RET_COMMAND_QUEUE", false, "DWELK_TL_RET_COMMAND_QUEUE 1 2 3 9"},
    {"DWELK_TL_RET_EVENT_COMMAND", false, "DWELK_TL_RET_EVENT_COMMAND 1 2 14 3"},
    {"DWELK_TL_RET_QUEUE_CTX", false, "DWELK_TL_RET_QUEUE_CTX 1 2 9 10"},
};

// An action that does not throw yields "no error", which then fails the comparison with the
// expected text.
std::string error_text(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST(message_mapper, each_known_message_delivers_its_values_by_name_to_its_operation)
{
    const vosk_message_mapper_factory_t factory;
    for (const known_t& known : known_messages) {
        SCOPED_TRACE(known.name);
        // Version 2 is needed for the gated names to get a mapper too.
        const auto mapper = factory.create(declare_everything(known.name), 2);
        ASSERT_NE(mapper, nullptr);
        testing::recording_message_visitor_t visitor;
        // Built anew for each mapper, because map moves strings out of the message it is given.
        message_t message = everything();
        mapper->map(message, visitor);
        // Comparing the whole vector also catches a mapper that calls the visitor twice or not at
        // all.
        EXPECT_EQ(visitor.lines, std::vector<std::string>{known.line});
    }
}

TEST(message_mapper, job_slot_messages_are_mapped_from_version_2_on)
{
    const vosk_message_mapper_factory_t factory;
    // Pairs of version and expected number of mappers. Versions 0 and 1 leave out the gated names,
    // 42 - 15 = 27; version 3 shows that the gate is a lower bound and not a match on 2.
    const std::vector<std::pair<std::uint32_t, std::size_t>> mapped_at = {{0, 27}, {1, 27}, {2, 42}, {3, 42}};
    for (const auto& [version, expected] : mapped_at) {
        std::size_t mapped = 0;
        for (const known_t& known : known_messages) {
            const auto mapper = factory.create(declare_everything(known.name), version);
            EXPECT_EQ(mapper == nullptr, known.gated && version < 2) << known.name << " at version " << version;
            mapped += mapper != nullptr ? 1 : 0;
        }
        // The check per name relies on the gated flags in the table; the fixed total also notices
        // a flag that was changed together with the factory.
        EXPECT_EQ(mapped, expected) << "version " << version;
    }
    // A gated name is not looked into below version 2, so missing arguments do not matter there.
    EXPECT_EQ(factory.create(directory_entry_t{0, "KVORN_TL_NEW_ATOM", "", {}}, 0), nullptr);
}

TEST(message_mapper, names_match_whole_and_case_sensitively)
{
    const vosk_message_mapper_factory_t factory;
    // These differ from a known name by case, a suffix, a missing last letter or a leading blank,
    // and the last one is empty. An unknown name gives a null mapper and no exception, so a stream
    // may declare messages that are not mapped.
    for (const char* name : {"dwelk_tl_enum", "Dwelk_TL_ENUM", "DWELK_TL_ENUM_2", "DWELK_TL_ENU", " DWELK_TL_ENUM", ""}) {
        EXPECT_EQ(factory.create(declare_everything(name), 2), nullptr) << '"' << name << '"';
    }
}

TEST(message_mapper, a_missing_argument_is_reported_in_lookup_order)
{
    const vosk_message_mapper_factory_t factory;
    // All arguments are u64, even enum_name: create does not reject an unsuitable kind, so only
    // the names decide here.
    const auto create = [&](std::string name, std::vector<std::string> arg_names) {
        directory_entry_t entry{0, std::move(name), "", {}};
        for (std::string& arg : arg_names) {
            entry.args.push_back({arg_kind_t::u64, std::move(arg)});
        }
        return factory.create(entry, 2);
    };
    // lpu_fn and lpu_nr are present, so a lookup by prefix would find something for lpu; only the
    // exact name counts.
    EXPECT_EQ(error_text([&] { (void)create("KVORN_TL_NEW_LPU", {"lpu_fn", "lpu_nr", "timestamp"}); }),
              "could not find named argument 'lpu' in message 'KVORN_TL_NEW_LPU': "
              "Invalid data was received for Vosk WUNEX protocol");
    // Both timestamp and thread_id are missing; the timestamp is looked up first and is the one
    // reported.
    EXPECT_EQ(error_text([&] { (void)create("DWELK_TL_NEW_QUEUE", {"queue"}); }),
              "could not find named argument 'timestamp' in message 'DWELK_TL_NEW_QUEUE': "
              "Invalid data was received for Vosk WUNEX protocol");
    // One capital letter is enough for thread_id to count as missing.
    EXPECT_EQ(error_text([&] { (void)create("DWELK_TL_NEW_QUEUE", {"timestamp", "Thread_id", "queue"}); }),
              "could not find named argument 'thread_id' in message 'DWELK_TL_NEW_QUEUE': "
              "Invalid data was received for Vosk WUNEX protocol");
    // The enumeration carries no time.
    EXPECT_NE(create("DWELK_TL_ENUM", {"enum_value", "enum_name"}), nullptr);
    // Only the first argument of a name counts.
    directory_entry_t twice{0, "DWELK_TL_DEL_CTX", "", {{arg_kind_t::u64, "timestamp"}, {arg_kind_t::u64, "ctx"},
                                                        {arg_kind_t::u64, "ctx"}}};
    EXPECT_EQ(twice.find_argument("ctx"), 1u);
}

// An i32 of -1 has the bits 0xFFFFFFFF and must arrive as 4294967295. Sign extension would make it
// 18446744073709551615, which is right only for the i64 row.
TEST(message_mapper, numbers_of_every_integer_kind_widen_without_sign_extension)
{
    struct case_t {
        arg_kind_t kind;
        value_t value;
        std::string delivered;
    };
    const std::vector<case_t> cases = {
        {arg_kind_t::u8, std::uint8_t{0xFF}, "255"},
        {arg_kind_t::u32, std::uint32_t{0xFFFFFFFF}, "4294967295"},
        {arg_kind_t::i32, std::int32_t{-1}, "4294967295"},
        {arg_kind_t::u64, std::uint64_t{0x1234567890ABCDEF}, "1311768467294899695"},
        {arg_kind_t::i64, std::int64_t{-1}, "18446744073709551615"},
    };
    const vosk_message_mapper_factory_t factory;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.delivered);
        // The same kind in every position: the time, a 4-byte thread id and the field.
        const directory_entry_t entry{0, "DWELK_TL_DEL_EVENT", "", {{c.kind, "event"}, {c.kind, "thread_id"}, {c.kind, "timestamp"}}};
        // Version 0 is enough because DWELK_TL_DEL_EVENT is not gated.
        const auto mapper = factory.create(entry, 0);
        ASSERT_NE(mapper, nullptr);
        message_t message{0, {c.value, c.value, c.value}};
        testing::recording_message_visitor_t visitor;
        mapper->map(message, visitor);
        EXPECT_EQ(visitor.lines, std::vector<std::string>{"DWELK_TL_DEL_EVENT " + c.delivered + " " + c.delivered + " " +
                                                          c.delivered});
    }
}

// create accepts these declarations although a kind does not suit its argument; the mismatch
// surfaces in map, as a codec error.
TEST(message_mapper, values_that_cannot_feed_their_argument_fail_when_the_message_arrives)
{
    const vosk_message_mapper_factory_t factory;
    const directory_entry_t del_ctx{0, "DWELK_TL_DEL_CTX", "", {{arg_kind_t::u64, "timestamp"}, {arg_kind_t::f64, "ctx"}}};
    const directory_entry_t enumeration{0, "DWELK_TL_ENUM", "",
                                        {{arg_kind_t::u64, "enum_name"}, {arg_kind_t::u64, "enum_value"}}};
    struct case_t {
        // Held by reference, so the two entries above must outlive the table.
        const directory_entry_t& entry;
        std::vector<value_t> values;
    };
    // In turn: a floating-point and a string value for the number ctx, a string for timestamp, and
    // a number for the string enum_name. The 2.5 is refused, not cut to 2.
    const std::vector<case_t> cases = {
        {del_ctx, {std::uint64_t{1}, 2.5}},
        {del_ctx, {std::uint64_t{1}, std::string("ctx")}},
        {del_ctx, {std::string("1"), std::uint64_t{2}}},
        {enumeration, {std::uint64_t{1}, std::uint64_t{2}}},
    };
    for (const case_t& c : cases) {
        const auto mapper = factory.create(c.entry, 2);
        ASSERT_NE(mapper, nullptr);
        message_t message{0, c.values};
        testing::recording_message_visitor_t visitor;
        EXPECT_EQ(error_text([&] { mapper->map(message, visitor); }),
                  "could not extract swtrace field: Invalid data was received for Vosk WUNEX protocol");
        // The first two cases have a good timestamp before the bad ctx, so this also shows that
        // the visitor is not called until every value has been extracted.
        EXPECT_TRUE(visitor.lines.empty());
    }
}

TEST(message_mapper, strings_are_moved_out_of_the_message)
{
    const vosk_message_mapper_factory_t factory;
    const directory_entry_t entry{0, "DWELK_TL_ENUM", "", {{arg_kind_t::u32, "enum_value"}, {arg_kind_t::string, "enum_name"}}};
    const auto mapper = factory.create(entry, 0);
    ASSERT_NE(mapper, nullptr);
    // 100 characters exceed the small-string buffers of common libraries, so a move passes on the
    // heap block and leaves the source empty, while a copy would leave the text in place.
    const std::string long_name(100, 'x');
    message_t message{0, {std::uint32_t{3}, long_name}};
    testing::recording_message_visitor_t visitor;
    mapper->map(message, visitor);
    EXPECT_EQ(visitor.lines, std::vector<std::string>{"DWELK_TL_ENUM \"" + long_name + "\" 3"});
    EXPECT_EQ(std::get<std::string>(message.values[1]), "");
}

TEST(message_mapper, a_message_shorter_than_its_declaration_is_an_assertion)
{
    const vosk_message_mapper_factory_t factory;
    const directory_entry_t entry{0, "DWELK_TL_DEL_CTX", "", {{arg_kind_t::u64, "timestamp"}, {arg_kind_t::u64, "ctx"}}};
    const auto mapper = factory.create(entry, 2);
    ASSERT_NE(mapper, nullptr);
    // Only position 0 exists but ctx was declared at 1, so 1 < 1 fails. It is an assertion and not
    // a codec error, because swtrace_processor_t maps a message only after reading a value for
    // each declared argument.
    message_t message{0, {std::uint64_t{1}}};
    testing::recording_message_visitor_t visitor;
    EXPECT_EQ(test::assertion_text([&] { mapper->map(message, visitor); }), "index < message.values.size()");
}

}
}
