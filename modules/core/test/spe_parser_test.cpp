/*
 * Exercises the reading of SPE target descriptions from XML and the merging of descriptions linked
 * by their extends ids. The parser tests wrap small fragments with spe() and event(), feed them
 * through parse() and inspect the returned id and description, or use expect_spe_error() to pin
 * the exact message. The inheritance tests fill a map keyed by id, mostly with descriptions built
 * directly by description(), and check what resolve_spe_inheritance() returns. The two stages meet
 * in one test, where parsed descriptions go on to the resolver.
 */
#include "core/codec_error.hpp"
#include "core/xml/spe_parser.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::xml {
namespace {

using clazz_t = spe_valid_op_type_t::op_clazz_t;

std::pair<std::string, spe_target_description_t> parse(const std::string& xml)
{
    // The document lives only for this call, so the result has to own its strings.
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS || doc.RootElement() == nullptr) {
        // A plain runtime_error is not caught by expect_spe_error(), so a typo in a fixture can't
        // pass for a rejection by the parser.
        throw std::runtime_error("malformed test fixture: " + xml);
    }
    return parse_spe_description(*doc.RootElement());
}

/// An event element with every required attribute, plus the extra attributes and children.
std::string event(const std::string& bit, const std::string& extra = "", const std::string& children = "")
{
    // The bit is pasted in as text, so callers can pass any spelling of it; it also becomes part
    // of the name, so bit 5 is named 'e5'.
    return "<event bit='" + bit + "' name='e" + bit + "' ratio-label='r' set-label='s' clear-label='c' " + extra + ">" +
           children + "</event>";
}

std::string spe(const std::string& children, const std::string& attributes = "id='a' name='A'")
{
    return "<spe " + attributes + ">" + children + "</spe>";
}

/// Expects a codec error 24 whose context is exactly the message.
template <typename F>
void expect_spe_error(F&& f, const std::string& message, const std::string& where)
{
    try {
        f();
        // This failure is non-fatal, so the caller's loop still runs its remaining cases.
        ADD_FAILURE() << "no error for " << where;
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::invalid_spe_target_description) << where;
        // The exception text is the specific message, a colon and the fixed text of the error
        // code; comparing the whole string also catches extra context.
        EXPECT_EQ(std::string(e.what()), message + ": Invalid SPE target description xml") << where;
    }
}

TEST(spe_parser, reads_every_packet_kind)
{
    const auto [id, d] = parse(
        "<spe id=' cpu-a ' extends='base' name=' Core A '>"
        "<address index='0' name='PC' description='program counter' type='instruction'/>"
        "<address index='0x3' name='PA' type=' physical '/>"
        "<address index='2' name='Raw'/>"
        "<counter index='0' name='Total' unit='cycles' type='latency'/>"
        "<counter index='1' name='Issue'/>"
        "<data-source index='0x1ff' name='L1' description='level 1'/>"
        "<event bit='1' filter-bit='2' condition-bit='0x3' show-by-default='set' set-mode='positive'"
        "       condition-inverted=' YES ' name='Retired' description='d' ratio-label='% retired'"
        "       set-label='retired' clear-label='not retired'/>"
        "</spe>");
    EXPECT_EQ(id, "cpu-a");
    EXPECT_EQ(d.extends, "base");
    EXPECT_EQ(d.name, "Core A");

    // Entries are keyed by the value of the index, not by position or spelling, so '0x3' is found
    // under 3.
    ASSERT_EQ(d.addresses.size(), 3u);
    EXPECT_EQ(d.addresses.at(0), (spe_address_packet_description_t{0, spe_address_packet_description_t::type_t::instruction, "PC", "program counter"}));
    EXPECT_EQ(d.addresses.at(3).type, spe_address_packet_description_t::type_t::physical);
    EXPECT_EQ(d.addresses.at(2).type, spe_address_packet_description_t::type_t::raw);

    ASSERT_EQ(d.counters.size(), 2u);
    EXPECT_EQ(d.counters.at(0), (spe_counter_packet_description_t{0, spe_counter_packet_description_t::type_t::latency, "Total", "", "cycles"}));
    EXPECT_EQ(d.counters.at(1).type, spe_counter_packet_description_t::type_t::absolute);

    ASSERT_EQ(d.data_sources.size(), 1u);
    // 0x1ff is 511, which doesn't fit in eight bits, so this index needs a wider type than an
    // address index does.
    EXPECT_EQ(d.data_sources.at(0x1ff), (spe_data_source_packet_description_t{0x1ff, "L1", "level 1"}));

    ASSERT_EQ(d.events.size(), 1u);
    const auto& e = d.events.at(1);
    EXPECT_EQ(e.bit, 1);
    EXPECT_EQ(e.filter_bit, 2);
    EXPECT_EQ(e.condition_bit, 3);
    EXPECT_EQ(e.show_by_default, spe_event_packet_description_t::show_by_default_t::set);
    EXPECT_EQ(e.set_mode, spe_event_packet_description_t::set_mode_t::positive);
    // This flag is trimmed and read without regard to case, unlike the enumerated attributes,
    // where 'Raw' or 'Set' is refused.
    EXPECT_TRUE(e.condition_inverted);
    EXPECT_EQ(e.name, "Retired");
    EXPECT_EQ(e.ratio_label, "% retired");
    EXPECT_EQ(e.set_label, "retired");
    EXPECT_EQ(e.clear_label, "not retired");
    EXPECT_TRUE(e.valid_op_types.empty());
}

