/*
 * Checks that control characters, bidirectional controls and malformed UTF-8 come out as visible
 * escapes while other text passes unchanged. A single table pairs each input with its exact
 * expected output, and one loop compares them.
 */
#include "core/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(terminal_text, escapes_every_class_of_control_and_malformed_bytes)
{
    struct case_t {
        const char* name;
        // Not a C string, because the "nul and bell" input contains a zero byte and needs its
        // length of 3 given.
        std::string text;
        std::string shown;
    };
    const case_t cases[] = {
        {"plain ASCII", "main /usr/bin/app ~!", "main /usr/bin/app ~!"},
        {"escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
        {"carriage return and tab", "x\ry\tz", "x\\x0dy\\x09z"},
        {"nul and bell", std::string("n\0\a", 3), "n\\x00\\x07"},
        {"unit separator, first and last C0", "\x01\x1f", "\\x01\\x1f"},
        {"line feed inside a name", "thread\nname", "thread\\x0aname"},
        {"delete", "a\x7f", "a\\x7f"},
        {"C1 control (CSI)", "\xc2\x9b" "31m", "\\u{009b}31m"},
        {"C1 boundaries", "\xc2\x80\xc2\x9f\xc2\xa0", "\\u{0080}\\u{009f}\xc2\xa0"},
        {"right-to-left override", "abc\xe2\x80\xae" "cod.exe", "abc\\u{202e}cod.exe"},
        {"embeddings and pop", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"neighbours of the bidirectional controls", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"well-formed UTF-8 of every length", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"lone continuation byte", "a\x80z", "a\\x80z"},
        {"cut sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"cut sequence before ASCII", "\xe2\x82z", "\\xe2\\x82z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"bytes that never start a sequence", "\xf5\xff", "\\xf5\\xff"},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(terminal_text(c.text), c.shown) << c.name;
    }
}

}
}
