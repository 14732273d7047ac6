#pragma once

#include "test_support/capture/capture_xml_builders.hpp"
#include "test_support/capture/frame.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace corvane::test {

/// Writes the files of a capture directory: its XML descriptions and numbered data files.
class capture_writer_t {
public:
    /// Creates the directory when it is missing.
    explicit capture_writer_t(boost::filesystem::path root);

    const boost::filesystem::path& root() const noexcept { return root_; }

    /// Writes a file below the root (creating its folders) and returns its path.
    boost::filesystem::path write(const std::string& relative, const std::string& contents) const;

    /// A captured.xml of the given protocol type and version; `body` goes inside the root.
    boost::filesystem::path write_captured_xml(const std::string& type, const std::string& protocol,
                                               const std::string& body = {}) const;
    boost::filesystem::path write_captured_xml(const captured_xml_t& captured) const;
    boost::filesystem::path write_session_xml(const session_xml_t& session) const;
    boost::filesystem::path write_counters_xml(const counters_xml_t& counters) const;
    boost::filesystem::path write_events_xml(const events_xml_t& events) const;
    /// All four descriptions; with the defaults a valid perf capture of protocol 920.
    void write_descriptions(const captured_xml_t& captured = {}, const session_xml_t& session = {},
                            const counters_xml_t& counters = {}, const events_xml_t& events = {}) const;

    /// The numbered data file of the index ("0000000000" for 0).
    boost::filesystem::path data_file_path(std::uint32_t index) const;
    boost::filesystem::path write_data_file(std::uint32_t index, const data_file_builder_t& file) const;
    boost::filesystem::path write_data_file(std::uint32_t index, const std::string& bytes) const;

private:
    boost::filesystem::path root_;
};

}
