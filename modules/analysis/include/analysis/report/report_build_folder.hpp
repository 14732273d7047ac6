#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::report {

/// The folder a report database is rebuilt in: a new sibling of the report folder that takes the
/// report folder's place only when committed. The report folder therefore only ever holds a
/// database that was written to its end, and a rebuild that is cancelled, fails or is killed
/// leaves nothing that a later run could reuse.
class report_build_folder_t {
public:
    /// Removes the report folder, whatever its type, and the build folders of the same report
    /// that an interrupted run left beside it; then creates the parent folders and a new, empty
    /// build folder named after the report folder with ".partial-" and a unique suffix.
    explicit report_build_folder_t(const boost::filesystem::path& report_dir);

    report_build_folder_t(const report_build_folder_t&) = delete;
    report_build_folder_t& operator=(const report_build_folder_t&) = delete;

    /// Removes the build folder with everything in it unless it was committed; ignores errors.
    ~report_build_folder_t();

    /// Where the database is written while it is built.
    const boost::filesystem::path& path() const noexcept { return build_dir_; }

    /// Renames the build folder into the report folder's place. File-system errors propagate and
    /// leave the build folder to the destructor.
    void commit();

private:
    boost::filesystem::path report_dir_;
    boost::filesystem::path build_dir_;
    bool committed_ = false;
};

}
