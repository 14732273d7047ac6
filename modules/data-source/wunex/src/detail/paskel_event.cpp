/*
 * Applies the events of both drivers to the tables of paskel_processor_t, where contexts, atoms
 * and job slots are shared objects found by id and, except for dwelk contexts, also by nr. Most
 * events only change these tables; the two that put an atom on a job slot or take it off also
 * report the slot's activity to the consumer. The order of events matters: an object must exist
 * before it is retained, and an atom must be released from its context before it is deleted.
 * Repeated keys fail, while releases and deletions of unknown atoms are passed over.
 */
#include "data-source/wunex/detail/paskel_event.hpp"

#include "core/assertion_failure.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::ds::wunex {
namespace {

/// "Unknown <what> <id> referenced".
[[noreturn]] void fail_unknown(std::string_view what, std::uint64_t id)
{
    // For example, "dwelk context" and 7 give "Unknown dwelk context 7 referenced".
    const std::string message = "Unknown " + std::string(what) + " " + std::to_string(id) + " referenced";
    throw assertion_failure_t(message.c_str(), CORVANE_HERE);
}

// A key names one live object at a time, so a key already in the table is a failure with the text
// of repeated; emplace leaves the older entry in place.
template <class T>
void insert(paskel_table_t<T>& table, std::uint64_t key, const std::shared_ptr<T>& object, const char* repeated)
{
    if (!table.emplace(key, object).second) {
        CORVANE_FAIL(repeated);
    }
}

/// The entry of the key, or null when the table has none.
template <class T>
const std::shared_ptr<T>* find(const paskel_table_t<T>& table, std::uint64_t key)
{
    // The result points at the table's own entry, so a null result means a missing key. An entry
    // that holds a null object is a different case, which the callers check themselves.
    const auto item = table.find(key);
    return item == table.end() ? nullptr : &item->second;
}

/// Takes the key's entry out of the table; none when it has none.
template <class T>
std::optional<std::shared_ptr<T>> take(paskel_table_t<T>& table, std::uint64_t key)
{
    // Extracting unlinks the entry but keeps its object alive, so the caller can still read the
    // object's nr and ctx after the table has forgotten it.
    auto node = table.extract(key);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

/// Takes the context out of the table; atoms that still refer to it keep it alive.
template <class Ctx>
std::shared_ptr<Ctx> delete_ctx(paskel_table_t<Ctx>& table, std::uint64_t key)
{
    auto ctx_item = take(table, key);
    if (!ctx_item) {
        CORVANE_FAIL("Unknown context deleted");
    }
    if (*ctx_item == nullptr) {
        CORVANE_FAIL("*ctx_item != nullptr");
    }
    return std::move(*ctx_item);
}

template <class Atom>
void new_atom(paskel_table_t<Atom>& by_id, paskel_table_t<Atom>& by_nr, std::uint64_t id, std::uint64_t nr)
{
    // Both tables share this one object. A context that retain sets through the id is therefore
    // seen by is_attributed, which finds dwelk atoms by nr.
    const auto atom = std::make_shared<Atom>(Atom{nullptr, nr});
    insert(by_id, id, atom, "New atom created with the same ptr as an existing one");
    insert(by_nr, nr, atom, "New atom created with the same nr as an existing one");
}

template <class Atom, class Ctx>
void retain(const paskel_table_t<Atom>& atoms, const paskel_table_t<Ctx>& ctxs, std::uint64_t atom_id,
            std::uint64_t ctx_id, std::string_view driver)
{
    // Unlike release, retaining an unknown atom is a failure, so both the atom and the context
    // must have been created by earlier events.
    const auto* atom_item = find(atoms, atom_id);
    if (atom_item == nullptr) {
        fail_unknown(std::string(driver) + " atom", atom_id);
    }
    const auto* ctx_item = find(ctxs, ctx_id);
    if (ctx_item == nullptr) {
        fail_unknown(std::string(driver) + " context", ctx_id);
    }
    if (!*atom_item) {
        CORVANE_FAIL("atom_item->second");
    }
    (*atom_item)->ctx = *ctx_item;
}

/// A release of an unknown atom is ignored, as its deletion is: it may predate the capture.
template <class Atom, class Ctx>
void release(const paskel_table_t<Atom>& atoms, const paskel_table_t<Ctx>& ctxs, std::uint64_t atom_id,
             std::uint64_t ctx_id, std::string_view driver, const char* different)
{
    // The atom is looked up first, so the release of an unknown atom passes even when the context
    // is unknown too. For a known atom the context must still be in its table, so a release that
    // follows the context's deletion fails.
    const auto* atom_item = find(atoms, atom_id);
    if (atom_item == nullptr) {
        return;
    }
    const auto* ctx_item = find(ctxs, ctx_id);
    if (ctx_item == nullptr) {
        fail_unknown(std::string(driver) + " context", ctx_id);
    }
    if (!*atom_item) {
        CORVANE_FAIL("atom_item->second");
    }
    Atom& atom = **atom_item;
    // This compares objects, not ids: a context deleted and created again under the same id is a
    // new object and does not match the one the atom still holds.
    if (!atom.ctx || atom.ctx != *ctx_item) {
        CORVANE_FAIL(different);
    }
    atom.ctx.reset();
}

/// The nr of the slot when it is tracked.
std::optional<std::size_t> tracked_slot(const paskel_processor_t& processor, const std::shared_ptr<kvorn_lpu_t>& lpu)
{
    if (!lpu) {
        CORVANE_FAIL("lpu_item->second");
    }
    return processor.tracked_slot(*lpu);
}

}

void dwelk_new_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    // The nr is not part of this event; dwelk_ctx_add_nr_t fills it in later, and until then no
    // job can be attributed through this context.
    insert(processor.dwelk_ctxs_by_id, ctx_id, std::make_shared<dwelk_ctx_t>(),
           "New context created with the same ptr as an existing one");
}

