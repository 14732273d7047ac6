// The writers of the GPU channel's wire formats against bytes worked out by hand from the
// layouts, so that a slip in a writer cannot hide behind a decoder that makes the same slip.

#include "test_support/capture/gpu_driver_messages.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace corvane::test {
namespace {

/// Bytes from blank-separated hex pairs; a quoted run ('abc') stands for its letters.
std::string bytes_of(const std::string& text)
{
    // Tokens are split at blanks, so a quoted run cannot hold one; the blank in "ptr, n,label" is
    // therefore written as 20 between two runs.
    std::string result;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token.front() == '\'') {
            result += token.substr(1, token.size() - 2);
        } else {
            result.push_back(static_cast<char>(std::stoul(token, nullptr, 16)));
        }
    }
    return result;
}

TEST(swtrace_stream_writer, writes_preamble_directory_and_message_in_declared_wire_sizes)
{
    struct case_t {
        const char* what;
        swtrace_preamble_t preamble;
        std::string expected;
    };
    // "@" 8 bytes, "t" by the thread-id size, "p" by the pointer size, "i" 4 bytes of -1, "s" a
    // length counting the final 0.
    const std::string directory = "01 00 00 00  00 00 00 00  02 00 00 00 'X' 00  01 00 00 00 00"
                                  "  06 00 00 00 '@tpis' 00  0d 00 00 00 'ptr,' 20 'n,label' 00";
    // The entry's id, left at its default of 0, then the timestamp 0x0102030405060708 with its low
    // byte first.
    const std::string message_head = " 00 00 00 00  08 07 06 05 04 03 02 01";
    // The third preamble number is the thread-id size. Version 4 writes it as a byte, while
    // version 3 has no byte for it and uses 4 bytes although 8 is given here.
    const case_t cases[] = {
        {"version 4 with 8-byte sizes", {4, 8, 8},
         "04 08 08 " + directory + message_head + " 07 00 00 00 00 00 00 00  aa 00 00 00 00 00 00 00"
             + " ff ff ff ff  03 00 00 00 'ab' 00"},
        {"version 3 implies a 4-byte thread id", {3, 4, 8},
         "03 04 " + directory + message_head + " 07 00 00 00  aa 00 00 00  ff ff ff ff  03 00 00 00 'ab' 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        swtrace_stream_writer_t w(c.preamble);
        swtrace_entry_t entry;
        entry.name = "X";
        entry.type_letters = "@tpis";
        entry.argument_names = "ptr, n,label";
        w.directory({entry});
        // Values are found by name, not by position: they stand here in another order than the
        // type letters, and n is found although the argument list has a blank before it. The @ and
        // t letters take timestamp and thread_id, which the argument list does not name.
        w.message("X", {{"label", "ab"}, {"n", -1}, {"ptr", 0xaau}, {"thread_id", 7}, {"timestamp", 0x0102030405060708u}});
        EXPECT_EQ(w.bytes(), bytes_of(c.expected));
    }
}

TEST(swtrace_stream_writer, writes_malformed_texts_and_counts_as_asked)
{
    swtrace_stream_writer_t w({4, 8, 4});
    // Drops the preamble that is already in the buffer, so that the expected bytes begin with the
    // directory count.
    w.take();
    swtrace_entry_t entry;
    entry.id = 9;
    entry.name = swtrace_text_t::unterminated("N");
    entry.type_letters = "s";
    entry.argument_names = "v";
    // The count is written as given, with a single entry behind it. That entry's name has length 1
    // and no final 0, yet the message below is still matched by N and carries id 9.
    w.directory_count(0xffffffff).entry(entry);
    w.message("N", {{"v", swtrace_text_t::with_length(0xffffffff, "ab")}});
    EXPECT_EQ(w.take(), bytes_of("ff ff ff ff  09 00 00 00  01 00 00 00 'N'  01 00 00 00 00  02 00 00 00 's' 00"
                                 "  02 00 00 00 'v' 00  09 00 00 00  ff ff ff ff 'ab'"));
    EXPECT_TRUE(w.bytes().empty());
}

TEST(swtrace_stream_writer, refuses_messages_it_cannot_encode)
{
    swtrace_stream_writer_t w;
    w.directory(gpu_message_directory({"DWELK_TL_NEW_CTX", "DWELK_TL_ATTRIB_KERNEL_NAME"}));
    // Three refusals: a message that the directory does not hold, one given nothing but its
    // timestamp and thread id, and one whose name is the number 4 instead of a text.
    EXPECT_THROW(w.message("DWELK_TL_DEL_CTX", {}), std::invalid_argument);
    EXPECT_THROW(w.message("DWELK_TL_NEW_CTX", {{"timestamp", 1}, {"thread_id", 2}}), std::invalid_argument);
    EXPECT_THROW(w.message("DWELK_TL_ATTRIB_KERNEL_NAME", {{"timestamp", 1}, {"thread_id", 2}, {"kernel", 3}, {"name", 4}}),
                 std::invalid_argument);
}

TEST(gpu_driver_messages, name_only_arguments_the_channel_reads)
{
    ASSERT_EQ(gpu_message_names().size(), 42u);
    swtrace_stream_writer_t w;
    w.directory(gpu_message_directory(gpu_message_names()));
    // Every message must be writable from the names the channel reads: a misnamed argument in a
    // declaration would leave no value for it here.
    const std::vector<std::string> known = {"timestamp", "thread_id", "command", "api_name", "closure", "timestamp_start",
                                            "timestamp_end", "kernel", "queue", "ctx", "ctx_nr", "atom", "atom_nr", "event",
                                            "lpu_fn", "lpu", "lpu_nr", "enum_value"};
    std::vector<swtrace_field_t> fields;
    // One list of 18 numbers and 4 texts serves every message, so the writer has to pass over
    // values that a message does not declare.
    for (const auto& name : known) {
        fields.emplace_back(name, 1);
    }
    for (const auto& name : {"name", "device_name", "attrib_match_list", "enum_name"}) {
        fields.emplace_back(name, "text");
    }
    for (const auto name : gpu_message_names()) {
        EXPECT_NO_THROW(w.message(name, fields)) << name;
    }
}

TEST(wunex_packet_writer, writes_header_words_and_payloads_in_the_stream_order)
{
    struct case_t {
        const char* what;
        std::function<void(wunex_packet_writer_t&)> write;
        std::string expected;
    };
    // The first header word is built from bit fields. For the timeline case, family 1 at bit 26,
    // class 1 at bit 19, type 2 at bit 16 and stream 1 in the low bits give 0x040a0001, which is
    // written low byte first as 01 00 0a 04.
    const case_t cases[] = {
        {"stream header without offset table",
         [](wunex_packet_writer_t& w) {
             wunex_stream_header_t h;
             h.offset_table = false;
             h.thread_id = 0x1234;
             w.stream_header(h);
         },
         "00 00 00 00  0c 00 00 00  'ksov' 00 00 00 00  34 12 00 00"},
        {"big-endian stream header read from a little-endian packet header, then a big-endian packet",
         [](wunex_packet_writer_t& w) {
             wunex_stream_header_t h;
             h.order = wunex_order_t::big;
             h.thread_id = 7;
             h.texts = {"a", "b", "c", "d"};
             // Offsets count from the magic letters. Those, two more words and eight offsets take
             // 4 + 8 + 32 = 44 bytes, so "a" lies at 0x2c, and the last word ends at 0x40, the
             // packet length. Only the packet header of the stream header stays little-endian; the
             // timeline packet after it follows the new order.
             w.stream_header(h).timeline(0, 1, "z");
         },
         "00 00 00 00  40 00 00 00  'vosk' 00 00 00 00  00 00 00 07"
         "  00 00 00 2c  00 00 00 2e  00 00 00 30  00 00 00 32  00 00 00 36  00 00 00 38  00 00 00 3c  00 00 00 00"
         "  'a' 00 'b' 00 'c' 00  01 40 00 00  'd' 00  00 40 00 00  00 40 00 00"
         "  04 00 00 01  00 00 00 01 'z'"},
        {"sequence-numbered counter names: control id 2, the length counting the sequence number",
         [](wunex_packet_writer_t& w) { w.counter_names({{1, "a"}}, 5); },
         "00 00 02 00  0c 00 00 01  05 00 00 00  01 00  02 00 00 00 'a' 00"},
        {"big-endian hardware counters",
         [](wunex_packet_writer_t& w) { w.order(wunex_order_t::big).hw_counters(0x10, {{2, 0xffffffff}}); },
         "0c 00 00 00  00 00 00 0e  00 00 00 00 00 00 00 10  00 02 ff ff ff ff"},
        {"image: family 2 with its whole length word",
         [](wunex_packet_writer_t& w) {
             // The length 0x21 is 33: 8 bytes of address, two 4-byte words, four more words and
             // the one letter.
             w.image({0x0102, 0x00020001, 0x1ff, {3, 4, 5, 6}, "x"});
         },
         "00 00 00 08  21 00 00 00  02 01 00 00 00 00 00 00  01 00 02 00  ff 01 00 00"
         "  03 00 00 00  04 00 00 00  05 00 00 00  06 00 00 00 'x'"},
        {"timeline packet of class 1, type 2, stream 1",
         [](wunex_packet_writer_t& w) { w.timeline(1, 1, "abc", 2); },
         "01 00 0a 04  03 00 00 00 'abc'"},
        {"hostile length word and reserved byte as given",
         [](wunex_packet_writer_t& w) {
             wunex_packet_header_t h;
             h.family = wunex_huge_family;
             h.reserved = 1;
             h.length_word = 0xffffffff;
             // The length word is not derived from the payload here: two bytes follow a claimed
             // 0xffffffff.
             w.packet(h, "ab");
         },
         "00 01 00 08  ff ff ff ff 'ab'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A byte order set by one case stays with its writer, so each case needs a fresh one.
        wunex_packet_writer_t w;
        c.write(w);
        EXPECT_EQ(w.bytes(), bytes_of(c.expected));
    }
}

}
}
