/*
 * Creates a capture folder and puts files into it. The constructor makes the root folder; after
 * that the named writers turn their arguments into text or bytes and pass them to write, which
 * does the file work and returns the path. Writing the same name again replaces the file, so the
 * last call wins.
 */
#include "test_support/capture_writer.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <ios>

namespace corvane::test {

capture_writer_t::capture_writer_t(boost::filesystem::path root) : root_(std::move(root))
{
    boost::filesystem::create_directories(root_);
}

boost::filesystem::path capture_writer_t::write(const std::string& relative, const std::string& contents) const
{
    const auto file = root_ / relative;
    // relative may name a subfolder, which is created on demand.
    boost::filesystem::create_directories(file.parent_path());
    boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closing flushes the buffer, so the check below also catches an error that shows up only
    // then. A failed open ends there too.
    out.close();
    if (!out) {
        throw std::ios_base::failure("could not write " + file.string());
    }
    return file;
}

boost::filesystem::path capture_writer_t::write_captured_xml(const std::string& type, const std::string& protocol,
                                                             const std::string& body) const
{
    // The three values go in unescaped: a quote in type would end the attribute, and markup in
    // body becomes child elements.
    return write("captured.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<captured version=\"1\" type=\"" + type
                                     + "\" protocol=\"" + protocol + "\">" + body + "</captured>\n");
}

boost::filesystem::path capture_writer_t::write_captured_xml(const captured_xml_t& captured) const
{
    return write("captured.xml", captured.text());
}

boost::filesystem::path capture_writer_t::write_session_xml(const session_xml_t& session) const
{
    return write("session.xml", session.text());
}

boost::filesystem::path capture_writer_t::write_counters_xml(const counters_xml_t& counters) const
{
    return write("counters.xml", counters.text());
}

boost::filesystem::path capture_writer_t::write_events_xml(const events_xml_t& events) const
{
    return write("events.xml", events.text());
}

void capture_writer_t::write_descriptions(const captured_xml_t& captured, const session_xml_t& session,
                                          const counters_xml_t& counters, const events_xml_t& events) const
{
    write_captured_xml(captured);
    write_session_xml(session);
    write_counters_xml(counters);
    write_events_xml(events);
}

boost::filesystem::path capture_writer_t::data_file_path(std::uint32_t index) const
{
    char name[16];
    // Ten digits hold any 32-bit index, so with the terminator 11 of the 16 bytes are used: 7
    // becomes 0000000007.
    std::snprintf(name, sizeof name, "%010u", index);
    return root_ / name;
}

boost::filesystem::path capture_writer_t::write_data_file(std::uint32_t index, const data_file_builder_t& file) const
{
    return write_data_file(index, file.bytes());
}

boost::filesystem::path capture_writer_t::write_data_file(std::uint32_t index, const std::string& bytes) const
{
    // Only the file name is passed, since write puts root_ in front itself.
    return write(data_file_path(index).filename().string(), bytes);
}

}
