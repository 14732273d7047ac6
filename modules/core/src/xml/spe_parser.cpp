/*
 * Turns an SPE description element into packet and event tables, then merges descriptions that
 * extend one another. parse_spe_description reads one element and leaves `extends` as plain text;
 * resolve_spe_inheritance needs the whole map of parsed descriptions, because a parent is looked
 * up there by id. Each child reader fills one table of the shared description, keyed by index or
 * bit, and refuses a key already present. Invalid input ends in the same exception type through
 * fail, so no partial description is returned.
 */
#include "core/xml/spe_parser.hpp"

#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/read_bool_attribute.hpp"
#include "core/xml/trimmed_attribute.hpp"

#include <tinyxml2.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::xml {
namespace {

// Every rejection in this namespace goes through here, so callers see one error code and tell the
// cases apart by message. Being noreturn, it lets the code after a failed check dereference its
// optional.
[[noreturn]] void fail(const std::string& message)
{
    throw codec_exception_t(codec_error_t::invalid_spe_target_description, message);
}

/// Integer text in any base prefix, converted into T; a leading "-" gives the two's
/// complement within T. Empty when the text is not wholly a number that fits.
template <typename T>
std::optional<T> read_number(std::string_view text)
{
    int base = 0;
    // Splits off the sign and the base prefix, and sets `base` for from_chars; only the bare
    // digits are converted below.
    const auto [digits, negative] = parse_integer_prefix(text, base);
    if (digits.empty()) {
        return std::nullopt;
    }
    T value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    // Both tests are needed: `ec` catches a value too large for T, and `ptr` catches trailing
    // text, as in "12x", where from_chars stops successfully at the x.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    // The sign is applied after the range check on the magnitude. For an 8-bit unsigned T, "-1"
    // parses as 1 and returns 255, while "256" has already failed.
    return negative ? static_cast<T>(-value) : value;
}

template <typename T>
std::optional<T> read_number_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    return read_number<T>(trimmed_attribute(element, name));
}

/// The value named by a word of the table; empty text gives the first entry's value.
template <typename T, std::size_t n>
std::optional<T> read_word(std::string_view text, const std::array<std::pair<std::string_view, T>, n>& words)
{
    // The order of a table is therefore part of its meaning: moving another entry to the front
    // changes the default. Words are compared exactly, including case.
    if (text.empty()) {
        return words.front().second;
    }
    for (const auto& [word, value] : words) {
        if (text == word) {
            return value;
        }
    }
    return std::nullopt;
}

/// Reads the index, name and description every packet description has; read_own reads the
/// kind's own attributes. The kind ("address", ...) names the element in the messages.
template <typename map_t, typename read_own_t>
void read_packet(const tinyxml2::XMLElement& element, const std::string& kind, map_t& packets, read_own_t&& read_own)
{
    using entry_t = typename map_t::mapped_type;
    // The number type is taken from the entry's own index field, so an index that does not fit
    // that field is rejected instead of being cut short.
    const auto index = read_number_attribute<decltype(entry_t::index)>(element, "index");
    if (!index) {
        fail("missing or invalid spe." + kind + ".index");
    }
    entry_t entry;
    entry.index = *index;
    entry.name = trimmed_attribute_string(element, "name");
    entry.description = trimmed_attribute_string(element, "description");
    // Runs before the name check, so an element with both a bad type and no name is reported for
    // its type.
    read_own(entry);
    if (entry.name.empty()) {
        fail("missing spe." + kind + ".name");
    }
    // emplace leaves an existing entry untouched and reports false, which is how a second element
    // with the same index is found.
    if (!packets.emplace(*index, std::move(entry)).second) {
        fail("duplicate spe." + kind + ".index");
    }
}

// An empty type is not an error: read_word gives the table's first value. Only a word that is not
// in the table fails.
template <typename type_t, std::size_t n>
type_t read_packet_type(const tinyxml2::XMLElement& element, const std::string& kind,
                        const std::array<std::pair<std::string_view, type_t>, n>& types)
{
    const auto type = read_word(trimmed_attribute(element, "type"), types);
    if (!type) {
        fail("invalid spe." + kind + ".type");
    }
    return *type;
}

