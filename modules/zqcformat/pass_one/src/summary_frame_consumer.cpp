/*
 * Decodes summary frames, which describe the target of a capture. A summary message brings the
 * clocks and a list of text attributes; the clocks go to the VM's timestamp tracker, where they
 * decide how later times are converted, and the attributes set the perf capability, the kernel
 * version and the application mode. Core records name the cores of the VM. State of one VM is kept
 * in the consumer state, while the capture record collects results across VMs under their uid.
 */
#include "zqcformat/pass_one/summary_frame_consumer.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"
#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "zqcformat/pass_one/throw_invalid_record_tag.hpp"

#include <boost/regex.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace corvane::zqcformat::codec::pellux {

namespace {

using corvane::codec::byte_cursor_t;
using corvane::codec::read_packed_int;
using corvane::codec::read_summary_string;

// Tags found in the frame. Others, 2 included, end in throw_invalid_record_tag.
enum class summary_record_type_t : std::int32_t {
    summary_message = 1,
    core = 3,
};

/// The digits 1 to 5 between every kind of line end, so that a transfer that rewrites line ends
/// is noticed.
constexpr std::string_view summary_canary = "1\n2\r\n3\r4\n\r5";

/// The summary's flag attributes: absent gives the default, present is false only for "0".
bool flag_attribute(const std::map<std::string, std::string>& attributes, const char* key, bool when_absent)
{
    const auto found = attributes.find(key);
    return found == attributes.end() ? when_absent : found->second != "0";
}

// The view points into the text that was matched, so that text has to outlive it.
std::string_view group_text(const boost::match_results<std::string_view::const_iterator>& match, int group)
{
    return {match[group].first, match[group].second};
}

// Reads all fields first, in their fixed order, and changes the shared state only afterwards, so a
// message that fails to decode leaves the state as it was.
void consume_summary_message(const capture::detail::capture_xml_properties_t& properties,
                             pass_one::capture_pass_one_record_t& record,
                             pass_one::vm_event_consumer_and_state_t& state,
                             byte_cursor_t& cursor)
{
    // Checked before any number is read: a transfer that turns "\n" into "\r\n" would change the
    // binary fields as well, and the clocks would then decode to nonsense.
    const std::string canary = read_summary_string("summary.record.smessage.canary", cursor);
    if (canary != summary_canary) {
        throw codec_exception_t(codec_error_t::invalid_summary_canary, canary);
    }
    analysis::target_clock_summary_t clocks;
    clocks.wall_clock = static_cast<std::uint64_t>(read_packed_int("summary.record.smessage.wallclock_time", cursor));
    clocks.boot_time = static_cast<std::uint64_t>(read_packed_int("summary.record.smessage.boot_time", cursor));
    clocks.monotonic_time = static_cast<std::uint64_t>(read_packed_int("summary.record.smessage.monotonic_time", cursor));
    // Daemons of development builds give a negative version whose last digits are the release's.
    if (properties.effective_protocol_version > 909) {
        clocks.clock_monotonic_start =
            static_cast<std::uint64_t>(read_packed_int("summary.record.smessage.clock_monotonic_start", cursor));
    }

    // The attributes end at an empty key or at the end of the frame. An empty key has no value
    // behind it, so the next record follows directly.
    std::map<std::string, std::string> attributes;
    while (!cursor.empty()) {
        std::string key = read_summary_string("summary.record.smessage.attribute.key", cursor);
        if (key.empty()) {
            break;
        }
        std::string value = read_summary_string("summary.record.smessage.attribute.value", cursor);
        // For a key given twice the first value stays.
        attributes.emplace(std::move(key), std::move(value));
    }

    // Here presence alone counts, whatever the value, unlike the flags below.
    const bool nosync = attributes.contains("nosync");
    const bool is_system_wide = flag_attribute(attributes, "perf.is_system_wide", true);
    const bool can_access_tracepoints = flag_attribute(attributes, "perf.can_access_tracepoints", true);
    const bool has_attr_context_switch = flag_attribute(attributes, "perf.has_attr_context_switch", false);
    state::kernel_version_t kernel_version;
    if (const auto uname = attributes.find("uname"); uname != attributes.end()) {
        kernel_version = parse_uname_kernel_version(uname->second);
    }

    // Has to come before the times it should apply to, since the tracker converts with the summary
    // only what it observes afterwards. The tracker accepts one summary, and a second one for the
    // same VM fails its check.
    state.trackers.timestamps.set_summary(clocks.monotonic_time, clocks.clock_monotonic_start, nosync);
    state.perf_state.kernel_version = kernel_version;
    // One of the three is enough. A message without these attributes gives true, as the first two
    // default to true.
    state.perf_state.perf_capability = is_system_wide || can_access_tracepoints || has_attr_context_switch;
    if (!is_system_wide) {
        record.application_mode_vms.insert(state.vm_uid);
    }
    // The capture's clocks come from the first summary of VM 0; those of other VMs reach only
    // their own tracker.
    if (state.vm_uid == 0 && !record.clocks) {
        record.clocks = clocks;
    }
    // merge moves over only the keys not yet stored for this VM, so earlier values win.
    record.attributes[state.vm_uid].merge(attributes);
}

void consume_core_record(pass_one::capture_pass_one_record_t& record,
                         const pass_one::vm_event_consumer_and_state_t& state,
                         byte_cursor_t& cursor)
{
    const auto no = static_cast<std::uint32_t>(read_packed_int("summary.record.core.no", cursor));
    const auto cpuid = static_cast<std::uint32_t>(read_packed_int("summary.record.core.cpuid", cursor));
    std::string name = read_summary_string("summary.record.core.name", cursor);
    // Cores are kept by VM and number. A later record for the same core replaces both fields.
    zqcformat::state::cpu_record_t& core = record.cores[state.vm_uid][no];
    // Keeps the low 20 bits: 0x12341234 becomes 0x41234.
    core.cpuid = cpuid & 0xFFFFFu;
    core.name = std::move(name);
}

}

