/*
 * Writes a plain-text summary of a capture into summary.txt in the database folder, replacing an
 * earlier one. The entry point opens the stream and passes it through one helper per section:
 * metadata, clocks, attributes and cores. The helpers share nothing but the stream, so any
 * formatting state they change has to be restored before they return.
 */
#include "analysis/write_summary_txt.hpp"

#include "core/duration.hpp"

#include <boost/filesystem/fstream.hpp>

#include <ctime>
#include <ios>
#include <ostream>

namespace corvane::analysis {
namespace {

void write_metadata(std::ostream& out, const capture_metadata_entries_t& entries)
{
    out << "Metadata\n";
    for (const auto& entry : entries) {
        out << "vm #" << entry.machine << " '";
        // Kinds without a name here are printed as their number. The quote opened before the
        // switch is closed after it, giving lines such as: vm #0 'edition': 'text'.
        switch (entry.kind) {
            case 0: out << "edition"; break;
            case 1: out << "suite"; break;
            default: out << entry.kind; break;
        }
        out << "': '" << entry.text << "'\n";
    }
}

void write_clocks(std::ostream& out, const target_clock_summary_t& clocks)
{
    // The wall clock is in nanoseconds and the division drops the fraction, so 1'500'000'000
    // becomes second 1. The exact value is printed at the end of the section.
    const auto seconds = static_cast<std::time_t>(clocks.wall_clock / 1'000'000'000);
    std::tm local{};
    char date[64] = "";
    // The date is in the time zone of the machine writing the summary. If the conversion fails,
    // the date stays an empty string and the line is still written.
    if (localtime_r(&seconds, &local) != nullptr) {
        std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Z %Y", &local);
    }
    out << "system date: " << date << '\n';
    logging::write_duration(out << "uptime: ", clocks.boot_time) << '\n';
    logging::write_duration(out << "monotonic delta: ", clocks.monotonic_time) << '\n';
    if (clocks.clock_monotonic_start) {
        logging::write_duration(out << "clock monotonic start: ", *clocks.clock_monotonic_start) << '\n';
    }
    out << "time of day since Unix epoch: " << clocks.wall_clock << " ns\n";
}

void write_attributes(std::ostream& out, const machine_attributes_t& attributes)
{
    for (const auto& [machine, values] : attributes) {
        // The plain heading is used only when VM 0 is the sole entry; a sole VM with another
        // number still gets its number printed.
        if (machine == 0 && attributes.size() <= 1) {
            out << "Capture Attributes:\n";
        }
        else {
            out << "VM Attributes: vm #" << machine << '\n';
        }
        for (const auto& [key, value] : values) {
            out << '\'' << key << '\'';
            if (!value.empty()) {
                out << ": '" << value << '\'';
            }
            out << '\n';
        }
    }
}

void write_cores(std::ostream& out, const db::write::device_machines_t& machines)
{
    out << "Core details:\n";
    for (const auto& [machine, cpus] : machines) {
        for (const auto& [cpu, entry] : cpus) {
            // std::hex sticks to the stream, so std::dec has to follow the cpuid, or the topology
            // and the next cluster and CPU numbers would come out in hexadecimal.
            out << "core (cpu):" << entry.cluster << ':' << cpu << ": " << entry.name << " (0x" << std::hex
                << entry.cpuid << std::dec << ") ";
            if (entry.topology) {
                const auto& t = *entry.topology;
                out << '[' << t.id << ':' << t.cluster << '.' << t.core << '.' << t.thread << "]\n";
            }
            else {
                out << "[null]\n";
            }
        }
    }
}

}

void write_summary_txt(const boost::filesystem::path& db_folder,
                       std::int64_t duration,
                       const db::write::device_machines_t& machines,
                       const std::optional<target_clock_summary_t>& clocks,
                       const machine_attributes_t& attributes,
                       const capture_metadata_entries_t& metadata_entries)
{
    // A stream that failed to open swallows every write; nothing here is worth failing for.
    boost::filesystem::ofstream out(db_folder / "summary.txt", std::ios::binary | std::ios::trunc);
    out << "Capture\n";
    logging::write_signed_duration(out << "duration: ", duration) << " s\n\n";
    write_metadata(out, metadata_entries);
    out << "\nTarget\n";
    // Without clock data the clock lines are left out, and the Target section goes straight on to
    // the attributes.
    if (clocks) {
        write_clocks(out, *clocks);
    }
    write_attributes(out, attributes);
    write_cores(out, machines);
}

}
