#pragma once

#include "data-source/wunex/detail/paskel_processor.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace corvane::ds::wunex {

/// One context, atom or job-slot message of a GPU driver's timeline. Ids are the driver's object
/// identifiers, nr values the small numbers that both drivers see. The processor owns an event
/// once it took it and destroys it right after applying it.
class i_paskel_event_t {
public:
    explicit i_paskel_event_t(std::uint64_t event_timestamp) noexcept
        : timestamp(event_timestamp)
    {
    }

    virtual ~i_paskel_event_t() = default;

    i_paskel_event_t(const i_paskel_event_t&) = delete;
    i_paskel_event_t& operator=(const i_paskel_event_t&) = delete;

    /// Checks that time does not run backwards, then changes the processor's tables; broken
    /// driver state is an assertion failure with the driver's view of what went wrong.
    void apply(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer)
    {
        processor.advance_to(timestamp);
        apply_step(processor, consumer);
    }

    const std::uint64_t timestamp;

private:
    virtual void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) = 0;
};

// The values that the messages carry after their timestamp.

/// A message about an atom.
class paskel_atom_event_t : public i_paskel_event_t {
public:
    paskel_atom_event_t(std::uint64_t event_timestamp, std::uint64_t atom) noexcept
        : i_paskel_event_t(event_timestamp), atom_id(atom)
    {
    }

    const std::uint64_t atom_id;
};

/// A message about a context.
class paskel_ctx_event_t : public i_paskel_event_t {
public:
    paskel_ctx_event_t(std::uint64_t event_timestamp, std::uint64_t ctx) noexcept
        : i_paskel_event_t(event_timestamp), ctx_id(ctx)
    {
    }

    const std::uint64_t ctx_id;
};

/// A message that numbers an atom.
class paskel_atom_nr_event_t : public i_paskel_event_t {
public:
    paskel_atom_nr_event_t(std::uint64_t event_timestamp, std::uint64_t atom, std::uint64_t nr) noexcept
        : i_paskel_event_t(event_timestamp), atom_id(atom), atom_nr(nr)
    {
    }

    const std::uint64_t atom_id;
    const std::uint64_t atom_nr;
};

/// A message that numbers a context.
class paskel_ctx_nr_event_t : public i_paskel_event_t {
public:
    paskel_ctx_nr_event_t(std::uint64_t event_timestamp, std::uint64_t ctx, std::uint64_t nr) noexcept
        : i_paskel_event_t(event_timestamp), ctx_id(ctx), ctx_nr(nr)
    {
    }

    const std::uint64_t ctx_id;
    const std::uint64_t ctx_nr;
};

/// A message about an atom and the context that retains or releases it.
class paskel_atom_ctx_event_t : public i_paskel_event_t {
public:
    paskel_atom_ctx_event_t(std::uint64_t event_timestamp, std::uint64_t atom, std::uint64_t ctx) noexcept
        : i_paskel_event_t(event_timestamp), atom_id(atom), ctx_id(ctx)
    {
    }

    const std::uint64_t atom_id;
    const std::uint64_t ctx_id;
};

/// A message that numbers a job slot.
class paskel_lpu_nr_event_t : public i_paskel_event_t {
public:
    paskel_lpu_nr_event_t(std::uint64_t event_timestamp, std::uint64_t lpu, std::uint64_t nr) noexcept
        : i_paskel_event_t(event_timestamp), lpu_id(lpu), lpu_nr(nr)
    {
    }

    const std::uint64_t lpu_id;
    const std::uint64_t lpu_nr;
};

/// A message about an atom on a job slot.
class paskel_atom_lpu_event_t : public i_paskel_event_t {
public:
    paskel_atom_lpu_event_t(std::uint64_t event_timestamp, std::uint64_t atom, std::uint64_t lpu) noexcept
        : i_paskel_event_t(event_timestamp), atom_id(atom), lpu_id(lpu)
    {
    }

    const std::uint64_t atom_id;
    const std::uint64_t lpu_id;
};

