#pragma once

#include "analysis/db/kernel_symbol_entry.hpp"
#include "data-source/linux/kallsyms_modules_tracker.hpp"
#include "data-source/linux/kallsyms_parser.hpp"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::zqcformat::state {

/// The kernel symbol table of one machine: every symbol of every kallsyms text the capture
/// carries, in arrival order (a symbol sent twice is listed twice), and the address range of
/// each module. Lines are ignored until generation hands in the parser with its expression.
class kallsyms_tracker_t final : private ds::lnx::kallsyms_sink_t {
public:
    void set_parser(ds::lnx::kallsyms_parser_t parser) noexcept { parser_ = std::move(parser); }

    /// Adds the symbols of one kallsyms text.
    void parse(std::string_view text);

    /// The symbols in arrival order; their texts lie in blocks the tracker keeps, which never move.
    const std::vector<analysis::db::kernel_symbol_entry_t>& symbols() const noexcept { return symbols_; }
    const ds::lnx::kallsyms_modules_tracker_t& modules() const noexcept { return modules_; }

private:
    void on_symbol(const ds::lnx::kallsyms_line_t& line) override;

    ds::lnx::kallsyms_parser_t parser_;
    std::vector<analysis::db::kernel_symbol_entry_t> symbols_;
    /// One block per parsed text, as large as the text, which its symbols' texts never outgrow.
    std::vector<std::unique_ptr<char[]>> texts_;
    /// Where the next symbol's texts go in the last block.
    char* texts_end_ = nullptr;
    ds::lnx::kallsyms_modules_tracker_t modules_;
};

}
