#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::filesystem {

/// The folder for temporary files: the first of TMPDIR, TMP, TEMP and TEMPDIR that is set and
/// not empty, else "/tmp". The folder is not checked here.
boost::filesystem::path system_temporary_directory();

}
