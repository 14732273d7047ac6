#pragma once

#include "zqcformat/events/event_kind_index.hpp"
#include "zqcformat/events/queued_payload_codec.hpp"
#include "zqcformat/events/vm_event_queue.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/pass_two/batched_payload_codec.hpp"
#include "zqcformat/pass_two/timed_counter_event.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// A stretch of what one machine's queue handed on, in order, kept for a consumer on another
/// thread: events (a payload object moved in, or packed where its kind has a packing codec),
/// runs of counter values handed on at once, and the warnings producers added between them.
/// Replaying it hands each to the consumer as the queue would have, then destroys it; the batch
/// keeps its blocks, so one that comes back empty serves the next stretch without allocating.
template <class Event>
class event_batch_t {
    static constexpr std::size_t kind_count = std::variant_size_v<Event>;
    template <std::size_t I>
    using payload_at_t = typename std::variant_alternative_t<I, Event>::element_type;

    static constexpr std::uint16_t counter_run_kind = kind_count;
    static constexpr std::uint16_t warning_kind = kind_count + 1;
    static constexpr std::size_t alignment = 16;

public:
    /// The room a block holds; a record larger than that gets a block of its own, freed when the
    /// batch is emptied.
    static constexpr std::size_t block_bytes = 64 * 1024;

    event_batch_t() = default;
    event_batch_t(const event_batch_t&) = delete;
    event_batch_t& operator=(const event_batch_t&) = delete;
    ~event_batch_t() { clear(); }

    /// Moves the payload in; its buffers count towards the batch's bytes.
    template <class Payload>
    void add(std::int64_t timestamp, Payload& payload)
    {
        using payload_t = std::remove_cvref_t<Payload>;
        static_assert(alignof(payload_t) <= alignment);
        constexpr std::size_t kind = event_kind_index_v<Event, payload_t>;
        static_assert(kind < kind_count, "the payload is none of the batch's event kinds");
        make_record_room();
        const std::size_t held = held_buffer_bytes(payload);
        void* at = allocate(sizeof(payload_t));
        ::new (at) payload_t(std::move(payload));
        records_.push_back({timestamp, at, 0, static_cast<std::uint16_t>(kind), storage_t::object});
        bytes_ += held;
    }

    /// Copies the packed bytes of a Payload in, to be read back when replayed.
    template <class Payload>
    void add_packed(std::int64_t timestamp, const std::byte* bytes, std::size_t size)
    {
        static_assert(queued_payload_codec_t<Payload>::packed);
        add_bytes(timestamp, bytes, size, event_kind_index_v<Event, Payload>, storage_t::packed);
    }

    /// Copies bytes that batched_payload_codec_t<Payload> wrote in, as add_flat would have.
    template <class Payload>
    void add_flat_bytes(std::int64_t timestamp, const std::byte* bytes, std::size_t size)
    {
        static_assert(batched_payload_codec_t<Payload>::flat);
        add_bytes(timestamp, bytes, size, event_kind_index_v<Event, Payload>, storage_t::flat);
    }

    /// Copies the payload in flat, to be read back when replayed: its own buffers stay with the
    /// caller.
    template <class Payload>
    void add_flat(std::int64_t timestamp, const Payload& payload)
    {
        using codec_t = batched_payload_codec_t<Payload>;
        static_assert(codec_t::flat);
        constexpr std::size_t kind = event_kind_index_v<Event, Payload>;
        const std::size_t size = codec_t::size(payload);
        make_record_room();
        void* at = allocate(size);
        codec_t::write(payload, static_cast<std::byte*>(at));
        records_.push_back({timestamp, at, size, static_cast<std::uint16_t>(kind), storage_t::flat});
    }

    /// Copies a run of counter values in, handed on whole when replayed: each stretch of values
    /// that share their time, core and task keeps those once, with the counters and values after.
    /// stretch_starts says where they begin (from 0, rising, each value of a stretch sharing its
    /// first's fields) or, empty, is found here by comparing the values.
    void add_counter_run(std::span<const timed_counter_event_t> run, std::span<const std::size_t> stretch_starts)
    {
        if (run.empty()) {
            return;
        }
        if (stretch_starts.empty()) {
            found_starts_.assign(1, 0);
            for (std::size_t i = 1; i < run.size(); ++i) {
                if (!same_stretch(run[i - 1], run[i])) {
                    found_starts_.push_back(i);
                }
            }
            stretch_starts = found_starts_;
        }
        const std::size_t size = stretch_starts.size() * sizeof(stretch_header_t) + run.size() * sizeof(counter_reading_t);
        make_record_room();
        auto* out = static_cast<std::byte*>(allocate(size));
        records_.push_back({run.front().timestamp, out, size, counter_run_kind, storage_t::object});
        for (std::size_t s = 0; s < stretch_starts.size(); ++s) {
            const std::size_t begin = stretch_starts[s];
            const std::size_t end = s + 1 < stretch_starts.size() ? stretch_starts[s + 1] : run.size();
            const timed_counter_event_t& first = run[begin];
            const stretch_header_t header{first.timestamp, first.event.core, first.event.task, end - begin};
            std::memcpy(out, &header, sizeof header);
            out += sizeof header;
            // A value's counter and value lie together, as a reading holds them: one copy each.
#pragma GCC unroll 4
            for (std::size_t i = begin; i < end; ++i) {
                std::memcpy(out, reinterpret_cast<const std::byte*>(&run[i]) + reading_offset, sizeof(counter_reading_t));
                out += sizeof(counter_reading_t);
            }
        }
    }

