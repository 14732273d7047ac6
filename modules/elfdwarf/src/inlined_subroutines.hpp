#pragma once

#include "debug_context.hpp"

#include "image_metadata/inlined_subroutine_uid.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::elfdwarf::detail {

/// Inlined-function name to its uid, 1, 2, 3, ... in first-met order.
using inline_name_table_t = std::unordered_map<std::string, analysis::images::inlined_subroutine_uid_t>;

/// What the per-function analysis is given for inlined code.
struct inline_context_t {
    inline_name_table_t& names;
    const debug_context_t* context = nullptr;
    bool enabled = false;
};

/// One address range [start, end) of an inlined subroutine, as offsets from the function start.
struct inlined_range_t {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    analysis::images::inlined_subroutine_uid_t inlined_subroutine_uid = analysis::images::inlined_subroutine_uid_t::unknown_name;

    friend bool operator==(const inlined_range_t&, const inlined_range_t&) = default;
};

/// One function's inlined ranges sorted by (start, end), searched at ascending offsets.
class inline_cursor_t {
public:
    inline_cursor_t() = default;
    explicit inline_cursor_t(std::vector<inlined_range_t> ranges);

    std::optional<inlined_range_t> find(std::uint64_t offset);

    const std::vector<inlined_range_t>& ranges() const noexcept { return ranges_; }
    /// The sorted ranges, moved out.
    std::vector<inlined_range_t> take_ranges() && noexcept { return std::move(ranges_); }

private:
    std::vector<inlined_range_t> ranges_;
    std::size_t position_ = 0;
};

/// The ranges of the inlined subroutines that are direct children of the function's DIE at
/// address; new names enter the table. Reads only the image's own units, never a split-DWARF
/// file. Throws exception_t for DWARF errors.
inline_cursor_t collect_inlined_subroutines(inline_context_t& inlines,
                                            const std::string& log_name,
                                            std::uint64_t address,
                                            std::uint8_t symbol_type);

/// The uid a name gets; called once per named inlined call, in the order of the calls. The name
/// lies in the context's debug sections.
using inline_uid_of_t = std::function<analysis::images::inlined_subroutine_uid_t(std::string_view)>;

/// collect_inlined_subroutines over a context with uids given by uid_of.
inline_cursor_t collect_inlined_subroutines_named(const debug_context_t& context,
                                                  const std::string& log_name,
                                                  std::uint64_t address,
                                                  std::uint8_t symbol_type,
                                                  const inline_uid_of_t& uid_of);

/// The uid of name, inserted when new.
analysis::images::inlined_subroutine_uid_t intern_inline_name(inline_name_table_t& names, const std::string& name);

}