void dwelk_ctx_add_nr_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    const auto* item = find(processor.dwelk_ctxs_by_id, ctx_id);
    if (item == nullptr) {
        fail_unknown("dwelk context", ctx_id);
    }
    if (!*item) {
        CORVANE_FAIL("item->second");
    }
    (*item)->nr = ctx_nr;
}

void dwelk_del_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    delete_ctx(processor.dwelk_ctxs_by_id, ctx_id);
}

void dwelk_new_atom_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    new_atom(processor.dwelk_atoms_by_id, processor.dwelk_atoms_by_nr, atom_id, atom_nr);
}

void dwelk_del_atom_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    // An atom that is not in the table by id ends the event here, and the table by nr is left
    // alone.
    const auto atom_item = take(processor.dwelk_atoms_by_id, atom_id);
    if (!atom_item) {
        return;
    }
    if (*atom_item == nullptr) {
        CORVANE_FAIL("atom_item.value()");
    }
    // The event carries no nr that is used here, so the atom taken out by id supplies the key for
    // the second table.
    const auto old_atom_item = take(processor.dwelk_atoms_by_nr, (*atom_item)->nr);
    if (!old_atom_item) {
        CORVANE_FAIL("!!old_atom_item");
    }
    if (*old_atom_item == nullptr) {
        CORVANE_FAIL("*old_atom_item != nullptr");
    }
    // Both entries must be the same object, as new_atom made them; otherwise the two tables have
    // drifted apart.
    if (*atom_item != *old_atom_item) {
        CORVANE_FAIL("atom_item == old_atom_item");
    }
    // The context must have been released by dwelk_nret_atom_ctx_t before the deletion.
    if ((*atom_item)->ctx) {
        CORVANE_FAIL("Can't delete dwelk atom when it's still being referenced");
    }
}

void dwelk_ret_atom_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    retain(processor.dwelk_atoms_by_id, processor.dwelk_ctxs_by_id, atom_id, ctx_id, "dwelk");
}

void dwelk_nret_atom_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    release(processor.dwelk_atoms_by_id, processor.dwelk_ctxs_by_id, atom_id, ctx_id, "dwelk",
            "Unretained dwelk context is different than the last retained");
}

void kvorn_new_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    const auto ctx = std::make_shared<kvorn_ctx_t>(kvorn_ctx_t{ctx_nr});
    insert(processor.kvorn_ctxs_by_id, ctx_id, ctx, "New context created with the same ptr as an existing one");
    insert(processor.kvorn_ctxs_by_nr, ctx_nr, ctx, "New context created with the same nr as an existing one");
}

void kvorn_del_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    // The context is held past its removal by id because its nr is needed to remove it from the
    // second table, where a missing entry fails as well.
    const auto ctx = delete_ctx(processor.kvorn_ctxs_by_id, ctx_id);
    delete_ctx(processor.kvorn_ctxs_by_nr, ctx->nr);
}

void kvorn_new_atom_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    new_atom(processor.kvorn_atoms_by_id, processor.kvorn_atoms_by_nr, atom_id, atom_nr);
}