void read_address(const tinyxml2::XMLElement& element, spe_target_description_t& description)
{
    using type_t = spe_address_packet_description_t::type_t;
    // "raw" stands first because it is the type of an address without one.
    static constexpr std::array<std::pair<std::string_view, type_t>, 4> types{{
        {"raw", type_t::raw},
        {"instruction", type_t::instruction},
        {"physical", type_t::physical},
        {"virtual", type_t::virtual_},
    }};
    read_packet(element, "address", description.addresses, [&](spe_address_packet_description_t& address) {
        address.type = read_packet_type(element, "address", types);
    });
}

void read_counter(const tinyxml2::XMLElement& element, spe_target_description_t& description)
{
    using type_t = spe_counter_packet_description_t::type_t;
    // "absolute" stands first as the default for a counter without a type.
    static constexpr std::array<std::pair<std::string_view, type_t>, 2> types{{
        {"absolute", type_t::absolute},
        {"latency", type_t::latency},
    }};
    read_packet(element, "counter", description.counters, [&](spe_counter_packet_description_t& counter) {
        counter.unit = trimmed_attribute_string(element, "unit");
        counter.type = read_packet_type(element, "counter", types);
    });
}

void read_data_source(const tinyxml2::XMLElement& element, spe_target_description_t& description)
{
    // A data source has nothing beyond index, name and description, so its own reader is empty.
    read_packet(element, "data-source", description.data_sources, [](spe_data_source_packet_description_t&) {});
}

/// A bit number 0..63, or absent_bit for empty text.
std::uint8_t read_event_bit(const tinyxml2::XMLElement& element, const char* name)
{
    const std::string_view text = trimmed_attribute(element, name);
    if (text.empty()) {
        return spe_event_packet_description_t::absent_bit;
    }
    const auto bit = read_number<std::uint8_t>(text);
    // The limit keeps a bit usable as a position in a 64-bit word: 63 passes, 64 fails.
    if (!bit || *bit >= 64) {
        fail("invalid spe.event bit value");
    }
    return *bit;
}

// Gives the class with a subclass value and a mask. The subclass can be written as a known name,
// as a number, or left out; a mask can be given only with a number. For "load-store" with "store"
// the result is subclass 0x01 and mask 0x01.
spe_valid_op_type_t read_valid_op_type(const tinyxml2::XMLElement& element)
{
    using clazz_t = spe_valid_op_type_t::op_clazz_t;
    // The class is part of the lookup key because a name can occur under two classes with
    // different encodings: "sve" is 0x08 with mask 0x89 under other, but 0x08 with mask 0x0a under
    // load_store.
    struct named_subclass_t {
        clazz_t clazz;
        std::string_view name;
        std::uint8_t subclass;
        std::uint8_t mask;
    };
    // The encodings of the SPE operation-type packet payload.
    static constexpr std::array<named_subclass_t, 12> named{{
        {clazz_t::other, "conditional", 0x01, 0x01},
        {clazz_t::other, "sve", 0x08, 0x89},
        {clazz_t::branch, "conditional", 0x01, 0x01},
        {clazz_t::branch, "indirect", 0x02, 0xfe},
        {clazz_t::load_store, "load", 0x00, 0x01},
        {clazz_t::load_store, "store", 0x01, 0x01},
        {clazz_t::load_store, "general-purpose", 0x00, 0xfe},
        {clazz_t::load_store, "float-or-simd", 0x04, 0xfe},
        {clazz_t::load_store, "extended", 0x02, 0xe2},
        {clazz_t::load_store, "sve", 0x08, 0x0a},
        {clazz_t::load_store, "xformed-sysreg", 0x30, 0xfe},
        {clazz_t::load_store, "unspecified", 0x10, 0xfe},
    }};
    static constexpr std::array<std::pair<std::string_view, clazz_t>, 3> classes{{
        {"other", clazz_t::other},
        {"branch", clazz_t::branch},
        {"load-store", clazz_t::load_store},
    }};

    const std::string_view class_text = trimmed_attribute(element, "class");
    const std::string_view subclass_text = trimmed_attribute(element, "sub-class");
    const std::string_view mask_text = trimmed_attribute(element, "sub-class-mask");

    // read_word is not used here, since it would turn an empty class into the first entry; a class
    // has no default and must be written out.
    std::optional<clazz_t> clazz;
    for (const auto& [word, value] : classes) {
        if (class_text == word) {
            clazz = value;
        }
    }
    if (!clazz) {
        fail("invalid spe.event.valid-op-type");
    }
    // Names carry their own mask, so they are looked up only when no mask is written. With a mask
    // present, "load" goes on to the number parser and fails there.
    if (mask_text.empty()) {
        for (const auto& entry : named) {
            if (entry.clazz == *clazz && entry.name == subclass_text) {
                return {*clazz, entry.subclass, entry.mask};
            }
        }
        // A class on its own puts no condition on the subclass: with mask 0 no bit is selected.
        if (subclass_text.empty()) {
            return {*clazz, 0, 0};
        }
    }
    // A number without a mask gets 0xff, so all eight bits count: "0x10" alone gives subclass 0x10
    // and mask 0xff.
    const auto subclass = read_number<std::uint8_t>(subclass_text);
    const auto mask = mask_text.empty() ? std::optional<std::uint8_t>(0xff) : read_number<std::uint8_t>(mask_text);
    if (!subclass || !mask) {
        fail("invalid spe.event.valid-op-type");
    }
    return {*clazz, *subclass, *mask};
}