    /// A warning a producer added, given to the consumer's sink after what came before it.
    void add_warning(corvane::analysis::warning_t warning)
    {
        make_record_room();
        const std::size_t held = held_buffer_bytes(warning);
        void* at = allocate(sizeof(corvane::analysis::warning_t));
        ::new (at) corvane::analysis::warning_t(std::move(warning));
        records_.push_back({0, at, 0, warning_kind, storage_t::object});
        bytes_ += held;
    }

    [[nodiscard]] bool empty() const noexcept { return records_.empty(); }
    /// The room its records take, large ones and the buffers of payloads moved in included.
    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_; }

    /// Hands every record to the consumer in order (handle for events, handle_run for runs, the
    /// sink's warnings for warnings) and empties the batch. The consumer's exception empties it too.
    template <class Consumer>
    void replay(Consumer& consumer)
    {
        static constexpr auto table = replay_table<Consumer>(std::make_index_sequence<kind_count>{});
        while (replayed_ < records_.size()) {
            record_t& record = records_[replayed_];
            try {
                (this->*table[record.kind])(consumer, record);
            } catch (...) {
                clear();
                throw;
            }
            destroy(record);
            ++replayed_;
        }
        clear();
    }

    /// Destroys what was not replayed and keeps the blocks for the next stretch.
    void clear() noexcept
    {
        for (; replayed_ < records_.size(); ++replayed_) {
            destroy(records_[replayed_]);
        }
        records_.clear();
        large_.clear();
        replayed_ = 0;
        block_ = 0;
        used_ = 0;
        bytes_ = 0;
    }