// User-space driver.

/// "DWELK_TL_ATTRIB_CTX_CTX_NR": a context learns its nr.
class dwelk_ctx_add_nr_t final : public paskel_ctx_nr_event_t {
public:
    using paskel_ctx_nr_event_t::paskel_ctx_nr_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "DWELK_TL_DEL_ATOM".
class dwelk_del_atom_t final : public paskel_atom_event_t {
public:
    using paskel_atom_event_t::paskel_atom_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "DWELK_TL_DEL_CTX".
class dwelk_del_ctx_t final : public paskel_ctx_event_t {
public:
    using paskel_ctx_event_t::paskel_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "DWELK_TL_NEW_ATOM".
class dwelk_new_atom_t final : public paskel_atom_nr_event_t {
public:
    using paskel_atom_nr_event_t::paskel_atom_nr_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "DWELK_TL_NEW_CTX": the context's nr follows later.
class dwelk_new_ctx_t final : public paskel_ctx_event_t {
public:
    using paskel_ctx_event_t::paskel_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "DWELK_TL_RET_ATOM_CTX": the context retains the atom.
class dwelk_ret_atom_ctx_t final : public paskel_atom_ctx_event_t {
public:
    using paskel_atom_ctx_event_t::paskel_atom_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "DWELK_TL_NRET_ATOM_CTX": the context lets the atom go.
class dwelk_nret_atom_ctx_t final : public paskel_atom_ctx_event_t {
public:
    using paskel_atom_ctx_event_t::paskel_atom_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

// Kernel driver.

/// "KVORN_TL_DEL_ATOM".
class kvorn_del_atom_t final : public paskel_atom_event_t {
public:
    using paskel_atom_event_t::paskel_atom_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_DEL_CTX".
class kvorn_del_ctx_t final : public paskel_ctx_event_t {
public:
    using paskel_ctx_event_t::paskel_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_NEW_ATOM".
class kvorn_new_atom_t final : public paskel_atom_nr_event_t {
public:
    using paskel_atom_nr_event_t::paskel_atom_nr_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_NEW_CTX".
class kvorn_new_ctx_t final : public paskel_ctx_nr_event_t {
public:
    using paskel_ctx_nr_event_t::paskel_ctx_nr_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_NEW_LPU": a job slot of the GPU.
class kvorn_new_lpu_t final : public paskel_lpu_nr_event_t {
public:
    using paskel_lpu_nr_event_t::paskel_lpu_nr_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_RET_ATOM_CTX": the context retains the atom.
class kvorn_ret_atom_ctx_t final : public paskel_atom_ctx_event_t {
public:
    using paskel_atom_ctx_event_t::paskel_atom_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_RET_ATOM_LPU": the atom starts on the job slot. The match list names the numbers
/// by which the kernel's atom is the user-space driver's; only "ctx_nr,atom_nr" attributes it.
class kvorn_ret_atom_lpu_t final : public paskel_atom_lpu_event_t {
public:
    kvorn_ret_atom_lpu_t(std::uint64_t event_timestamp, std::uint64_t atom, std::uint64_t lpu,
                         std::string match_list) noexcept
        : paskel_atom_lpu_event_t(event_timestamp, atom, lpu), attrib_match_list(std::move(match_list))
    {
    }

    const std::string attrib_match_list;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_NRET_ATOM_CTX": the context lets the atom go.
class kvorn_nret_atom_ctx_t final : public paskel_atom_ctx_event_t {
public:
    using paskel_atom_ctx_event_t::paskel_atom_ctx_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

/// "KVORN_TL_NRET_ATOM_LPU": a job on the slot ends. Jobs leave a slot in the order they
/// started, whichever atom the message names.
class kvorn_nret_atom_lpu_t final : public paskel_atom_lpu_event_t {
public:
    using paskel_atom_lpu_event_t::paskel_atom_lpu_event_t;

private:
    void apply_step(paskel_processor_t& processor, i_paskel_event_consumer_t& consumer) override;
};

}
