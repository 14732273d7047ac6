#include "analysis/report/report_build_folder.hpp"

#include "core/assertion_failure.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/filesystem/remove_tree.hpp"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::analysis::report {
namespace {

namespace fs = boost::filesystem;

std::string build_prefix(const fs::path& report_dir)
{
    return report_dir.filename().string() + ".partial-";
}

/// Whether the build folder named "<prefix><pid>-<n>" belongs to a program still running: the
/// folder of a concurrent run on the same capture is left to that run.
bool is_owned_by_running_process(const std::string& name, const std::string& prefix)
{
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9) {
        return false;
    }
    pid_t pid = 0;
    for (const char c : std::string_view(rest).substr(0, dash)) {
        if (c < '0' || c > '9') {
            return false;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 && pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
}

/// Build folders of this report that an interrupted run left behind.
void remove_stale_build_folders(const fs::path& parent, const std::string& prefix)
{
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && !is_owned_by_running_process(name, prefix)) {
            stale.push_back(entry.path());
        }
    }
    for (const fs::path& path : stale) {
        (void)filesystem::remove_tree(path);
    }
}

}

report_build_folder_t::report_build_folder_t(const fs::path& report_dir) : report_dir_(report_dir)
{
    // The parent first: through a link standing there, the removal below would reach elsewhere.
    const fs::path parent = report_dir_.parent_path();
    CORVANE_CHECK(fs::create_directories(parent) || filesystem::is_real_folder(parent));
    // Whether the old folder could be removed shows when the new one is renamed into its place.
    (void)filesystem::remove_tree(report_dir_);
    const std::string prefix = build_prefix(report_dir_);
    remove_stale_build_folders(parent, prefix);
    // The process id keeps apart the folders of programs running at the same time; the counter
    // steps past a name that is taken all the same.
    const std::string stem = prefix + std::to_string(::getpid()) + "-";
    // mkdir never follows a link standing at the name: such a name is stepped past too.
    for (unsigned attempt = 0;; ++attempt) {
        fs::path candidate = parent / (stem + std::to_string(attempt));
        if (::mkdir(candidate.c_str(), 0777) == 0) {
            build_dir_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) {
            throw fs::filesystem_error("Cannot create the report build folder", candidate,
                                       boost::system::error_code(errno, boost::system::system_category()));
        }
    }
}

report_build_folder_t::~report_build_folder_t()
{
    if (!committed_) {
        (void)filesystem::remove_tree(build_dir_);
    }
}

void report_build_folder_t::commit()
{
    fs::rename(build_dir_, report_dir_);
    committed_ = true;
}

}