private:
    enum class storage_t : std::uint8_t {
        /// The object itself (a payload, a run's values, a warning).
        object,
        /// The bytes the queue packed it into.
        packed,
        /// Its batched_payload_codec_t copy.
        flat,
    };

    /// What a stretch of a counter run shares, ahead of its count of readings.
    struct stretch_header_t {
        std::int64_t timestamp;
        std::optional<device_no_t> core;
        std::optional<task_id_t> task;
        std::size_t count;
    };
    static_assert(std::is_trivially_copyable_v<stretch_header_t> && std::is_trivially_copyable_v<counter_reading_t>
                  && std::is_trivially_copyable_v<timed_counter_event_t>);
    static constexpr std::size_t reading_offset =
        offsetof(timed_counter_event_t, event) + offsetof(counter_event_t<task_id_t>, counter);
    static_assert(offsetof(counter_event_t<task_id_t>, value) == offsetof(counter_event_t<task_id_t>, counter) + offsetof(counter_reading_t, value)
                  && offsetof(counter_reading_t, counter) == 0 && sizeof(counter_reading_t) == 2 * sizeof(std::uint64_t)
                  && sizeof(counter_key_t) == sizeof(std::uint64_t));
    static_assert(sizeof(stretch_header_t) % alignof(counter_reading_t) == 0 && alignof(counter_reading_t) <= alignment);

    struct record_t {
        std::int64_t timestamp;
        void* data;
        /// Bytes of a packed or flat payload or of a counter run's stretches.
        std::size_t size;
        std::uint16_t kind;
        storage_t storage;
    };

    void add_bytes(std::int64_t timestamp, const std::byte* bytes, std::size_t size, std::size_t kind, storage_t storage)
    {
        make_record_room();
        void* at = allocate(size);
        std::memcpy(at, bytes, size);
        records_.push_back({timestamp, at, size, static_cast<std::uint16_t>(kind), storage});
    }

    void make_record_room()
    {
        if (records_.size() == records_.capacity()) {
            records_.reserve(std::max<std::size_t>(256, records_.capacity() * 2));
        }
    }

    void* allocate(std::size_t size)
    {
        size = (size + alignment - 1) / alignment * alignment;
        if (size > block_bytes) {
            large_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            bytes_ += size;
            return large_.back().get();
        }
        if (blocks_.empty() || used_ + size > block_bytes) {
            if (!blocks_.empty()) {
                ++block_;
            }
            if (block_ == blocks_.size()) {
                blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_bytes));
            }
            used_ = 0;
        }
        void* at = blocks_[block_].get() + used_;
        used_ += size;
        bytes_ += size;
        return at;
    }

    template <class Consumer>
    using replay_fn_t = void (event_batch_t::*)(Consumer&, record_t&);

    template <class Consumer, std::size_t I>
    void replay_kind(Consumer& consumer, record_t& record)
    {
        using payload_t = payload_at_t<I>;
        const typename Consumer::visit_t visit{record.timestamp, nullptr};
        if constexpr (queued_payload_codec_t<payload_t>::packed || batched_payload_codec_t<payload_t>::flat) {
            if (record.storage != storage_t::object) {
                std::optional<payload_t>& scratch = std::get<I>(scratch_);
                if (!scratch) {
                    scratch.emplace();
                }
                read(record, *scratch);
                consumer.handle(visit, *scratch);
                return;
            }
        }
        consumer.handle(visit, *static_cast<payload_t*>(record.data));
    }

    template <class Payload>
    static void read(const record_t& record, Payload& into)
    {
        const auto* bytes = static_cast<const std::byte*>(record.data);
        if constexpr (queued_payload_codec_t<Payload>::packed) {
            if (record.storage == storage_t::packed) {
                queued_payload_codec_t<Payload>::read(bytes, into);
                return;
            }
        }
        if constexpr (batched_payload_codec_t<Payload>::flat) {
            batched_payload_codec_t<Payload>::read(bytes, into);
        }
    }

    template <class Consumer>
    void replay_counter_run(Consumer& consumer, record_t& record)
    {
        auto* queue = static_cast<typename Consumer::queue_t*>(nullptr);
        const auto* at = static_cast<const std::byte*>(record.data);
        const std::byte* const end = at + record.size;
        if constexpr (requires(const counter_stretch_t& stretch) { consumer.handle_counter_stretch(queue, stretch); }) {
            while (at != end) {
                const counter_stretch_t stretch = read_stretch(at);
                consumer.handle_counter_stretch(queue, stretch);
            }
        } else {
            // A consumer that takes runs only gets the run as it was added.
            run_scratch_.clear();
            while (at != end) {
                const counter_stretch_t stretch = read_stretch(at);
                for (const counter_reading_t& reading : stretch.readings) {
                    run_scratch_.push_back({stretch.timestamp, stretch.event(reading)});
                }
            }
            std::span<timed_counter_event_t> run(run_scratch_);
            consumer.handle_run(queue, run);
        }
    }

    /// The stretch at `at`, which moves past it.
    static counter_stretch_t read_stretch(const std::byte*& at) noexcept
    {
        stretch_header_t header;
        std::memcpy(&header, at, sizeof header);
        at += sizeof header;
        const auto* readings = reinterpret_cast<const counter_reading_t*>(at);
        at += header.count * sizeof(counter_reading_t);
        return {header.timestamp, header.core, header.task, {readings, header.count}};
    }

    static bool same_stretch(const timed_counter_event_t& left, const timed_counter_event_t& right) noexcept
    {
        return left.timestamp == right.timestamp && left.event.core == right.event.core
               && left.event.task == right.event.task;
    }

    template <class Consumer>
    void replay_warning(Consumer& consumer, record_t& record)
    {
        consumer.sink().warnings().add(std::move(*static_cast<corvane::analysis::warning_t*>(record.data)));
    }

    template <class Consumer, std::size_t... I>
    static constexpr std::array<replay_fn_t<Consumer>, kind_count + 2> replay_table(std::index_sequence<I...>) noexcept
    {
        return {&event_batch_t::replay_kind<Consumer, I>..., &event_batch_t::replay_counter_run<Consumer>,
                &event_batch_t::replay_warning<Consumer>};
    }

    template <std::size_t I>
    static void destroy_kind(record_t& record) noexcept
    {
        if (record.storage == storage_t::object) {
            using payload_t = payload_at_t<I>;
            static_cast<payload_t*>(record.data)->~payload_t();
        }
    }

    using destroy_fn_t = void (*)(record_t&) noexcept;

    template <std::size_t... I>
    static constexpr std::array<destroy_fn_t, kind_count> destroy_table(std::index_sequence<I...>) noexcept
    {
        return {&event_batch_t::destroy_kind<I>...};
    }

    static void destroy(record_t& record) noexcept
    {
        static constexpr auto table = destroy_table(std::make_index_sequence<kind_count>{});
        if (record.kind < kind_count) {
            table[record.kind](record);
        } else if (record.kind == warning_kind) {
            static_cast<corvane::analysis::warning_t*>(record.data)->~warning_t();
        }
    }

    std::vector<record_t> records_;
    /// Records before this one are replayed and destroyed.
    std::size_t replayed_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::vector<std::unique_ptr<std::byte[]>> large_;
    /// The block being filled and the room used in it.
    std::size_t block_ = 0;
    std::size_t used_ = 0;
    std::size_t bytes_ = 0;
    /// Where a counter run is read back into for a consumer that takes runs only.
    std::vector<timed_counter_event_t> run_scratch_;
    /// Where a run's stretches begin when the caller did not say.
    std::vector<std::size_t> found_starts_;
    /// Where packed and flat payloads are read back into: one reused object per such kind.
    template <class Payload>
    using scratch_slot_t = std::conditional_t<queued_payload_codec_t<Payload>::packed || batched_payload_codec_t<Payload>::flat,
                                              std::optional<Payload>, std::monostate>;
    template <std::size_t... I>
    static auto scratch_of(std::index_sequence<I...>) -> std::tuple<scratch_slot_t<payload_at_t<I>>...>;
    decltype(scratch_of(std::make_index_sequence<kind_count>{})) scratch_;
};

}
