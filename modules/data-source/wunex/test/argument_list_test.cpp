/*
 * Checks how make_argument_list pairs type letters with a comma-separated name list, given the
 * pointer and thread id sizes. One table holds accepted declarations and the arguments they yield,
 * the other holds rejected ones with their error texts.
 */
#include "data-source/wunex/swtproto/argument_list.hpp"

#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::ds::wunex::swtproto {
namespace {

// Writes the list as name:kind pairs with the kind as its enum number, so the expected texts
// depend on the values of arg_kind_t.
std::string describe(const std::vector<argument_t>& args)
{
    std::string text;
    for (const argument_t& arg : args) {
        text += (text.empty() ? "" : " ") + arg.name + ":" + std::to_string(static_cast<int>(arg.kind));
    }
    return text;
}

TEST(argument_list, letters_give_kinds_and_take_names_in_order)
{
    struct case_t {
        const char* types;
        const char* names;
        std::uint8_t pointer_size;
        std::uint8_t thread_id_size;
        const char* args;
    };
    // The letters @ and t bring the fixed names timestamp and thread_id and use up none from the
    // list; p and t become 4 or 8 byte kinds according to the sizes. Blanks around a name are
    // trimmed, inner ones stay, and an empty piece after the last comma is ignored.
    const std::vector<case_t> cases = {
        {"@Ll", "  atom ,ctx", 8, 4, "timestamp:2 atom:2 ctx:4"},
        {"@tp", "ptr", 8, 4, "timestamp:2 thread_id:1 ptr:2"},
        {"tp", "ptr", 4, 8, "thread_id:2 ptr:1"},
        {"IiLlFs", "a,b,c,d,e,f", 4, 4, "a:1 b:3 c:2 d:4 e:5 f:6"},
        {"I", "a,", 4, 4, "a:1"},
        {"I", " a , ", 4, 4, "a:1"},
        {"I", "with blank", 4, 4, "with blank:1"},
        {"@t", "", 4, 4, "timestamp:2 thread_id:1"},
        {"", "", 4, 4, ""},
        {"II", "\ta\n,\x7f" "b", 4, 4, "a:1 \x7f" "b:1"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.types) + " / " + c.names);
        EXPECT_EQ(describe(make_argument_list(c.types, c.names, c.pointer_size, c.thread_id_size)), c.args);
    }
}

TEST(argument_list, malformed_declarations_are_codec_errors)
{
    struct case_t {
        const char* types;
        const char* names;
        const char* error;
    };
    // The order of checks shows in " , a": the blank first name is reported, not the surplus
    // second one.
    const std::vector<case_t> cases = {
        {"I", "a,b", "Too many names received"},
        {"@", "a", "Too many names received"},
        {"II", "a", "An empty name string was received"},
        {"II", "a,,b", "An empty name string was received"},
        {"I", " , a", "An empty name string was received"},
        {"I x", "a,b", "An unexpected type was received"},
        {"S", "a", "An unexpected type was received"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.types) + " / " + c.names);
        try {
            (void)make_argument_list(c.types, c.names, 8, 8);
            ADD_FAILURE() << "accepted";
        } catch (const codec_exception_t& error) {
            EXPECT_EQ(error.code(), make_error_code(codec_error_t::invalid_wunex_data));
            EXPECT_EQ(std::string(error.what()),
                      std::string(c.error) + ": Invalid data was received for Vosk WUNEX protocol");
        }
    }
}

}
}
