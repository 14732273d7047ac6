#include "core/xml/events_xml.hpp"

#include "core/codec_error.hpp"
#include "core/file_reading_error.hpp"
#include "core/xml/counter_parser.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/read_bool_attribute.hpp"
#include "core/xml/spe_parser.hpp"
#include "core/xml/trimmed_attribute.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <string_view>

namespace corvane::xml {
namespace {

using category_t = events_xml_t::category_t;
using counter_set_t = events_xml_t::counter_set_t;
using option_set_t = events_xml_t::option_set_t;

[[noreturn]] void fail(const std::string& message)
{
    throw codec_exception_t(codec_error_t::invalid_events_xml, message);
}

/// Every counter set defined in the file, at the root or inside a category, by name.
std::map<std::string, counter_set_t> read_counter_set_registry(const tinyxml2::XMLElement& root)
{
    std::map<std::string, counter_set_t> registry;
    const auto add = [&registry](const tinyxml2::XMLElement& element) {
        counter_set_t set;
        set.title = trimmed_attribute_string(element, "title");
        set.name = trimmed_attribute_string(element, "name");
        element.QueryUnsignedAttribute("count", &set.count);
        if (set.name.empty()) {
            fail("counter_set is missing name");
        }
        std::string name = set.name;
        if (!registry.emplace(std::move(name), std::move(set)).second) {
            fail("duplicated counter set names");
        }
    };
    for_each_child(root, "counter_set", add);
    for_each_child(root, "category", [&](const tinyxml2::XMLElement& category) {
        for_each_child(category, "counter_set", add);
    });
    return registry;
}

/// A counter set belongs to one category only: claiming takes it out of the registry.
void claim_counter_set(std::map<std::string, counter_set_t>& registry, const std::string& name, category_t& category)
{
    const auto it = registry.find(name);
    if (it == registry.end()) {
        fail("missing counter_set by name '" + name + "'");
    }
    category.counter_sets.push_back(std::move(it->second));
    registry.erase(it);
}

std::shared_ptr<const option_set_t> read_option_set(const tinyxml2::XMLElement& element)
{
    auto set = std::make_shared<option_set_t>();
    for_each_child(element, "option", [&set](const tinyxml2::XMLElement& option_element) {
        events_xml_t::option_t option;
        option.name = trimmed_attribute_string(option_element, "name");
        if (option.name.empty()) {
            fail("option is missing name");
        }
        option.description = trimmed_attribute_string(option_element, "description");
        std::uint64_t delta = 0;
        option_element.QueryUnsigned64Attribute("event_delta", &delta);
        if (!set->options.emplace(delta, std::move(option)).second) {
            fail("duplicated option event_delta");
        }
    });
    return set;
}

event_description_t read_event(const tinyxml2::XMLElement& element, const category_t& category)
{
    event_description_t event;
    const std::string option_set_name = trimmed_attribute_string(element, "option_set");
    if (!option_set_name.empty()) {
        const auto it = category.option_sets.find(option_set_name);
        if (it == category.option_sets.end()) {
            fail("missing option_set by name");
        }
        event.option_set = it->second;
    }
    event.common = parse_counter(element, category.per_cpu);
    event.advanced = read_bool_attribute(element, "advanced", false);
    event.supports_event_based_sampling =
        read_bool_attribute(element, "supports_event_based_sampling", category.supports_event_based_sampling);
    if (event.common.counter_name.empty() && !event.common.event_code) {
        fail("event missing code or name");
    }
    if (!event.common.counter_name.empty() && event.option_set != nullptr && !event.common.event_code) {
        fail("event has option_set but no event code");
    }
    return event;
}

category_t read_category(const tinyxml2::XMLElement& element, std::map<std::string, counter_set_t>& registry)
{
    category_t category;
    category.name = trimmed_attribute_string(element, "name");
    const std::string own_counter_set = trimmed_attribute_string(element, "counter_set");
    category.device_instance = trimmed_attribute_string(element, "device_instance");
    category.per_cpu = read_bool_attribute(element, "per_cpu", false);
    category.supports_event_based_sampling = read_bool_attribute(element, "supports_event_based_sampling", false);

    if (!own_counter_set.empty()) {
        claim_counter_set(registry, own_counter_set, category);
    }
    for_each_child(element, "counter_set", [&](const tinyxml2::XMLElement& child) {
        claim_counter_set(registry, trimmed_attribute_string(child, "name"), category);
    });
    for_each_child(element, "option_set", [&](const tinyxml2::XMLElement& child) {
        auto set = read_option_set(child);
        if (!category.option_sets.emplace(trimmed_attribute_string(child, "name"), std::move(set)).second) {
            fail("duplicated option_set name");
        }
    });
    for_each_child(element, "event", [&](const tinyxml2::XMLElement& child) {
        category.events.push_back(read_event(child, category));
    });
    return category;
}

events_xml_t parse_events_xml(const boost::filesystem::path& path)
{
    tinyxml2::XMLDocument document;
    if (const auto error = document.LoadFile(path.string().c_str()); error != tinyxml2::XML_SUCCESS) {
        fail("events.xml could not be parsed. XMLError=" + std::to_string(static_cast<int>(error)));
    }
    const auto* root = document.FirstChildElement("events");
    if (root == nullptr) {
        fail("the specified path is invalid");
    }

    events_xml_t model;
    auto registry = read_counter_set_registry(*root);
    for_each_child(*root, "category", [&](const tinyxml2::XMLElement& element) {
        auto category = read_category(element, registry);
        // A category without events is dropped whole, with the counter sets it claimed.
        if (!category.events.empty()) {
            model.categories.push_back(std::move(category));
        }
    });

    std::map<std::string, spe_target_description_t> unresolved;
    for_each_child(*root, "spe", [&unresolved](const tinyxml2::XMLElement& element) {
        auto [id, description] = parse_spe_description(element);
        if (!unresolved.emplace(std::move(id), std::move(description)).second) {
            fail("duplicated spe id");
        }
    });
    model.spe_descriptions = resolve_spe_inheritance(std::move(unresolved));
    return model;
}

}

events_xml_t read_events_xml(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return {};
    }
    return naming_file_on_error(path, [&] { return parse_events_xml(path); });
}

}
