/*
 * Feeds hand-built byte streams of a preamble, a directory of message declarations and messages
 * into a streaming decoder, and checks what reaches the visitor and which error ends the decoding.
 * A stream writer builds the bytes, decode() runs them through a fresh processor, and
 * decode_every_way() repeats that with different slice sizes, so a result may not depend on where
 * the input is cut. Tests that look at the decoded directory, or at memory use, drive a processor
 * of their own, because decode() returns just the visitor's lines and the error text.
 */
#include "data-source/wunex/swtrace_processor.hpp"

#include "core/assertion_failure.hpp"
#include "test_support/largest_allocation.hpp"
#include "recording_message_visitor.hpp"
#include "test_support/capture/gpu_driver_messages.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::ds::wunex {
namespace {

using swtproto::arg_kind_t;
using test::swtrace_entry_t;
using test::swtrace_stream_writer_t;
using test::swtrace_text_t;

// The outcome of one run. A failed run keeps the lines recorded before the failure, so a test can
// require both the messages delivered first and the error that followed.
struct decoded_t {
    std::vector<std::string> lines;
    // Stays empty when no consume() call threw.
    std::string error;

    bool operator==(const decoded_t&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and prints both sides of a failed
// comparison with it.
std::ostream& operator<<(std::ostream& out, const decoded_t& d)
{
    for (const std::string& line : d.lines) {
        out << line << '\n';
    }
    return out << "error: " << d.error;
}

/// Decodes the stream in slices of the given size (0: in one).
decoded_t decode(const std::string& bytes, std::uint32_t mapping_version, std::size_t slice = 0)
{
    const vosk_message_mapper_factory_t factory;
    swtrace_processor_t processor(mapping_version, factory);
    testing::recording_message_visitor_t visitor;
    decoded_t result;
    // The first exception ends the feeding, so slices after the failing one are not passed on. The
    // end of the stream is not signalled either: a truncated message shows up as a missing line,
    // not as an error.
    try {
        // The minimum of 1 keeps the step non-zero for an empty stream, for which the loop then
        // does not run at all.
        const std::size_t step = slice == 0 ? std::max<std::size_t>(bytes.size(), 1) : slice;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            // The last slice may be short: 10 bytes in slices of 7 arrive as 7 and then 3.
            const std::size_t n = std::min(step, bytes.size() - at);
            processor.consume(reinterpret_cast<const std::byte*>(bytes.data() + at), n, visitor);
        }
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    // Placed after the try block so that lines recorded before an exception are returned too.
    result.lines = std::move(visitor.lines);
    return result;
}

/// Decodes whole, byte by byte and in slices of odd sizes, which must agree.
decoded_t decode_every_way(const std::string& bytes, std::uint32_t mapping_version = 2)
{
    const decoded_t whole = decode(bytes, mapping_version);
    for (const std::size_t slice : {1, 3, 7}) {
        // EXPECT rather than ASSERT, so that one failing slice size does not hide the results of
        // the others.
        EXPECT_EQ(decode(bytes, mapping_version, slice), whole) << "in slices of " << slice;
    }
    return whole;
}

/// A declaration with its display name.
swtrace_entry_t entry(std::uint32_t id, swtrace_text_t name, swtrace_text_t types, swtrace_text_t names)
{
    return swtrace_entry_t{id, std::move(name), std::move(types), std::move(names), "ui"};
}

// The ending shared by the codec errors. Failed internal checks are expected as the bare text of
// their condition, so expectations such as "!args.empty()" leave it off.
const std::string wunex_error = ": Invalid data was received for Vosk WUNEX protocol";

TEST(swtrace_processor, a_version_3_stream_has_4_byte_thread_ids)
{
    // The preamble fields are version, pointer size and thread id size. The 0 in the last one is
    // accepted here, whereas a version 4 preamble with a bad thread id size is refused.
    swtrace_stream_writer_t writer({3, 8, 0});
    writer.directory(test::gpu_message_directory({"DWELK_TL_NEW_QUEUE", "DWELK_TL_ENUM"}))
        .message("DWELK_TL_NEW_QUEUE", {{"timestamp", 1000}, {"thread_id", 0xFFFFFFFFu}, {"queue", 0x1122334455667788}})
        .message("DWELK_TL_ENUM", {{"enum_name", "clFinish"}, {"enum_value", 7}});
    const decoded_t decoded = decode_every_way(writer.bytes(), 0);
    // 0xFFFFFFFF has to come out as 4294967295: a sign-extended thread id would print differently.
    // 0x1122334455667788 is 1234605616436508552, which shows that the queue keeps its 8 bytes.
    EXPECT_EQ(decoded, (decoded_t{{"DWELK_TL_NEW_QUEUE 1000 4294967295 1234605616436508552",
                                   "DWELK_TL_ENUM \"clFinish\" 7"},
                                  ""}));

    // decode() has destroyed its processor by now, so a second one is fed the same bytes to
    // inspect its directory.
    const vosk_message_mapper_factory_t factory;
    swtrace_processor_t processor(0, factory);
    testing::recording_message_visitor_t visitor;
    processor.consume(reinterpret_cast<const std::byte*>(writer.bytes().data()), writer.bytes().size(), visitor);
    // ASSERT, because the indexing below would run past the end if the counts were wrong.
    ASSERT_EQ(processor.entries().size(), 2u);
    ASSERT_EQ(processor.entries()[0].args.size(), 3u);
    EXPECT_EQ(processor.entries()[0].args[1], (swtproto::argument_t{arg_kind_t::u32, "thread_id"}));
    EXPECT_EQ(processor.entries()[0].args[2], (swtproto::argument_t{arg_kind_t::u64, "queue"}));
}

TEST(swtrace_processor, version_4_reads_the_thread_id_size_and_every_argument_kind)
{
    for (const std::uint8_t thread_id_size : {4, 8}) {
        swtrace_stream_writer_t writer({4, 4, thread_id_size});
        // Nine type letters but seven names: '@' and 't' stand for the timestamp and the thread id
        // and take no name from the list. OTHER yields no line, yet its arguments must be consumed
        // exactly, or the next message would be read from the wrong position.
        writer.directory({entry(0, "OTHER", "IiLlFs@tp", "u32,i32,u64,i64,f64,text,ptr"),
                          entry(1, "DWELK_TL_DEL_EVENT", "@tp", "event")});
        writer.message("OTHER", {{"u32", 1}, {"i32", -2}, {"u64", 3}, {"i64", -4}, {"f64", 0.5}, {"text", "t"},
                                 {"timestamp", 5}, {"thread_id", 6}, {"ptr", 7}})
            .message("DWELK_TL_DEL_EVENT", {{"timestamp", 8}, {"thread_id", 0x0102030405060708}, {"event", 0xAABBCCDD}});
        // With 4-byte ids just the low half of 0x0102030405060708 is on the wire: 0x05060708 is
        // 84281096. With 8 bytes the whole value is 72623859790382856.
        const std::string tid = thread_id_size == 4 ? "84281096" : "72623859790382856";
        EXPECT_EQ(decode_every_way(writer.bytes()), (decoded_t{{"DWELK_TL_DEL_EVENT 8 " + tid + " 2864434397"}, ""}));

        const vosk_message_mapper_factory_t factory;
        swtrace_processor_t processor(2, factory);
        testing::recording_message_visitor_t visitor;
        processor.consume(reinterpret_cast<const std::byte*>(writer.bytes().data()), writer.bytes().size(), visitor);
        ASSERT_EQ(processor.entries().size(), 2u);
        std::vector<arg_kind_t> kinds;
        for (const auto& arg : processor.entries()[0].args) {
            kinds.push_back(arg.kind);
        }
        const arg_kind_t tid_kind = thread_id_size == 4 ? arg_kind_t::u32 : arg_kind_t::u64;
        // The final 'p' is expected as u32 because this preamble gives a pointer size of 4; the
        // timestamp is u64 for both thread id sizes.
        EXPECT_EQ(kinds, (std::vector<arg_kind_t>{arg_kind_t::u32, arg_kind_t::i32, arg_kind_t::u64, arg_kind_t::i64,
                                                  arg_kind_t::f64, arg_kind_t::string, arg_kind_t::u64, tid_kind,
                                                  arg_kind_t::u32}));
    }
}

TEST(swtrace_processor, a_preamble_out_of_range_is_a_codec_error)
{
    struct case_t {
        test::swtrace_preamble_t preamble;
        std::string error;
    };
    // Each row breaks a single field, so the message tells which check refused it. Versions 2 and
    // 5 lie just outside the accepted 3 and 4.
    const std::vector<case_t> cases = {
        {{5, 8, 8}, "Invalid version received"},
        {{2, 8, 8}, "Invalid version received"},
        {{0, 8, 8}, "Invalid version received"},
        {{3, 6, 4}, "Invalid pointer size received"},
        {{4, 0, 8}, "Invalid pointer size received"},
        {{4, 8, 6}, "Invalid thread id size received"},
        {{4, 4, 16}, "Invalid thread id size received"},
    };
    for (const case_t& c : cases) {
        swtrace_stream_writer_t writer(c.preamble);
        writer.directory({});
        EXPECT_EQ(decode_every_way(writer.bytes()), (decoded_t{{}, c.error + wunex_error}));
    }
}

TEST(swtrace_processor, message_ids_outside_the_directory_are_codec_errors)
{
    swtrace_stream_writer_t empty;
    empty.directory({});
    EXPECT_EQ(decode_every_way(empty.bytes()), (decoded_t{{}, ""}));
    // Extends the stream that has just decoded without error. With no declarations even id 0 is
    // out of range.
    empty.u32(0);
    EXPECT_EQ(decode_every_way(empty.bytes()), (decoded_t{{}, "Invalid message id received" + wunex_error}));

    swtrace_stream_writer_t one;
    // One declaration makes 0 the sole valid id, so 1 is the first one past the end. The message
    // before it must still be delivered.
    one.directory(test::gpu_message_directory({"DWELK_TL_DEL_EVENT"}))
        .message("DWELK_TL_DEL_EVENT", {{"timestamp", 1}, {"thread_id", 2}, {"event", 3}})
        .u32(1);
    EXPECT_EQ(decode_every_way(one.bytes()),
              (decoded_t{{"DWELK_TL_DEL_EVENT 1 2 3"}, "Invalid message id received" + wunex_error}));

    // A declaration without arguments cannot carry a message.
    swtrace_stream_writer_t bare;
    bare.directory({swtrace_entry_t{0, "", "", "", ""}}).u32(0);
    EXPECT_EQ(decode_every_way(bare.bytes()), (decoded_t{{}, "!args.empty()"}));
}

TEST(swtrace_processor, directory_names_and_texts_follow_their_wire_rules)
{
    // Blanks around names, a trailing comma, texts with and without their final 0.
    swtrace_stream_writer_t writer;
    writer.directory({entry(0, "KVORN_TL_NEW_CTX", "@pl", "  ctx ,\tctx_nr,"),
                      entry(1, swtrace_text_t::unterminated("DWELK_TL_ATTRIB_KERNEL_NAME"), "@tps", "kernel, name")});
    writer
        .message("KVORN_TL_NEW_CTX", {{"timestamp", 1}, {"ctx", 2}, {"ctx_nr", -1}})
        .message("DWELK_TL_ATTRIB_KERNEL_NAME", {{"timestamp", 3}, {"thread_id", 4}, {"kernel", 5}, {"name", "kern"}})
        .message("DWELK_TL_ATTRIB_KERNEL_NAME",
                 {{"timestamp", 6}, {"thread_id", 7}, {"kernel", 8}, {"name", swtrace_text_t::unterminated("raw")}})
        .message("DWELK_TL_ATTRIB_KERNEL_NAME",
                 {{"timestamp", 9}, {"thread_id", 10}, {"kernel", 11}, {"name", std::string("two\0", 4)}})
        .message("DWELK_TL_ATTRIB_KERNEL_NAME",
                 {{"timestamp", 12}, {"thread_id", 13}, {"kernel", 14}, {"name", swtrace_text_t::with_length(0, "")}});
    // The ctx_nr of -1 is a signed 64-bit argument recorded as unsigned, hence
    // 18446744073709551615. The 0 inside "two\0" belongs to the text and must survive, so the
    // expected line is built with its explicit length of 42; a plain literal would stop at that 0.
    EXPECT_EQ(decode_every_way(writer.bytes()), (decoded_t{{"KVORN_TL_NEW_CTX 1 2 18446744073709551615",
                                                             "DWELK_TL_ATTRIB_KERNEL_NAME 3 4 5 \"kern\"",
                                                             "DWELK_TL_ATTRIB_KERNEL_NAME 6 7 8 \"raw\"",
                                                             std::string("DWELK_TL_ATTRIB_KERNEL_NAME 9 10 11 \"two\0\"", 42),
                                                             "DWELK_TL_ATTRIB_KERNEL_NAME 12 13 14 \"\""},
                                                            ""}));
}

TEST(swtrace_processor, malformed_declarations_fail_when_they_complete)
{
    struct case_t {
        swtrace_entry_t entry;
        std::string error;
    };
    // These streams end with their directory, so the error has to come from completing the
    // declaration and not from reading a message. In the fourth row the directory has one entry,
    // and id 1 fails the check 1 < 1.
    const std::vector<case_t> cases = {
        {entry(0, "A", "I", "one,two"), "Too many names received" + wunex_error},
        {entry(0, "A", "II", "one"), "An empty name string was received" + wunex_error},
        {entry(0, "A", "IX", "one,two"), "An unexpected type was received" + wunex_error},
        {entry(1, "A", "I", "one"), "e.id < entries.size()"},
        {entry(0, "KVORN_TL_NEW_ATOM", "pI", "atom,atom_nr"),
         "could not find named argument 'timestamp' in message 'KVORN_TL_NEW_ATOM'" + wunex_error},
    };
    for (const case_t& c : cases) {
        swtrace_stream_writer_t writer;
        writer.directory({c.entry});
        EXPECT_EQ(decode_every_way(writer.bytes()), (decoded_t{{}, c.error}));
    }
    // The same known message without a time is no error where it is not mapped.
    swtrace_stream_writer_t plain;
    // Relies on the declaration without a timestamp being the last row; a row added after it would
    // change what is tested here.
    plain.directory({cases.back().entry});
    EXPECT_EQ(decode_every_way(plain.bytes(), 0), (decoded_t{{}, ""}));

    swtrace_stream_writer_t repeated;
    // The count of 2 keeps id 0 in range, so the second declaration reaches the check that its
    // slot is still empty instead of the range check.
    repeated.directory_count(2).entry(entry(0, "A", "I", "one")).entry(entry(0, "B", "I", "one"));
    EXPECT_EQ(decode_every_way(repeated.bytes()), (decoded_t{{}, "entries[e.id] == directory_entry_t {}"}));

    // A real declaration repeated as an all-empty one (no name, types or names) is a repeat too,
    // rather than the empty one taking the real one's place.
    swtrace_stream_writer_t emptied;
    emptied.directory_count(2).entry(entry(0, "A", "I", "one")).entry(swtrace_entry_t{0, "", "", "", ""});
    EXPECT_EQ(decode_every_way(emptied.bytes()), (decoded_t{{}, "entries[e.id] == directory_entry_t {}"}));
}

TEST(swtrace_processor, unmapped_messages_are_read_through_and_the_mapping_version_gates)
{
    swtrace_stream_writer_t writer;
    writer.directory(test::gpu_message_directory({"KVORN_TL_NEW_ATOM", "DWELK_TL_NRET_ATOM_CTX", "DWELK_TL_RET_ATOM_CTX"}));
    // The second round proves that the reader is back on a message boundary after skipping
    // unmapped messages.
    for (int i = 0; i < 2; ++i) {
        writer.message("KVORN_TL_NEW_ATOM", {{"timestamp", 1}, {"atom", 2}, {"atom_nr", 3}})
            .message("DWELK_TL_RET_ATOM_CTX", {{"timestamp", 4}, {"atom", 5}, {"ctx", 6}})
            .message("DWELK_TL_NRET_ATOM_CTX", {{"timestamp", 7}, {"atom", 8}, {"ctx", 9}});
    }
    EXPECT_EQ(decode_every_way(writer.bytes(), 0),
              (decoded_t{{"DWELK_TL_NRET_ATOM_CTX 7 8 9", "DWELK_TL_NRET_ATOM_CTX 7 8 9"}, ""}));
    // With mapping version 2 all three kinds are mapped: 2 rounds of 3 messages give 6 lines.
    EXPECT_EQ(decode_every_way(writer.bytes(), 2).lines.size(), 6u);
}

TEST(swtrace_processor, hostile_counts_and_lengths_allocate_only_what_arrives)
{
    // Each stream ends a few bytes after its hostile number, as a cut-off stream would.
    swtrace_stream_writer_t count;
    count.directory_count(0xFFFFFFFFu).u32(0).raw("ab");

    swtrace_stream_writer_t name;
    // The literal is split because a hex escape takes in as many hex digits as follow, and
    // "abcdef" would become part of the last \xFF. The length 10 is 4 length bytes plus 6 of text.
    name.directory_count(1).u32(0).raw(std::string("\xFF\xFF\xFF\xFF" "abcdef", 10));

    swtrace_stream_writer_t argument;
    // Id 0 and three 8-byte values for timestamp, thread id and kernel lead up to the name, whose
    // length claims 4294967295 bytes while 4 arrive.
    argument.directory(test::gpu_message_directory({"DWELK_TL_ATTRIB_KERNEL_NAME"}))
        .u32(0)
        .raw(std::string(8 + 8 + 8, '\x01'))
        .raw(std::string("\xFF\xFF\xFF\xFF" "kern", 8));

    for (const std::string& bytes : {count.bytes(), name.bytes(), argument.bytes()}) {
        for (const std::size_t slice : {std::size_t{0}, std::size_t{1}}) {
            const vosk_message_mapper_factory_t factory;
            swtrace_processor_t processor(2, factory);
            testing::recording_message_visitor_t visitor;
            const corvane::test::largest_allocation_t largest;
            const std::size_t step = slice == 0 ? bytes.size() : slice;
            for (std::size_t at = 0; at < bytes.size(); at += step) {
                // Running out of input is no error: the processor has to wait for more bytes,
                // whether the stream came whole or byte by byte.
                EXPECT_NO_THROW(processor.consume(reinterpret_cast<const std::byte*>(bytes.data() + at),
                                                  std::min(step, bytes.size() - at), visitor));
            }
            // The bound is far below the roughly four billion entries or bytes announced, so
            // reserving by the announced number would fail here.
            EXPECT_LT(largest.bytes(), 4096u);
            // An incomplete directory or message must not reach the visitor.
            EXPECT_TRUE(visitor.lines.empty());
        }
    }
}

}
}