// A missing filter or condition bit is stored as 255, which can't clash with a real bit because
// the parser accepts only 0 to 63.
TEST(spe_parser, defaults_of_an_event_and_of_an_empty_description)
{
    const auto [id, d] = parse(spe(event("5")));
    const auto& e = d.events.at(5);
    EXPECT_EQ(e.filter_bit, 255);
    EXPECT_EQ(e.condition_bit, 255);
    EXPECT_EQ(e.show_by_default, spe_event_packet_description_t::show_by_default_t::ratio);
    EXPECT_EQ(e.set_mode, spe_event_packet_description_t::set_mode_t::negative);
    EXPECT_FALSE(e.condition_inverted);

    const auto [empty_id, empty] = parse("<spe id='x' name='X'/>");
    EXPECT_EQ(empty_id, "x");
    EXPECT_TRUE(empty.extends.empty());
    EXPECT_TRUE(empty.addresses.empty());
    EXPECT_TRUE(empty.counters.empty());
    EXPECT_TRUE(empty.data_sources.empty());
    EXPECT_TRUE(empty.events.empty());
}

// The first five spellings all mean 63: 0x3f is 3 * 16 + 15, 077 is octal 7 * 8 + 7, and 0b111111
// is six one bits. Read as decimal, 077 would be 77, past the last valid bit.
TEST(spe_parser, numbers_take_any_base_and_wrap_negatives_into_their_width)
{
    struct case_t {
        const char* text;
        int expected;
    };
    const case_t cases[] = {
        {"63", 63}, {"0x3f", 63}, {" 0X3F ", 63}, {"077", 63}, {"0b111111", 63}, {"+9", 9}, {"0", 0}, {"07", 7},
    };
    for (const auto& c : cases) {
        const auto [id, d] = parse(spe(event(c.text)));
        EXPECT_EQ(d.events.begin()->first, c.expected) << c.text;
    }
    // A leading minus is the value's two's complement within the field's width.
    EXPECT_EQ(parse(spe("<address index='-1' name='n'/>")).second.addresses.begin()->first, 0xff);
    // In sixteen bits -2 becomes 65536 - 2 = 65534, or 0xfffe, while the eight-bit address index
    // above turns -1 into 256 - 1 = 255.
    EXPECT_EQ(parse(spe("<data-source index='-2' name='n'/>")).second.data_sources.begin()->first, 0xfffe);
    EXPECT_EQ(parse(spe("<data-source index='65535' name='n'/>")).second.data_sources.begin()->first, 0xffff);
}