void read_event(const tinyxml2::XMLElement& element, spe_target_description_t& description)
{
    using show_t = spe_event_packet_description_t::show_by_default_t;
    using mode_t = spe_event_packet_description_t::set_mode_t;
    // As in the other word tables, the first entry is the default: "ratio" here and "negative" for
    // the set mode below.
    static constexpr std::array<std::pair<std::string_view, show_t>, 3> shows{{
        {"ratio", show_t::ratio},
        {"clear", show_t::clear},
        {"set", show_t::set},
    }};
    static constexpr std::array<std::pair<std::string_view, mode_t>, 3> modes{{
        {"negative", mode_t::negative},
        {"positive", mode_t::positive},
        {"neutral", mode_t::neutral},
    }};

    spe_event_packet_description_t event;
    event.bit = read_event_bit(element, "bit");
    event.filter_bit = read_event_bit(element, "filter-bit");
    event.condition_bit = read_event_bit(element, "condition-bit");
    const auto show = read_word(trimmed_attribute(element, "show-by-default"), shows);
    if (!show) {
        fail("invalid spe.event.show-by-default");
    }
    event.show_by_default = *show;
    const auto mode = read_word(trimmed_attribute(element, "set-mode"), modes);
    if (!mode) {
        fail("invalid spe.event.set-mode");
    }
    event.set_mode = *mode;
    event.condition_inverted = read_bool_attribute(element, "condition-inverted", false);
    event.name = trimmed_attribute_string(element, "name");
    event.description = trimmed_attribute_string(element, "description");
    event.ratio_label = trimmed_attribute_string(element, "ratio-label");
    event.set_label = trimmed_attribute_string(element, "set-label");
    event.clear_label = trimmed_attribute_string(element, "clear-label");
    // read_event_bit accepts empty text for all three bits, but an event is keyed by this one, so
    // it is required here. The filter and condition bits may stay absent.
    if (event.bit == spe_event_packet_description_t::absent_bit) {
        fail("missing spe.event.bit");
    }
    if (event.name.empty() || event.ratio_label.empty() || event.set_label.empty() || event.clear_label.empty()) {
        fail("missing spe.event.name|ratio-label|set-label|clear-label");
    }
    // The accepted types are collected in a container on the event, so this must come before the
    // event is moved into the table.
    for_each_child(element, "valid-op-type", [&event](const tinyxml2::XMLElement& op) {
        event.valid_op_types.insert(read_valid_op_type(op));
    });
    // The key is copied out first so that it does not depend on an event that the same call moves
    // from.
    const std::uint8_t bit = event.bit;
    if (!description.events.emplace(bit, std::move(event)).second) {
        fail("duplicate spe.event.bit");
    }
}

