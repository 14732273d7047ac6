/*
 * Tests how the number base of an event argument is derived from the event's print format. The
 * first test checks the text scan alone, which returns the names printed with an octal conversion;
 * the second checks the lookup by event and argument name on top of a format registry.
 */
#include "data-source/ftrace/ftrace_field_digits.hpp"

#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

TEST(ftrace_field_digits, names_the_arguments_a_print_format_writes_in_octal)
{
    struct case_t {
        std::string_view print_fmt;
        std::vector<std::string> octal;
    };
    // Flags, widths and length modifiers may stand between '%' and 'o', as in "%#lo" and "%-6o",
    // and "%%" must not be taken for the start of a conversion.
    const std::vector<case_t> cases{
        {R"("comm=%s pid=%d prio=%d target_cpu=%03d", REC->comm, REC->pid, REC->prio, REC->target_cpu)", {}},
        {R"("mode=%o flags=%#lo dev=%d", REC->mode, REC->flags, REC->dev)", {"mode", "flags"}},
        {R"("ino %lu mode 0%o", REC->ino, REC->mode)", {"mode"}},
        {R"("state: %3o, cpu_id: %u", REC->state, REC->cpu_id)", {"state"}},
        {R"("100%% done mode=%-6o", REC->mode)", {"mode"}},
        {R"("q=\"%s\" mode=%o", REC->q, REC->mode)", {"mode"}},
        // Only the format string counts, not the arguments after it.
        {R"("level=%d", "mode=%o")", {}},
        // A conversion glued to its text prints no argument of its own.
        {R"("x%o", REC->x)", {}},
        {"mode=%o", {"mode"}},
        {R"("mode=%)", {}},
        {"", {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.print_fmt);
        EXPECT_EQ(octal_printed_fields(c.print_fmt), c.octal);
    }
}

TEST(ftrace_field_digits, reads_an_argument_as_octal_only_where_its_events_format_prints_it_so)
{
    tracepoint_format_registry_t registry;
    test::tracepoint_format_builder_t format("test/file_mode", 700);
    // The format is registered as "test/file_mode" but looked up below as "file_mode", the part
    // after the slash.
    format.field("u32", "mode", 4, false).field("int", "pid", 4, true).print_fmt(R"("mode=%o pid=%d", REC->mode, REC->pid)");
    registry.add({linux_tracepoint_fmt_event_t::type_t::format, format.text()});

    ftrace_field_digits_t digits(&registry);
    EXPECT_EQ(digits.of("file_mode", "mode"), ftrace_digits_t::octal);
    EXPECT_EQ(digits.of("file_mode", "pid"), ftrace_digits_t::kernel);
    // Asking again after another argument must give the same answer as the first time.
    EXPECT_EQ(digits.of("file_mode", "mode"), ftrace_digits_t::octal);
    EXPECT_EQ(digits.of("other_event", "mode"), ftrace_digits_t::kernel);

    // An empty registry and a null one both fall back to the kernel's digits.
    const tracepoint_format_registry_t empty;
    EXPECT_EQ(ftrace_field_digits_t(&empty).of("file_mode", "mode"), ftrace_digits_t::kernel);
    EXPECT_EQ(ftrace_field_digits_t(nullptr).of("file_mode", "mode"), ftrace_digits_t::kernel);
}

}
}
