#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// captured.xml; the defaults describe a perf capture of protocol 920 on a four-core target.
struct captured_xml_t {
    std::string type = "perf";
    std::string protocol = "920";
    std::uint64_t created = 1700000000;
    std::string backtrace_processing = "perf";
    std::string target_name = "example-board";
    std::string os = "Linux";
    std::string os_version = "6.1";
    std::uint32_t sample_rate = 1000;
    std::uint32_t cores = 4;
    /// The target's GPU core count, written only when set.
    std::optional<std::uint32_t> gpu_cores;
    bool local_capture = false;
    /// Elements inside the root after the target, as they stand (counters, gpus).
    std::string body;

    std::string text() const;
};

/// session.xml; the defaults select no image and no jitdump file.
struct session_xml_t {
    std::uint32_t version = 1;
    std::string buffer_mode = "normal";
    std::string sample_rate = "normal";
    std::vector<std::string> images;
    std::vector<std::string> jitdumps;
    std::string body;

    std::string text() const;
};

/// The capture's counters.xml: counter names, clusters and the cluster of each CPU, warnings.
struct counters_xml_t {
    std::vector<std::string> counters;
    std::vector<std::pair<std::int32_t, std::string>> clusters{{0, "example-core"}};
    /// (CPU, cluster) pairs.
    std::vector<std::pair<std::int32_t, std::int32_t>> cpus{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    std::vector<std::string> setup_warnings;
    std::vector<std::string> other_warnings;
    std::string body;

    std::string text() const;
};

/// events.xml: the daemon's description of what the target could count; empty by default.
struct events_xml_t {
    std::string body;

    std::string text() const;
};

/// A text fit for an XML attribute value or element content.
std::string xml_escaped(const std::string& text);

}
