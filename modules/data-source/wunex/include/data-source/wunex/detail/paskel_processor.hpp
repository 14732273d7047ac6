#pragma once

#include "core/assertion_failure.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/events/task_id.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace corvane::ds::wunex {

class i_paskel_event_t;

/// Receives the job-slot activity that the two GPU drivers' timelines add up to.
class i_paskel_event_consumer_t {
public:
    virtual ~i_paskel_event_consumer_t() = default;

    /// The job slot of the counter becomes busy or switches to another job (activity 1) or becomes
    /// idle (activity 0) at the driver timestamp. The task is the thread the job is charged to, or
    /// none when the job cannot be attributed or the slot is idle. reserved is always 0.
    virtual void on_job_slot_activity(std::uint32_t counter_key, std::uint64_t timestamp,
                                      std::optional<zqcformat::pass_two::task_id_t> task, std::uint32_t activity,
                                      std::uint32_t reserved) = 0;
};

/// A context of the user-space driver; its nr arrives in a message of its own.
struct dwelk_ctx_t {
    std::optional<std::uint64_t> nr;
};

/// An atom of the user-space driver and the context that retains it, if any.
struct dwelk_atom_t {
    std::shared_ptr<dwelk_ctx_t> ctx;
    std::uint64_t nr = 0;
};

/// A context of the kernel driver.
struct kvorn_ctx_t {
    std::uint64_t nr = 0;
};

/// An atom of the kernel driver and the context that retains it, if any.
struct kvorn_atom_t {
    std::shared_ptr<kvorn_ctx_t> ctx;
    std::uint64_t nr = 0;
};

/// A job slot of the GPU as the kernel driver announces it.
struct kvorn_lpu_t {
    std::uint64_t nr = 0;
};

/// A job running on a job slot: the thread it is charged to and whether the charge holds.
struct job_slot_atom_t {
    std::uint32_t thread_id = 0;
    bool attributed = false;
};

template <class T>
using paskel_table_t = std::unordered_map<std::uint64_t, std::shared_ptr<T>>;

/// Merges the user-space and the kernel driver's timelines of one GPU stream by time and replays
/// them onto the drivers' contexts, atoms and job slots, so that each tracked job slot reports
/// when it is busy and on whose behalf.
///
/// Each driver's events wait in their own queue until the other driver has supplied a later one;
/// ties go to the kernel driver. While one driver has not been seen at all, at most 17 events of
/// the other wait; the next one makes the processor give up for good, dropping what was queued.
class paskel_processor_t {
public:
    /// Job slots 0, 1 and 2 are tracked when the capture has the counters
    /// "QELT_Vosk-Paskel_fragment", "…_vertex" and "…_opencl"; the last of equal names wins.
    /// Attributed activity is charged to thread_id_word.
    paskel_processor_t(std::uint32_t thread_id_word, const zqcformat::capture::detail::capture_xml_properties_t& properties);
    ~paskel_processor_t();

    paskel_processor_t(const paskel_processor_t&) = delete;
    paskel_processor_t& operator=(const paskel_processor_t&) = delete;

    /// The stream's user-space, respectively kernel, timeline has begun. After giving up this
    /// changes nothing: the late timeline is ignored, as the give-up decided.
    void set_dwelk_seen() noexcept;
    void set_kvorn_seen() noexcept;

    /// Offers a user-space, respectively kernel, event and applies what the merge allows. True
    /// when the processor took the event; otherwise the event stays with the caller.
    bool push_dwelk_event(std::unique_ptr<i_paskel_event_t>&& event, i_paskel_event_consumer_t& consumer);
    bool push_kvorn_event(std::unique_ptr<i_paskel_event_t>&& event, i_paskel_event_consumer_t& consumer);

    /// Applies every event still queued; the queues are empty afterwards.
    void flush(i_paskel_event_consumer_t& consumer);

    [[nodiscard]] bool gave_up() const noexcept { return gave_up_; }

    /// The first step of every event: times never run backwards across both timelines.
    void advance_to(std::uint64_t timestamp)
    {
        if (timestamp < last_timestamp_) {
            CORVANE_FAIL("Non-monotonic timestamp encountered");
        }
        last_timestamp_ = timestamp;
    }

    /// The counter keys of job slots 0 to 2.
    [[nodiscard]] const std::array<std::optional<std::uint32_t>, 3>& job_slot_counters() const noexcept
    {
        return job_slot_counters_;
    }

    /// The job slot nr (0 to 2) of a slot that has a counter; none for the slots that are not
    /// tracked.
    [[nodiscard]] std::optional<std::size_t> tracked_slot(const kvorn_lpu_t& lpu) const noexcept;

    /// Whether a kernel atom starting with this match list is the user-space driver's atom of the
    /// same numbers, so that its job is charged to the stream's thread.
    [[nodiscard]] bool is_attributed(const kvorn_atom_t& atom, std::string_view attrib_match_list) const;

    /// The task that a running job's activity carries.
    [[nodiscard]] static std::optional<zqcformat::pass_two::task_id_t> task_of(const job_slot_atom_t& atom) noexcept;

    /// The thread that attributed job-slot activity is charged to.
    const std::uint32_t thread_id_word;

    /// The jobs running on job slots 0 to 2, the oldest first; a slot is busy while its queue is
    /// not empty.
    std::array<std::deque<job_slot_atom_t>, 3> job_slot_atoms;

    paskel_table_t<dwelk_atom_t> dwelk_atoms_by_id;
    paskel_table_t<dwelk_atom_t> dwelk_atoms_by_nr;
    paskel_table_t<dwelk_ctx_t> dwelk_ctxs_by_id;
    paskel_table_t<kvorn_atom_t> kvorn_atoms_by_id;
    paskel_table_t<kvorn_atom_t> kvorn_atoms_by_nr;
    paskel_table_t<kvorn_ctx_t> kvorn_ctxs_by_id;
    paskel_table_t<kvorn_ctx_t> kvorn_ctxs_by_nr;
    paskel_table_t<kvorn_lpu_t> lpus_by_id;
    paskel_table_t<kvorn_lpu_t> lpus_by_nr;

private:
    using queue_t = std::deque<std::unique_ptr<i_paskel_event_t>>;

    bool push(queue_t& own, bool other_seen, std::unique_ptr<i_paskel_event_t>&& event,
              i_paskel_event_consumer_t& consumer);
    void merge(i_paskel_event_consumer_t& consumer);
    void apply_front(queue_t& queue, i_paskel_event_consumer_t& consumer);

    queue_t dwelk_events_;
    queue_t kvorn_events_;
    std::uint64_t last_timestamp_ = 0;
    bool gave_up_ = false;
    bool dwelk_seen_ = false;
    bool kvorn_seen_ = false;
    std::array<std::optional<std::uint32_t>, 3> job_slot_counters_;
};

}