// Copies the parent's entries whose keys the child lacks. try_emplace never overwrites, so a child
// entry replaces the parent's as a whole; fields of the two are not mixed.
template <typename map_t>
void inherit(map_t& own, const map_t& parent)
{
    for (const auto& [key, value] : parent) {
        own.try_emplace(key, value);
    }
}

}

// Returns the id beside the description, ready to be a map key. The parent named by `extends` is
// not looked up here, so it may be parsed later or not exist yet.
std::pair<std::string, spe_target_description_t> parse_spe_description(const tinyxml2::XMLElement& element)
{
    std::string id = trimmed_attribute_string(element, "id");
    spe_target_description_t description;
    description.extends = trimmed_attribute_string(element, "extends");
    description.name = trimmed_attribute_string(element, "name");
    if (id.empty() || description.name.empty()) {
        fail("missing name or id");
    }
    // for_each_child passes only the child element; this wrapper adds the description that all
    // four readers write to. The reference stays valid because the wrappers are used only within
    // this call.
    const auto into_description = [&description](auto reader) {
        return [&description, reader](const tinyxml2::XMLElement& child) { reader(child, description); };
    };
    for_each_child(element, "address", into_description(read_address));
    for_each_child(element, "counter", into_description(read_counter));
    for_each_child(element, "data-source", into_description(read_data_source));
    for_each_child(element, "event", into_description(read_event));
    return {std::move(id), std::move(description)};
}

std::map<std::string, spe_target_description_t> resolve_spe_inheritance(
    std::map<std::string, spe_target_description_t> unresolved)
{
    // Resolved in place: a description with an empty `extends` is resolved. Each one is resolved
    // once, after its parent, by walking up its parent chain with an explicit stack, so a chain
    // of any depth and key order costs one visit per description and cannot exhaust the call
    // stack. A parent that is missing, or already on the walk, can never be resolved.
    std::map<std::string, spe_target_description_t> resolved = std::move(unresolved);
    // Pointers into the map stay valid during the walk: a std::map does not move its elements, and
    // nothing is inserted into or erased from it below.
    std::vector<spe_target_description_t*> walk;
    std::unordered_set<const spe_target_description_t*> on_walk;
    for (auto& [id, start] : resolved) {
        // Covers descriptions without a parent and those already resolved as an ancestor of an
        // earlier start.
        if (start.extends.empty()) {
            continue;
        }
        // The walk leaves the set empty again; it is never cleared, as clearing costs its
        // bucket count, which one long walk may have made large.
        walk.assign(1, &start);
        on_walk.insert(&start);
        while (!walk.empty()) {
            spe_target_description_t& description = *walk.back();
            // The top of the stack is handled first. If a extends b and b extends c, the stack
            // grows from a to a, b; b takes the entries of c and is popped, then a takes those of
            // b, which now include c's.
            const auto parent = resolved.find(description.extends);
            if (parent == resolved.end()) {
                fail("missing or cyclical spe.parent-id reference");
            }
            if (!parent->second.extends.empty()) {
                // Insertion fails when the parent is already waiting on this walk, as when a
                // extends b and b extends a, or when a description extends itself. Without this
                // test the stack would grow forever.
                if (!on_walk.insert(&parent->second).second) {
                    fail("missing or cyclical spe.parent-id reference");
                }
                walk.push_back(&parent->second);
                continue;
            }
            // The parent already holds everything it inherited; the description's own entries win.
            inherit(description.addresses, parent->second.addresses);
            inherit(description.counters, parent->second.counters);
            inherit(description.data_sources, parent->second.data_sources);
            inherit(description.events, parent->second.events);
            // Marks the description as resolved, so it must follow all four merges; the child
            // below it on the stack relies on this mark to start its own merge.
            description.extends.clear();
            on_walk.erase(&description);
            walk.pop_back();
        }
    }
    return resolved;
}
}
