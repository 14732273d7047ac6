#pragma once

#include "perf_data_file.hpp"

#include <boost/filesystem/path.hpp>

#include <ostream>
#include <string>

namespace corvane::tools {

/// Writes a perf capture of protocol 920 from a perf.data recording: the four XML descriptions
/// (every CPU the records name), then one data file holding the summary frame, a proc frame with
/// each attribute (and its sample ids when there are several or they carry ids) and perf data
/// frames of about 64 KiB with one block per run of records of the same CPU. Nothing of the
/// recording machine is written but what its records hold, and the kernel symbols when given:
/// a kallsyms text (as /proc/kallsyms lists it) goes into a proc frame of its own before the
/// records, as a capture of the target carries its kernel's symbols. Reports what it wrote to
/// `out`.
void convert_perf_recording(const perf_data_file_t& recording, const boost::filesystem::path& capture_dir,
                            std::ostream& out, const std::string& kernel_symbols = {});

/// The kallsyms text of a file such as /proc/kallsyms (whose size the file system does not
/// tell). Throws std::runtime_error when it cannot be read, is empty or holds a NUL byte,
/// which the capture's text record cannot carry.
std::string read_kernel_symbols_file(const boost::filesystem::path& file);

}
