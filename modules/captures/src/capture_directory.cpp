#include "captures/capture_directory.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::analysis {
namespace {

boost::filesystem::path make_root(const boost::filesystem::path& path)
{
    // weakly_canonical leaves a path that does not exist at all relative, so anchor it first.
    auto root = boost::filesystem::weakly_canonical(boost::filesystem::absolute(path));
    // A trailing separator on a missing tail comes back as a final "." component.
    if (root.filename_is_dot() && root.has_relative_path()) {
        root.remove_filename();
        root.remove_trailing_separator();
    }
    return root;
}

}

capture_directory_t::capture_directory_t(const boost::filesystem::path& path)
    : root(make_root(path)),
      db(root / "db"),
      index_db(db / "index.db"),
      data_db(db / "data.db"),
      images(root / "images"),
      jitdumps(root / "jitdumps"),
      debug_files(images / "debug-files")
{
}

}
