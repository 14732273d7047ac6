#include "analysis/profile/frame_unwinder.hpp"

#include "analysis/images/visit_address.hpp"
#include "analysis/profile/frame_registers.hpp"

#include "core/assertion_failure.hpp"

#include <limits>
#include <optional>

namespace corvane::analysis::profile {

namespace {

using images::sampled_address_t;
using images::visited_address_t;
using location_type_t = images::frame_location_t::type_t;

bool same_address(const sampled_address_t& a, const sampled_address_t& b) noexcept
{
    if (a.relative_offset_or_address != b.relative_offset_or_address) {
        return false;
    }
    if (a.executable_path == nullptr || b.executable_path == nullptr) {
        return a.executable_path == b.executable_path;
    }
    return a.executable_path->id == b.executable_path->id;
}

/// value + offset, or none where the sum leaves the 64-bit range.
std::optional<std::uint64_t> add_offset(std::uint64_t value, std::int64_t offset) noexcept
{
    const auto magnitude = offset >= 0 ? static_cast<std::uint64_t>(offset) : std::uint64_t{0} - static_cast<std::uint64_t>(offset);
    if (offset >= 0) {
        if (value > std::numeric_limits<std::uint64_t>::max() - magnitude) {
            return std::nullopt;
        }
        return value + magnitude;
    }
    if (value < magnitude) {
        return std::nullopt;
    }
    return value - magnitude;
}

/// One sample's resolution of addresses.
struct sample_visit_t {
    const frame_resolver_t& resolver;
    std::uint64_t machine;
    unique_thread_id_t thread;
    std::int64_t time;
    /// The resolver's, read once rather than after every frame pushed.
    resolved_frame_cache_t* cache = resolver.cache;

    visited_address_t operator()(const sampled_address_t& address) const
    {
        const auto resolve = [&] {
            return images::visit_address(resolver.kernel_symbols, resolver.image_map, resolver.collector, machine,
                                         thread, time, address, resolver.uids);
        };
        return cache != nullptr ? cache->resolve(machine, address, resolve) : resolve();
    }
};

/// The frames of the sample being collected: those of `frames` from `first` on.
struct sample_frames_t {
    std::vector<report_frame_t>& frames;
    std::size_t first;
};

/// push_frame within the sample's frames alone; inline, since it runs once per frame.
[[gnu::always_inline]] inline void push_after(std::size_t first, bool resolved, global_symbol_uid_t key, std::uint64_t offset,
                std::vector<report_frame_t>& frames)
{
    if (!resolved && frames.size() > first && frames.back().key == key) {
        return;
    }
    frames.push_back({key, offset});
}

[[gnu::always_inline]] inline void push(const visited_address_t& r, sample_frames_t& out)
{
    push_after(out.first, r.resolved, r.key, r.offset, out.frames);
}

/// Whether position off lies after the epilogue started and not past the return.
bool in_epilogue(const images::function_header_footer_t& h, std::uint64_t off) noexcept
{
    return h.epilogue_pos.has_value() && *h.epilogue_pos <= off && (!h.return_pos.has_value() || off <= *h.return_pos);
}

/// Inserts the caller at program-counter position c[i] and pushes c[i + 1] after it.
void unwind_at(const sample_visit_t& visit,
               const frame_registers_t& registers,
               const register_values_t& values,
               const sampled_address_t& next,
               sample_frames_t& frames)
{
    // All three are resolved before anything is pushed: each may give out uids and record
    // jitted code, whether or not its frame is kept.
    const visited_address_t r1 = visit(registers.pc);
    const visited_address_t r2 = visit(registers.lr);
    const visited_address_t r3 = visit(next);
    push(r1, frames);
    const std::uint64_t off = r1.offset;
    const images::function_header_footer_t* const h = r1.frame_setup;

    const auto join = [&](const visited_address_t& r) {
        if (r.known) {
            bool insert = false;
            if (h == nullptr || !h->frame_setup_pos.has_value()) {
                insert = r.key != r3.key;
            } else {
                // No key comparison here: a recursive caller is still missing from the chain.
                insert = h->frameless || off <= *h->frame_setup_pos || in_epilogue(*h, off);
            }
            if (insert) {
                push(r, frames);
            }
        }
        push(r3, frames);
    };

    if (r1.frame_location == nullptr) {
        join(r2);
        return;
    }
    const images::frame_location_t& l = r1.frame_location->link_register;
    switch (l.type) {
    case location_type_t::undefined:
    case location_type_t::cfa_offset:
        join(r2);
        return;
    case location_type_t::same_value:
        push(r2, frames);
        push(r3, frames);
        return;
    case location_type_t::frame_record:
        if (h != nullptr && h->frame_setup_pos.has_value() && in_epilogue(*h, off) && r2.known && r2.key != r3.key) {
            push(r2, frames);
        }
        push(r3, frames);
        return;
    case location_type_t::register_offset: {
        const sampled_register_t* const g = find_register(values, l.reg);
        const std::optional<std::uint64_t> at = g != nullptr ? add_offset(g->value, l.offset) : std::nullopt;
        if (!at.has_value()) {
            push(r3, frames);
            return;
        }
        join(visit(sampled_address_t{*at, g->executable_path}));
        return;
    }
    }
    CORVANE_FAIL("unexpected frame_location_t::type_t");
}

}

void push_frame(bool resolved, global_symbol_uid_t key, std::uint64_t offset, std::vector<report_frame_t>& frames)
{
    push_after(0, resolved, key, offset, frames);
}

void append_frames(const frame_resolver_t& processor,
                   std::uint64_t machine,
                   unique_thread_id_t thread,
                   std::int64_t time,
                   std::span<const images::sampled_address_t> call_chain,
                   const register_values_t& register_values,
                   std::vector<report_frame_t>& all_frames)
{
    sample_frames_t frames{all_frames, all_frames.size()};
    const std::size_t n = call_chain.size();
    // A chain of one frame has no caller to repair, so its registers are never looked at.
    std::optional<frame_registers_t> registers = n > 1 ? frame_registers(register_values) : std::nullopt;
    const sample_visit_t visit{processor, machine, thread, time};
    if (!registers.has_value()) {
        // Nothing to repair: every address in turn.
        for (const sampled_address_t& address : call_chain) {
            push(visit(address), frames);
        }
        return;
    }
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && registers.has_value() && same_address(call_chain[i], registers->pc)) {
            const frame_registers_t used = *registers;
            registers.reset();
            unwind_at(visit, used, register_values, call_chain[i + 1], frames);
            i += 2;
            continue;
        }
        push(visit(call_chain[i]), frames);
        ++i;
    }
}

}