void kvorn_del_atom_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    const auto atom_item = take(processor.kvorn_atoms_by_id, atom_id);
    if (!atom_item) {
        return;
    }
    if (*atom_item == nullptr) {
        CORVANE_FAIL("*atom_item != nullptr");
    }
    // As with dwelk atoms, the context must be released first; here that is checked before the
    // entry by nr is taken out.
    if ((*atom_item)->ctx) {
        CORVANE_FAIL("Can't delete kvorn atom when it's still being referenced");
    }
    if (!take(processor.kvorn_atoms_by_nr, (*atom_item)->nr)) {
        CORVANE_FAIL("Unknown atom deleted");
    }
}

void kvorn_new_lpu_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    // The nr also chooses the counter: tracked_slot uses it as the index into the job slot
    // counters.
    const auto lpu = std::make_shared<kvorn_lpu_t>(kvorn_lpu_t{lpu_nr});
    insert(processor.lpus_by_id, lpu_id, lpu, "New job slot created with the same ptr as an existing one");
    insert(processor.lpus_by_nr, lpu_nr, lpu, "New job slot created with the same nr as an existing one");
}

void kvorn_ret_atom_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    retain(processor.kvorn_atoms_by_id, processor.kvorn_ctxs_by_id, atom_id, ctx_id, "kvorn");
}

void kvorn_nret_atom_ctx_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t&)
{
    release(processor.kvorn_atoms_by_id, processor.kvorn_ctxs_by_id, atom_id, ctx_id, "kvorn",
            "Unretained kvorn context is different than the last retained");
}

void kvorn_ret_atom_lpu_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer)
{
    // The atom and the job slot must both be known, even when the slot turns out to be untracked
    // and the event has no further effect.
    const auto* atom_item = find(processor.kvorn_atoms_by_id, atom_id);
    if (atom_item == nullptr) {
        fail_unknown("kvorn atom", atom_id);
    }
    const auto* lpu_item = find(processor.lpus_by_id, lpu_id);
    if (lpu_item == nullptr) {
        fail_unknown("kvorn job slot", lpu_id);
    }
    if (!*atom_item) {
        CORVANE_FAIL("atom_item->second");
    }
    const auto slot = tracked_slot(processor, *lpu_item);
    if (!slot) {
        return;
    }
    // Attribution is settled when the job enters the slot and kept with it, so contexts released
    // while the job waits or runs do not change the task reported for it.
    const job_slot_atom_t started{processor.thread_id_word, processor.is_attributed(**atom_item, attrib_match_list)};
    // The front of this queue is the job that occupies the slot, and the others wait behind it.
    // With A entering at 100 and B at 120, A is reported at 100 and B not yet; when A leaves at
    // 150, B is reported from 150 on.
    auto& atoms = processor.job_slot_atoms[*slot];
    // Time 0 is no time: the job occupies the slot, but its start is not reported.
    if (timestamp != 0 && atoms.empty()) {
        consumer.on_job_slot_activity(*processor.job_slot_counters()[*slot], timestamp,
                                      paskel_processor_t::task_of(started), 1, 0);
    }
    // The job is queued even when nothing was reported, so that the later event that frees the
    // slot finds an entry to remove.
    atoms.push_back(started);
}

void kvorn_nret_atom_lpu_t::apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer)
{
    const auto* lpu_item = find(processor.lpus_by_id, lpu_id);
    if (lpu_item == nullptr) {
        fail_unknown("kvorn job slot", lpu_id);
    }
    const auto slot = tracked_slot(processor, *lpu_item);
    if (!slot) {
        return;
    }
    auto& atoms = processor.job_slot_atoms[*slot];
    // Each removal needs an earlier start on the same slot; one without it is a failure.
    CORVANE_CHECK(!atoms.empty());
    // Jobs leave in the order they entered: the oldest one is removed without looking up which
    // atom the event means.
    atoms.pop_front();
    // tracked_slot gives an index only where a counter key is set, so there is a key to read here.
    const std::uint32_t counter_key = *processor.job_slot_counters()[*slot];
    if (atoms.empty()) {
        // With no job left the slot goes idle: no task and the value 0, against 1 while a job
        // occupies it.
        consumer.on_job_slot_activity(counter_key, timestamp, std::nullopt, 0, 0);
    }
    else {
        consumer.on_job_slot_activity(counter_key, timestamp, paskel_processor_t::task_of(atoms.front()), 1, 0);
    }
}

}
