#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::trelvis {

/// The name a capture's output files carry: the stem (the text before the last ".") of the
/// last component of the absolute capture path, or of its parent's when that stem is empty or
/// the path ends in a separator, "." or "..". So /x/run.1, /x/run/, /x/run/. and /x/run/.. all
/// give "run".
std::string capture_name(const boost::filesystem::path& capture_root);

}