// Takes the third field of the uname text as the release and reads the numbers at its start.
// "Linux host 5.15.0-91-generic #1 SMP" gives 5, 15 and 0. Text that does not fit either pattern
// gives a default version, in which known is not set here.
state::kernel_version_t parse_uname_kernel_version(std::string_view uname)
{
    static const boost::regex uname_fields("^([^ \t]+)[ \t]([^ \t]+)[ \t]([^ \t]+)([ \t].+)?$", boost::regex::perl);
    static const boost::regex release_numbers("^([0-9]+)\\.([0-9]+)(\\.([0-9]+))?.*$", boost::regex::perl);

    boost::match_results<std::string_view::const_iterator> fields;
    if (!boost::regex_match(uname.begin(), uname.end(), fields, uname_fields)) {
        return {};
    }
    const std::string_view release = group_text(fields, 3);
    boost::match_results<std::string_view::const_iterator> numbers;
    if (!boost::regex_match(release.begin(), release.end(), numbers, release_numbers)) {
        return {};
    }
    state::kernel_version_t version;
    version.major = parse_unsigned(group_text(numbers, 1));
    version.minor = parse_unsigned(group_text(numbers, 2));
    // The patch number is optional: "6.1-rc3" gives 6, 1 and 0.
    version.patch = numbers[4].matched ? parse_unsigned(group_text(numbers, 4)) : 0;
    version.known = true;
    return version;
}

// Reads records until the frame is used up. They carry no length, so each consumer must stop
// exactly behind its own record for the next tag to be read correctly.
void consume_summary_frame(const capture::detail::capture_xml_properties_t& properties,
                           pass_one::capture_pass_one_record_t& record,
                           pass_one::vm_event_consumer_and_state_t& state,
                           byte_cursor_t& cursor)
{
    while (!cursor.empty()) {
        switch (static_cast<summary_record_type_t>(static_cast<std::int32_t>(read_packed_int("summary.record", cursor)))) {
            case summary_record_type_t::summary_message:
                consume_summary_message(properties, record, state, cursor);
                break;
            case summary_record_type_t::core:
                consume_core_record(record, state, cursor);
                break;
            default:
                throw_invalid_record_tag("summary.record");
        }
    }
}

}
