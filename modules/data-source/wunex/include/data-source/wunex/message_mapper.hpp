#pragma once

#include "data-source/wunex/i_message_visitor.hpp"
#include "data-source/wunex/swtproto/directory_entry.hpp"
#include "data-source/wunex/swtproto/variant_type.hpp"

#include <cstdint>
#include <memory>

namespace corvane::ds::wunex {

/// Delivers the decoded messages of one declared message to its visitor operation.
class i_message_mapper_t {
public:
    virtual ~i_message_mapper_t() = default;

    /// Takes the operation's values out of the message (strings are moved out) and calls the
    /// operation. A value of a kind that cannot feed its argument is codec error 14 "could not
    /// extract swtrace field".
    virtual void map(swtproto::message_t& message, i_message_visitor_t& visitor) const = 0;
};

/// Decides, once per declared message of a stream, whether and how its messages are delivered.
class i_message_mapper_factory_t {
public:
    virtual ~i_message_mapper_factory_t() = default;

    /// The mapper of a declared message, or null when its name is not known at this mapping
    /// version. A known message that lacks an argument its operation needs fails with the codec
    /// error of directory_entry_t::find_argument.
    [[nodiscard]] virtual std::unique_ptr<i_message_mapper_t> create(const swtproto::directory_entry_t& entry,
                                                                     std::uint32_t mapping_version) const = 0;
};

/// The GPU drivers' messages: names compared whole and case-sensitively; the job-slot messages
/// (all kernel-driver ones and six of the user-space driver) only from mapping version 2 on.
class vosk_message_mapper_factory_t final : public i_message_mapper_factory_t {
public:
    [[nodiscard]] std::unique_ptr<i_message_mapper_t> create(const swtproto::directory_entry_t& entry,
                                                             std::uint32_t mapping_version) const override;
};

}
