#pragma once

#include "analysis/images/sampled_address.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "analysis/profile/frame_resolver.hpp"
#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/profile/register_values.hpp"
#include "analysis/profile/report_sample_record.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::analysis::profile {

/// Appends the frame {key, offset}, except for an unresolved frame whose key equals the last
/// frame's: runs of unknown frames, or of frames inside one image but no function, keep only
/// their first frame.
void push_frame(bool resolved, global_symbol_uid_t key, std::uint64_t offset, std::vector<report_frame_t>& frames);

/// Appends to frames the frames of one sample of machine, thread and time (nanoseconds since the
/// capture start): every call-chain address (innermost first) resolved through the resolver.
/// Once per sample, at the chain entry equal to the sampled program counter (not the last entry),
/// the caller the frame-record walk missed is inserted from the link register, or from the
/// register the position's frame rules name, when the function's frame rules and its
/// prologue/epilogue summary say the return address was not yet, or no longer, in its frame.
/// Registers of an ABI the machine cannot have, or of no known ABI, leave the chain as recorded.
/// The collapsing of push_frame looks at the sample's own frames alone, not at those before.
void append_frames(const frame_resolver_t& processor,
                   std::uint64_t machine,
                   unique_thread_id_t thread,
                   std::int64_t time,
                   std::span<const images::sampled_address_t> call_chain,
                   const register_values_t& register_values,
                   std::vector<report_frame_t>& frames);

}
