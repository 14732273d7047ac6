/*
 * Brings the events of the user-space driver (dwelk) and the kernel driver (kvorn) into one time
 * order and applies them to shared tables, from which job slot activity is derived. Each push
 * queues an event and merges as far as both queues allow; flush applies what is left at the end.
 * If one driver's queue grows too long before the other driver is seen, the processor gives up for
 * good and refuses further events.
 */
#include "data-source/wunex/detail/paskel_processor.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/wunex/detail/paskel_event.hpp"

#include <string_view>
#include <utility>

namespace corvane::ds::wunex {
namespace {

/// A driver's queue that holds more than this while the other driver's timeline has not been
/// seen gives up, so at most 17 events wait for a timeline that may never come.
constexpr std::size_t max_unmatched_events = 16;

constexpr std::string_view job_slot_counter_prefix = "QELT_Vosk-Paskel_";
// The position of a name is its slot's nr, so vertex is slot 1. There must be a name for each
// element of job_slot_counters_, as the constructor's loop runs over that size.
constexpr std::string_view job_slot_names[] = {"fragment", "vertex", "opencl"};

}

paskel_processor_t::paskel_processor_t(std::uint32_t thread_id,
                                       const zqcformat::capture::detail::capture_xml_properties_t& properties)
    : thread_id_word(thread_id)
{
    for (const auto& [key, entry] : properties.counters) {
        const std::string_view name = entry.record.common.counter_name;
        if (!name.starts_with(job_slot_counter_prefix)) {
            continue;
        }
        // A counter named "QELT_Vosk-Paskel_vertex" leaves "vertex" and so puts its key in slot 1.
        // Slots without such a counter stay empty and are not tracked.
        const std::string_view slot_name = name.substr(job_slot_counter_prefix.size());
        for (std::size_t slot = 0; slot < job_slot_counters_.size(); ++slot) {
            if (slot_name == job_slot_names[slot]) {
                job_slot_counters_[slot] = key;
            }
        }
    }
}

paskel_processor_t::~paskel_processor_t() = default;

std::optional<std::size_t> paskel_processor_t::tracked_slot(const kvorn_lpu_t& lpu) const noexcept
{
    if (lpu.nr >= job_slot_counters_.size() || !job_slot_counters_[lpu.nr]) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(lpu.nr);
}

bool paskel_processor_t::is_attributed(const kvorn_atom_t& atom, std::string_view attrib_match_list) const
{
    // Only this exact match list is supported; with another list, or without a retained context,
    // the job is reported without a task.
    if (!atom.ctx || attrib_match_list != "ctx_nr,atom_nr") {
        return false;
    }
    const auto item = dwelk_atoms_by_nr.find(atom.nr);
    if (item == dwelk_atoms_by_nr.end()) {
        return false;
    }
    const std::shared_ptr<dwelk_atom_t>& dwelk_atom = item->second;
    CORVANE_CHECK(dwelk_atom);
    // The atoms already agree in nr, so the contexts must agree too: atom 5 of context 2 in one
    // driver does not match atom 5 of context 3 in the other.
    return dwelk_atom->ctx && dwelk_atom->ctx->nr && *dwelk_atom->ctx->nr == atom.ctx->nr;
}

std::optional<zqcformat::pass_two::task_id_t> paskel_processor_t::task_of(const job_slot_atom_t& atom) noexcept
{
    if (!atom.attributed) {
        return std::nullopt;
    }
    return zqcformat::pass_two::task_id_t{0, false, atom.thread_id};
}

void paskel_processor_t::set_dwelk_seen() noexcept
{
    // A timeline that starts after the give-up stays ignored: the events of the other one are
    // gone, so nothing could be matched against it.
    if (!gave_up_) {
        dwelk_seen_ = true;
    }
}

void paskel_processor_t::set_kvorn_seen() noexcept
{
    if (!gave_up_) {
        kvorn_seen_ = true;
    }
}

bool paskel_processor_t::push_dwelk_event(std::unique_ptr<i_paskel_event_t>&& event,
                                          i_paskel_event_consumer_t& consumer)
{
    // The flag passed is that of the other driver, since that is the timeline this queue waits
    // for.
    return push(dwelk_events_, kvorn_seen_, std::move(event), consumer);
}

bool paskel_processor_t::push_kvorn_event(std::unique_ptr<i_paskel_event_t>&& event,
                                          i_paskel_event_consumer_t& consumer)
{
    return push(kvorn_events_, dwelk_seen_, std::move(event), consumer);
}

bool paskel_processor_t::push(queue_t& own, bool other_seen, std::unique_ptr<i_paskel_event_t>&& event,
                              i_paskel_event_consumer_t& consumer)
{
    if (gave_up_) {
        return false;
    }
    // The size is tested before the event is added: the 17th event still finds 16 and is queued,
    // the 18th finds 17 and triggers the give-up. Once the other driver is seen, this limit no
    // longer applies.
    if (!other_seen && own.size() > max_unmatched_events) {
        own.clear();
        gave_up_ = true;
        return false;
    }
    own.push_back(std::move(event));
    merge(consumer);
    return true;
}

void paskel_processor_t::merge(i_paskel_event_consumer_t& consumer)
{
    // Merging stops when either queue runs dry, because that driver may still deliver an event
    // earlier than the other's front. Only the fronts are compared, so each driver must push its
    // events in time order.
    while (!dwelk_events_.empty() && !kvorn_events_.empty()) {
        // Equal times go to the kernel driver.
        if (dwelk_events_.front()->timestamp < kvorn_events_.front()->timestamp) {
            apply_front(dwelk_events_, consumer);
        }
        else {
            apply_front(kvorn_events_, consumer);
        }
    }
}

void paskel_processor_t::apply_front(queue_t& queue, i_paskel_event_consumer_t& consumer)
{
    // The event is removed only after it has been applied, since the queue owns it while it runs.
    queue.front()->apply(*this, consumer);
    queue.pop_front();
}

void paskel_processor_t::flush(i_paskel_event_consumer_t& consumer)
{
    // Each push merges until one queue is empty, so two filled queues here mean that this rule was
    // broken.
    if (!dwelk_events_.empty() && !kvorn_events_.empty()) {
        CORVANE_FAIL("kvorn_events.empty()");
    }
    queue_t& rest = dwelk_events_.empty() ? kvorn_events_ : dwelk_events_;
    while (!rest.empty()) {
        apply_front(rest, consumer);
    }
}

}
