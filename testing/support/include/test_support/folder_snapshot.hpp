#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace corvane::test {

/// Everything below a folder, by path relative to it: a file by its bytes, a folder, a symbolic
/// link by its target and a FIFO or other node by its kind, each marked as such. Links are never
/// followed, FIFOs never opened, so that two snapshots taken before and after a run show whether
/// the run created, changed or removed anything there.
std::map<std::string, std::string> folder_snapshot(const boost::filesystem::path& folder);

/// Makes a FIFO at path; false when it cannot.
bool make_fifo(const boost::filesystem::path& path);

}
