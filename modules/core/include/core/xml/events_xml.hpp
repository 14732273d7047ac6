#pragma once

#include "core/spe_target_description.hpp"
#include "core/xml/counter_description.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane::xml {

/// One "event" element of events.xml.
struct event_description_t;

/// The counters the capture daemon could offer on the target, as events.xml describes them.
struct events_xml_t {
    /// A named group of hardware counter slots.
    struct counter_set_t {
        std::string name;
        std::string title;
        /// Number of counter slots; 0 when not given.
        std::uint32_t count = 0;

        friend bool operator==(const counter_set_t&, const counter_set_t&) = default;
    };

    struct option_t {
        std::string name;
        std::string description;

        friend bool operator==(const option_t&, const option_t&) = default;
    };

    /// Turns one event into a family of events: event code + delta per option.
    struct option_set_t {
        std::map<std::uint64_t, option_t> options;

        friend bool operator==(const option_set_t&, const option_set_t&) = default;
    };

    struct category_t {
        /// Shared with the category's events that name them.
        std::map<std::string, std::shared_ptr<const option_set_t>> option_sets;
        /// The set of the "counter_set" attribute first, then those of the children.
        std::vector<counter_set_t> counter_sets;
        std::vector<event_description_t> events;
        std::string name;
        std::string device_instance;
        bool per_cpu = false;
        bool supports_event_based_sampling = false;
    };

    /// Only categories with at least one event, in document order.
    std::vector<category_t> categories;
    /// Inheritance resolved.
    std::map<std::string, spe_target_description_t> spe_descriptions;
};

struct event_description_t {
    counter_description_t common;
    /// One of the category's option sets, or null.
    std::shared_ptr<const events_xml_t::option_set_t> option_set;
    bool advanced = false;
    bool supports_event_based_sampling = false;
};

/// Reads the capture's events.xml; a path that is not a regular file gives an empty model.
/// Throws codec_exception_t: invalid events.xml naming the fault, and the counter (invalid
/// counter xml element) and SPE (invalid SPE target description) parsers' errors unchanged.
events_xml_t read_events_xml(const boost::filesystem::path& path);

}
