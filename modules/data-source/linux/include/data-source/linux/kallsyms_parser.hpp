#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace corvane::ds::lnx {

/// One line of /proc/kallsyms: lowercase hexadecimal address, a space, the type letter, a space,
/// the name, and optionally a tab and the module in square brackets.
inline constexpr std::string_view kallsyms_line_pattern = "^([0-9a-f]+) ([a-zA-Z]) ([^\t\n]*)(?:|\t\\[(.*)\\])$";

/// One symbol line as read; the views point into the parsed text.
struct kallsyms_line_t {
    std::string_view module;
    std::string_view name;
    std::uint64_t address = 0;
    char type = 0;
};

/// Receives the symbols of a kallsyms text in line order.
class kallsyms_sink_t {
public:
    virtual ~kallsyms_sink_t() = default;
    virtual void on_symbol(const kallsyms_line_t& line) = 0;
};

/// Splits kallsyms texts into lines and hands every line that matches the line expression to a
/// sink. Without an expression (default constructed) every line is ignored. Copies share the
/// compiled expression, which is only read.
class kallsyms_parser_t {
public:
    kallsyms_parser_t() noexcept;
    /// Matches lines against pattern in Perl syntax; an invalid pattern throws the
    /// regular-expression error. kallsyms_line_pattern is matched without a regular expression.
    explicit kallsyms_parser_t(std::string_view pattern);
    ~kallsyms_parser_t();
    kallsyms_parser_t(const kallsyms_parser_t&) noexcept;
    kallsyms_parser_t& operator=(const kallsyms_parser_t&) noexcept;

    bool usable() const noexcept { return expression_ != nullptr; }

    /// Lines end at '\n'; a last line without one counts when it is not empty. Lines that do not
    /// match are skipped. An address too long for 64 bits throws the integer parser's error.
    void parse(std::string_view text, kallsyms_sink_t& sink) const;

private:
    struct expression_t;
    std::shared_ptr<const expression_t> expression_;
};

}