// Each expected entry holds the class, the sub-class value and its mask. With no sub-class both
// numbers are 0, a numeric sub-class gets the mask 0xff unless sub-class-mask is given, and a
// named one brings its own pair: 'indirect' under branch is 0x02 with 0xfe. Names are looked up
// per class, so 'sve' has mask 0x89 under other but 0x0a under load-store.
TEST(spe_parser, valid_op_types_by_name_number_or_class)
{
    const auto ops = [](const std::string& children) {
        // Returning by value copies the set out before the temporary description is destroyed.
        return parse(spe(event("0", "", children))).second.events.at(0).valid_op_types;
    };
    using set_t = std::unordered_set<spe_valid_op_type_t>;
    struct case_t {
        std::string children;
        set_t expected;
    };
    // The last two cases show that equal entries collapse: 'store' is 0x01 with mask 0x01, so
    // writing it twice, or once by name and once as numbers, leaves one element.
    const std::vector<case_t> cases = {
        {"<valid-op-type class='load-store'/>", {{clazz_t::load_store, 0, 0}}},
        {"<valid-op-type class='branch' sub-class='0x02'/>", {{clazz_t::branch, 0x02, 0xff}}},
        {"<valid-op-type class='branch' sub-class='indirect'/>", {{clazz_t::branch, 0x02, 0xfe}}},
        {"<valid-op-type class='other' sub-class='sve'/>", {{clazz_t::other, 0x08, 0x89}}},
        {"<valid-op-type class='load-store' sub-class='sve'/>", {{clazz_t::load_store, 0x08, 0x0a}}},
        {"<valid-op-type class='load-store' sub-class='extended'/>", {{clazz_t::load_store, 0x02, 0xe2}}},
        {"<valid-op-type class='load-store' sub-class='xformed-sysreg'/>", {{clazz_t::load_store, 0x30, 0xfe}}},
        {"<valid-op-type class='other' sub-class='1' sub-class-mask='0x81'/>", {{clazz_t::other, 1, 0x81}}},
        {"<valid-op-type class='load-store' sub-class='store'/><valid-op-type class='load-store' sub-class='store'/>",
         {{clazz_t::load_store, 0x01, 0x01}}},
        {"<valid-op-type class='load-store' sub-class='1' sub-class-mask='1'/>"
         "<valid-op-type class='load-store' sub-class='store'/><valid-op-type class='other'/>",
         {{clazz_t::load_store, 0x01, 0x01}, {clazz_t::other, 0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ops(c.children), c.expected) << c.children;
    }
}

TEST(spe_parser, every_malformed_element_names_its_fault)
{
    struct case_t {
        std::string xml;
        std::string message;
    };
    // Where an element has two faults, the expected message fixes the order of the checks: a bad
    // address type is reported before the missing name. Limits follow the field widths, so 256 is
    // too big for an address index and 65536 for a data source, while event bits stop at 63.
    // Duplicates are found by value, so 1 and 0x1 collide. A named sub-class can't be given a
    // mask, not even its own 0xfe.
    const std::vector<case_t> cases = {
        {"<spe name='A'/>", "missing name or id"},
        {"<spe id=' ' name='A'/>", "missing name or id"},
        {"<spe id='a'/>", "missing name or id"},
        {spe("<address name='n'/>"), "missing or invalid spe.address.index"},
        {spe("<address index='256' name='n'/>"), "missing or invalid spe.address.index"},
        {spe("<address index='1x' name='n'/>"), "missing or invalid spe.address.index"},
        {spe("<address index='0x' name='n'/>"), "missing or invalid spe.address.index"},
        {spe("<address index='1' name='n' type='Raw'/>"), "invalid spe.address.type"},
        {spe("<address index='1' type='bogus'/>"), "invalid spe.address.type"},
        {spe("<address index='1'/>"), "missing spe.address.name"},
        {spe("<address index='1' name='n'/><address index='0x1' name='m'/>"), "duplicate spe.address.index"},
        {spe("<counter index='-x' name='n'/>"), "missing or invalid spe.counter.index"},
        {spe("<counter index='1' name='n' type='Latency'/>"), "invalid spe.counter.type"},
        {spe("<counter index='1' name=' '/>"), "missing spe.counter.name"},
        {spe("<counter index='1' name='n'/><counter index='1' name='n'/>"), "duplicate spe.counter.index"},
        {spe("<data-source index='65536' name='n'/>"), "missing or invalid spe.data-source.index"},
        {spe("<data-source index='3'/>"), "missing spe.data-source.name"},
        {spe("<data-source index='3' name='a'/><data-source index='3' name='b'/>"), "duplicate spe.data-source.index"},
        {spe(event("64")), "invalid spe.event bit value"},
        {spe(event("0x40")), "invalid spe.event bit value"},
        {spe(event("-1")), "invalid spe.event bit value"},
        {spe(event("1", "filter-bit='x'")), "invalid spe.event bit value"},
        {spe(event("1", "condition-bit='99'")), "invalid spe.event bit value"},
        {spe(event("1", "show-by-default='Set'")), "invalid spe.event.show-by-default"},
        {spe(event("1", "set-mode='up'")), "invalid spe.event.set-mode"},
        // The missing bit is reported before the missing labels.
        {spe("<event/>"), "missing spe.event.bit"},
        {spe("<event bit='' name='n' ratio-label='r' set-label='s' clear-label='c'/>"), "missing spe.event.bit"},
        {spe("<event bit='1' ratio-label='r' set-label='s' clear-label='c'/>"),
         "missing spe.event.name|ratio-label|set-label|clear-label"},
        {spe("<event bit='1' name='n' set-label='s' clear-label='c'/>"),
         "missing spe.event.name|ratio-label|set-label|clear-label"},
        {spe("<event bit='1' name='n' ratio-label='r' clear-label='c'/>"),
         "missing spe.event.name|ratio-label|set-label|clear-label"},
        {spe("<event bit='1' name='n' ratio-label='r' set-label='s'/>"),
         "missing spe.event.name|ratio-label|set-label|clear-label"},
        {spe(event("3") + event("0x3")), "duplicate spe.event.bit"},
        {spe(event("1", "", "<valid-op-type/>")), "invalid spe.event.valid-op-type"},
        {spe(event("1", "", "<valid-op-type class='Branch'/>")), "invalid spe.event.valid-op-type"},
        {spe(event("1", "", "<valid-op-type class='branch' sub-class='indirect' sub-class-mask='0xfe'/>")),
         "invalid spe.event.valid-op-type"},
        {spe(event("1", "", "<valid-op-type class='branch' sub-class='load'/>")), "invalid spe.event.valid-op-type"},
        {spe(event("1", "", "<valid-op-type class='branch' sub-class='Indirect'/>")),
         "invalid spe.event.valid-op-type"},
        {spe(event("1", "", "<valid-op-type class='branch' sub-class='1' sub-class-mask='0x100'/>")),
         "invalid spe.event.valid-op-type"},
        {spe(event("1", "", "<valid-op-type class='branch' sub-class-mask='1'/>")), "invalid spe.event.valid-op-type"},
    };
    for (const auto& c : cases) {
        expect_spe_error([&] { parse(c.xml); }, c.message, c.xml);
    }
}

// Builds a description without the parser, so its events carry only a bit and a name. The name
// tells a test who supplied an entry: bit 2 from 'P' is 'P2'.
spe_target_description_t description(const std::string& extends, const std::string& name,
                                      std::initializer_list<int> event_bits)
{
    spe_target_description_t d;
    d.extends = extends;
    d.name = name;
    for (const int bit : event_bits) {
        spe_event_packet_description_t e;
        e.bit = static_cast<std::uint8_t>(bit);
        e.name = name + std::to_string(bit);
        d.events.emplace(e.bit, e);
    }
    return d;
}

// With events {1, 2}, {2, 3} and {3, 4} from top to bottom, the child must end up with G1, P2, C3
// and C4. Changing the ids moves parents before or after their children in the ordered map, and
// the outcome must not depend on that.
TEST(spe_inheritance, chains_resolve_whatever_the_key_order)
{
    // The same three-level chain under every assignment of ids to levels.
    const std::vector<std::vector<std::string>> orders = {
        {"a", "b", "c"}, {"a", "c", "b"}, {"b", "a", "c"}, {"b", "c", "a"}, {"c", "a", "b"}, {"c", "b", "a"},
    };
    for (const auto& ids : orders) {
        const auto& grand = ids[0];
        const auto& parent = ids[1];
        const auto& child = ids[2];
        std::map<std::string, spe_target_description_t> unresolved;
        unresolved[grand] = description("", "G", {1, 2});
        // Addresses, data sources and counters are each defined at a single level, so finding them
        // in the child proves that these maps are merged too, not just the events.
        unresolved[grand].addresses[7] = {7, spe_address_packet_description_t::type_t::virtual_, "VA", ""};
        unresolved[grand].data_sources[9] = {9, "DRAM", ""};
        unresolved[parent] = description(grand, "P", {2, 3});
        unresolved[parent].counters[0] = {0, spe_counter_packet_description_t::type_t::latency, "Total", "", ""};
        unresolved[child] = description(parent, "C", {3, 4});

        const auto resolved = resolve_spe_inheritance(unresolved);
        ASSERT_EQ(resolved.size(), 3u);
        for (const auto& [id, d] : resolved) {
            EXPECT_TRUE(d.extends.empty()) << id;
        }
        const auto& c = resolved.at(child);
        EXPECT_EQ(c.name, "C");
        ASSERT_EQ(c.events.size(), 4u) << child;
        EXPECT_EQ(c.events.at(1).name, "G1");
        EXPECT_EQ(c.events.at(2).name, "P2") << "the nearer description wins";
        EXPECT_EQ(c.events.at(3).name, "C3") << "own entries win";
        EXPECT_EQ(c.events.at(4).name, "C4");
        EXPECT_EQ(c.addresses.at(7).name, "VA");
        EXPECT_EQ(c.counters.at(0).name, "Total");
        EXPECT_EQ(c.data_sources.at(9).name, "DRAM");
        // Merging goes downwards only: the parent has its own 2 and 3 plus the grandparent's 1 and
        // nothing from the child, while the grandparent comes out as it went in.
        EXPECT_EQ(resolved.at(parent).events.size(), 3u);
        EXPECT_EQ(resolved.at(grand), unresolved.at(grand));
    }
}

// An event is inherited whole or not at all. The child's bit 3 leaves out set-mode, which the
// parser has already filled in as negative, and that value must win over the parent's neutral; bit
// 4, which the child doesn't define, is taken over unchanged.
TEST(spe_inheritance, redefined_event_keeps_its_own_labels)
{
    const auto [parent_id, parent] = parse("<spe id='p' name='P'>" + event("3", "set-mode='neutral'") + event("4") + "</spe>");
    const auto [child_id, child] = parse("<spe id='q' extends='p' name='Q'><event bit='3' name='mine' ratio-label='R'"
                                         " set-label='S' clear-label='C'/></spe>");
    const auto resolved = resolve_spe_inheritance({{parent_id, parent}, {child_id, child}});
    const auto& q = resolved.at("q");
    EXPECT_EQ(q.events.at(3).name, "mine");
    EXPECT_EQ(q.events.at(3).ratio_label, "R");
    EXPECT_EQ(q.events.at(3).set_mode, spe_event_packet_description_t::set_mode_t::negative);
    EXPECT_EQ(q.events.at(4), parent.events.at(4));
}

// The chain is longer than the 64 possible event bits, so bits repeat along it and the nearest
// owner has to win over the more distant ones.
TEST(spe_inheritance, long_chains_resolve_in_either_key_order_and_fail_when_closed_into_a_cycle)
{
    // Each description extends its neighbour in key order, so resolving them in key order meets
    // the whole unresolved rest of the chain first (or last).
    constexpr int length = 1000;
    // Padding to six digits keeps text order equal to number order: d000009 sorts before d000010,
    // whereas d10 would sort before d9.
    const auto id_of = [](int i) {
        std::string digits = std::to_string(i);
        return "d" + std::string(6 - digits.size(), '0') + digits;
    };
    struct case_t {
        const char* name;
        bool towards_higher_keys;  // each description extends the one with the next higher id
        bool closed;               // the root extends the far end of the chain, making a cycle
    };
    const case_t cases[] = {
        {"extends the next key", true, false},
        {"extends the previous key", false, false},
        {"next key, cycle at the end", true, true},
        {"previous key, cycle at the end", false, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const int root = c.towards_higher_keys ? length - 1 : 0;
        const int far_end = c.towards_higher_keys ? 0 : length - 1;
        std::map<std::string, spe_target_description_t> unresolved;
        for (int i = 0; i < length; ++i) {
            const int parent = c.towards_higher_keys ? i + 1 : i - 1;
            // At the root the neighbour computed above doesn't exist (1000 or -1), so the root
            // gets either no parent or, for a cycle, the far end.
            std::string extends = i == root ? (c.closed ? id_of(far_end) : "") : id_of(parent);
            unresolved.emplace(id_of(i), description(extends, "n" + std::to_string(i) + "-", {i % 64}));
        }
        // Only the root has this address, so the other members must receive it through the chain,
        // over up to 999 steps.
        unresolved.at(id_of(root)).addresses[1] = {1, spe_address_packet_description_t::type_t::raw, "PC", ""};
        // The closing link leaves no description without a parent to start from, so the resolver
        // must throw instead of looping or returning a partial result.
        if (c.closed) {
            expect_spe_error([&] { resolve_spe_inheritance(unresolved); }, "missing or cyclical spe.parent-id reference",
                             c.name);
            continue;
        }
        const auto resolved = resolve_spe_inheritance(unresolved);
        ASSERT_EQ(resolved.size(), static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) {
            const auto& d = resolved.at(id_of(i));
            const int depth = c.towards_higher_keys ? root - i : i;  // ancestors above it
            ASSERT_TRUE(d.extends.empty()) << i;
            // Each description up to the root adds one bit until bits repeat: a depth of 10 gives
            // 11 events, while a depth of 70 would give 71 but stops at the 64 distinct bits.
            ASSERT_EQ(d.events.size(), static_cast<std::size_t>(std::min(depth + 1, 64))) << i;
            const auto event_name = [](int owner) { return "n" + std::to_string(owner) + "-" + std::to_string(owner % 64); };
            // Bit 36, for example, is set by descriptions 36, 100, 164 and so on; in description
            // 100 the entry must be its own, 'n100-36'.
            ASSERT_EQ(d.events.at(static_cast<std::uint8_t>(i % 64)).name, event_name(i)) << i;
            // Neighbouring numbers differ modulo 64, so the parent's bit is never the child's own
            // and must come from the parent, the nearest ancestor.
            if (depth > 0) {
                const int parent = c.towards_higher_keys ? i + 1 : i - 1;
                ASSERT_EQ(d.events.at(static_cast<std::uint8_t>(parent % 64)).name, event_name(parent)) << i;
            }
            ASSERT_EQ(d.addresses.count(1), 1u) << i;
        }
    }
}

// The cases are a self reference, a two-way cycle, an unknown parent, and a cycle beside an
// unrelated description. The last two show that one bad link fails the whole call, even though 'a'
// could be resolved on its own.
TEST(spe_inheritance, missing_or_cyclical_parents_fail)
{
    const std::vector<std::map<std::string, spe_target_description_t>> cases = {
        {{"a", description("a", "self", {})}},
        {{"a", description("b", "A", {})}, {"b", description("a", "B", {})}},
        {{"a", description("", "A", {})}, {"b", description("nowhere", "B", {})}},
        {{"a", description("", "A", {})}, {"b", description("c", "B", {})}, {"c", description("b", "C", {})}},
    };
    for (const auto& c : cases) {
        expect_spe_error([&] { resolve_spe_inheritance(c); }, "missing or cyclical spe.parent-id reference",
                         c.rbegin()->first);
    }
    EXPECT_TRUE(resolve_spe_inheritance({}).empty());
}

}
}
