#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace corvane::trelvis::bench {

/// Runs the program's driver on the capture with the backtrace report rebuilt, and prints to
/// standard output the time, samples per second and peak resident memory of the rebuild
/// (mapping the samples into the report database) and of get_call_paths (the tables) apart; the
/// rates count the capture's `samples`.
void time_report_phases(const boost::filesystem::path& capture_root, std::uint64_t samples);

/// Runs the driver on the capture with only the SPE report, rebuilt, and prints the time,
/// samples per second and peak resident memory of the rebuild.
void time_spe_rebuild(const boost::filesystem::path& capture_root, std::uint64_t samples);

/// Runs the driver on the capture with only the SPE report, reused when it is current, and
/// prints the time, samples per second and peak resident memory of get_call_paths without a
/// filter, then of writing the tables (get_call_paths once more and the CSV files with all
/// columns into `csv_dir`).
void time_spe_tables(const boost::filesystem::path& capture_root, std::uint64_t samples,
                     const boost::filesystem::path& csv_dir);

}
