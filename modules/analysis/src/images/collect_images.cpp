#include "analysis/images/collect_images.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/file.hpp"
#include "elfdwarf/opened_image.hpp"

#include "core/deferred_log.hpp"
#include "core/filesystem/copy_file.hpp"
#include "core/filesystem/folder_entry_names.hpp"
#include "core/filesystem/folder_handle.hpp"
#include "core/filesystem/plain_file_name.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/filesystem/remove_tree.hpp"
#include "core/filesystem/view_regular_file.hpp"
#include "core/log_level.hpp"
#include "core/log_record.hpp"
#include "core/task_wait_guard.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::analysis::images {
namespace {

/// The folders a collection writes in, opened once when it starts, and the test's hooks.
struct collection_folders_t {
    const filesystem::folder_handle_t& images;
    const filesystem::folder_handle_t& debug_files;
    const filesystem::folder_handle_t& staging;
    const collection_hooks_t* hooks = nullptr;
};

/// Throws, as opening the file as an image would, unless the bytes are a non-empty ELF file.
void check_elf(const boost::filesystem::path& from, std::span<const std::byte> bytes)
{
    if (bytes.empty()) {
        throw elfdwarf::exception_t("Image path is not refers to an empty file", from.string());
    }
    elfdwarf::file_t file(elfdwarf::image_t {bytes, from.string(), "", 0});
    file.classify(bytes.data(), bytes.size());
}

/// Copies from into the name inside the folder; an image or debug file is placed only when the
/// copy is one (check_elf).
void copy_into(const collection_folders_t& folders, const boost::filesystem::path& from,
               const filesystem::folder_handle_t& folder, const std::string& name, logging::deferred_log_t& log,
               bool elf)
{
    filesystem::copy_steps_t steps = folders.hooks != nullptr ? folders.hooks->steps : filesystem::copy_steps_t {};
    steps.check_copy = nullptr;
    if (elf) {
        steps.check_copy = [&from](std::span<const std::byte> bytes) { check_elf(from, bytes); };
    }
    if (folders.hooks != nullptr && folders.hooks->before_copy) {
        folders.hooks->before_copy(from);
    }
    filesystem::copy_file(from, folder, name, folders.staging, log, steps);
}

/// The places of the local system where the image's separate debug file may lie, in order.
std::vector<std::string> debug_file_candidates(const boost::filesystem::path& image, const elfdwarf::debug_identity_t& id)
{
    const std::string text = image.string();
    const std::size_t slash = text.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    const std::string name = image.filename().string();
    const std::string& build_id = id.build_id;
    const std::string& link = id.gnu_debuglink;

    std::vector<std::string> candidates;
    if (!build_id.empty()) {
        candidates.push_back("/usr/lib/debug/.build-id/" + build_id.substr(0, 2) + "/"
                             + (build_id.size() > 2 ? build_id.substr(2) : std::string()) + ".debug");
    }
    if (filesystem::is_plain_file_name(link)) {
        if (link != name) {
            candidates.push_back(folder + "/" + link);
        }
        candidates.push_back(folder + "/.debug/" + link);
        candidates.push_back("/usr/lib/debug/" + folder + "/" + link);
    }
    return candidates;
}

bool collect_kernel_module(const collection_folders_t& folders, const std::string& module,
                           const filesystem::kernel_module_locator_t& locator, logging::deferred_log_t& log)
{
    CORVANE_DEFER_LOG(log, debug) << "      Looking for kernel module of " << module << "...";
    const boost::filesystem::path file = locator.locate(module);
    if (file.empty()) {
        CORVANE_DEFER_LOG(log, warning) << "Could not find image for kernel module " << module;
        return false;
    }
    const std::string name = file.filename().string();
    const boost::filesystem::path target = folders.images / name;
    if (name.size() > 2 && name.compare(name.size() - 3, 3, ".ko") == 0) {
        copy_into(folders, file, folders.images, name, log, false);
        return true;
    }
    CORVANE_DEFER_LOG(log, warning) << "Failed to copy " << file << " into " << target << " as it does not end .ko";
    return false;
}

/// Whether a regular file stands at path itself, not a link.
bool is_plain_file(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(boost::filesystem::symlink_status(path, ec));
}

/// Whether the two files hold the same bytes.
bool same_contents(const boost::filesystem::path& a, const boost::filesystem::path& b)
{
    boost::system::error_code ec;
    const std::uintmax_t size = boost::filesystem::file_size(a, ec);
    if (ec || boost::filesystem::file_size(b, ec) != size || ec) {
        return false;
    }
    boost::filesystem::ifstream in_a(a, std::ios::binary);
    boost::filesystem::ifstream in_b(b, std::ios::binary);
    std::vector<char> block_a(1 << 20);
    std::vector<char> block_b(block_a.size());
    while (in_a && in_b) {
        in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (in_a.gcount() != in_b.gcount()
            || !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
            return false;
        }
    }
    return in_a.eof() && in_b.eof();
}

/// Whether the debug file of an image is not at target while one of its candidates is there.
bool debug_file_missing(const boost::filesystem::path& target, const std::vector<std::string>& candidates)
{
    boost::system::error_code ec;
    if (boost::filesystem::symlink_status(target, ec).type() != boost::filesystem::file_not_found) {
        return false;
    }
    return std::any_of(candidates.begin(), candidates.end(), [](const std::string& candidate) {
        const boost::filesystem::path path(candidate);
        boost::system::error_code status_ec;
        return path.has_root_directory() && boost::filesystem::is_regular_file(boost::filesystem::status(path, status_ec));
    });
}

/// Whether a refused copy found an earlier copy of the source's size in its place: what every
/// collection after the first meets for every image.
bool is_earlier_copy(const boost::filesystem::filesystem_error& e)
{
    if (e.code() != boost::system::errc::file_exists || !is_plain_file(e.path2())) {
        return false;
    }
    boost::system::error_code ec;
    const std::uintmax_t size = boost::filesystem::file_size(e.path1(), ec);
    return !ec && boost::filesystem::file_size(e.path2(), ec) == size && !ec;
}

/// The first of the candidates that collection would take as a debug file: a regular, non-empty
/// ELF file, looked at without waiting on it; none when there is none.
std::optional<boost::filesystem::path> debug_file_taken(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        const boost::filesystem::path path(candidate);
        boost::system::error_code ec;
        if (!path.has_root_directory() || !boost::filesystem::is_regular_file(boost::filesystem::status(path, ec))) {
            continue;
        }
        try {
            filesystem::view_regular_file(path, [&](std::span<const std::byte> bytes) { check_elf(path, bytes); });
            return path;
        }
        catch (const elfdwarf::exception_t&) {
        }
        catch (const boost::filesystem::filesystem_error&) {
        }
    }
    return std::nullopt;
}

/// Logs why the copy for the executable path was refused: an earlier copy is no news, shown
/// only where the threshold admits warnings.
void report_refusal(logging::deferred_log_t& log, const std::string& path, const boost::filesystem::filesystem_error& e)
{
    if (!is_earlier_copy(e) || logging::threshold_admits(logging::log_level_t::warning)) {
        CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning)
            << "Failed to process " << path << " due to filesystem exception: " << e.what();
    }
}

bool collect_image(const collection_folders_t& folders, const std::string& path, logging::deferred_log_t& log)
{
    const boost::filesystem::path image(path);
    if (!image.has_root_directory()) {
        CORVANE_DEFER_LOG(log, warning) << "Ignoring relative path " << image;
        return false;
    }
    // Asked to collect it, the user learns why an image could not be, as without --verbose.
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(image))) {
        CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning) << "Not a regular file, ignoring path " << image;
        return false;
    }
    std::vector<std::string> candidates;
    try {
        elfdwarf::opened_image_t opened;
        elfdwarf::open_image_file(opened, image);
        candidates = debug_file_candidates(image, opened.file.build_id());
    }
    catch (const elfdwarf::exception_t& e) {
        CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning)
            << "Failed to process " << image << " due to ELF/DWARF exception: " << e.what();
        return false;
    }
    const std::string name = image.filename().string();
    const std::string debug_name = name + ".debug";
    const boost::filesystem::path copy = folders.images / name;
    const boost::filesystem::path target = folders.debug_files / debug_name;
    bool refused = false;
    try {
        copy_into(folders, image, folders.images, name, log, true);
    }
    catch (const boost::filesystem::filesystem_error& e) {
        // Another image of its name keeps no debug file of this one.
        if (!is_earlier_copy(e)) {
            throw;
        }
        report_refusal(log, path, e);
        // A collection stopped between this image's copy and its debug file's leaves the debug
        // file to this one, for that very image only. A debug file already there is looked at
        // all the same: one that differs from this machine's is named.
        if (debug_file_missing(target, candidates) && !same_contents(image, copy)) {
            return false;
        }
        refused = true;
    }
    catch (const elfdwarf::exception_t& e) {
        // Replaced since it was looked at by what is no image.
        CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning)
            << "Failed to process " << image << " due to ELF/DWARF exception: " << e.what();
        return false;
    }
    boost::system::error_code target_ec;
    if (boost::filesystem::exists(boost::filesystem::symlink_status(target, target_ec))) {
        // A debug file of this name is there already, and stays. It is news only when the one
        // collection would take here differs in size, and, beside an earlier copy of the image,
        // when the image there is this very one, not another of its name and size.
        const std::optional<boost::filesystem::path> taken = debug_file_taken(candidates);
        if (!taken) {
            return !refused;
        }
        const boost::filesystem::filesystem_error e(
            "boost::filesystem::copy_file", *taken, target,
            boost::system::error_code(EEXIST, boost::system::system_category()));
        if (refused && (is_earlier_copy(e) || !same_contents(image, copy))) {
            return false;
        }
        report_refusal(log, path, e);
        return false;
    }
    for (const std::string& candidate : candidates) {
        const boost::filesystem::path debug_file(candidate);
        boost::system::error_code ec;
        if (!debug_file.has_root_directory() || !boost::filesystem::exists(boost::filesystem::symlink_status(debug_file, ec))) {
            continue;
        }
        // Never opened unless it is a regular file: no run waits on a FIFO.
        if (!boost::filesystem::is_regular_file(boost::filesystem::status(debug_file, ec))) {
            CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning) << "Not a regular file, ignoring path " << debug_file;
            continue;
        }
        try {
            copy_into(folders, debug_file, folders.debug_files, debug_name, log, true);
            break;
        }
        catch (const elfdwarf::exception_t& e) {
            // An empty or damaged debug file would stand in the capture for good, hiding the one
            // a later collection could bring; the next candidate may serve.
            CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning)
                << "Failed to process " << debug_file << " due to ELF/DWARF exception: " << e.what();
        }
        catch (const boost::filesystem::filesystem_error& e) {
            if (e.code() != boost::system::errc::file_exists) {
                throw;
            }
            // Placed meanwhile by what else writes the capture.
            report_refusal(log, path, e);
            return false;
        }
    }
    return !refused;
}

/// Collects one executable path, kernel module or image, into log; whether it collected.
bool collect_path(const collection_folders_t& folders,
                  const std::string& path,
                  const filesystem::kernel_module_locator_t* locator,
                  logging::deferred_log_t& log)
{
    try {
        if (path.front() != '/') {
            return locator != nullptr && collect_kernel_module(folders, path, *locator, log);
        }
        return collect_image(folders, path, log);
    }
    catch (const boost::filesystem::filesystem_error& e) {
        report_refusal(log, path, e);
        return false;
    }
}

constexpr const char* staging_name = ".trelvis-incoming";
/// A fresh staging folder is this followed by 16 hexadecimal digits.
constexpr std::string_view fresh_staging_prefix = ".trelvis-incoming-";

bool is_fresh_staging_name(const std::string& name)
{
    return name.size() == fresh_staging_prefix.size() + 16 && name.starts_with(fresh_staging_prefix)
           && name.find_first_not_of("0123456789abcdef", fresh_staging_prefix.size()) == std::string::npos;
}

/// The folder that copies are written in before they are moved to their names: hidden inside
/// images, where no listing of the images folder and no image or debug-file search looks, and
/// used through its descriptor only. What a stopped collection left there is never whole, and
/// is removed first (never following a link); what cannot be removed is named, and the copies
/// go into a fresh folder beside it instead. The folder goes when collection ends.
class staging_folder_t {
public:
    explicit staging_folder_t(const filesystem::folder_handle_t& images) : images_(images)
    {
        bool usable = clear(staging_name, true);
        for (const std::string& name : fresh_leftovers()) {
            clear(name, false);
        }
        if (usable) {
            name_ = staging_name;
            if (::mkdirat(images_.fd(), name_.c_str(), 0777) != 0) {
                usable = false;
                if (errno != EEXIST) {
                    fail(images_ / name_, errno);
                }
            }
        }
        if (!usable) {
            make_fresh();
        }
        folder_ = images_.open_child(name_);
    }
    staging_folder_t(const staging_folder_t&) = delete;
    staging_folder_t& operator=(const staging_folder_t&) = delete;
    ~staging_folder_t()
    {
        try {
            filesystem::remove_contents_at(folder_.fd(), folder_.path());
        }
        catch (...) {
            // What stays is removed by the next collection.
        }
        // Only the folder this collection made, not what may stand at its name now.
        if (folder_.holds_itself_as(images_, name_)) {
            ::unlinkat(images_.fd(), name_.c_str(), AT_REMOVEDIR);
        }
    }

    const filesystem::folder_handle_t& folder() const noexcept { return folder_; }

private:
    [[noreturn]] static void fail(const boost::filesystem::path& path, int error)
    {
        throw boost::filesystem::filesystem_error("Cannot make the staging folder", path,
                                                  boost::system::error_code(error, boost::system::system_category()));
    }

    static void name_leftover(const boost::filesystem::path& path, const std::error_code& error)
    {
        CORVANE_LOG(error) << "WARNING: Cannot remove " << path << ", left by an earlier collection: " << error.message();
    }

    /// Removes what stands at name in images; whether the name is free. A folder is emptied and
    /// removed; anything else (a link, a file) is removed, never followed.
    bool clear(const std::string& name, bool warn_replaced)
    {
        struct stat status {};
        if (::fstatat(images_.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return true;
            }
            fail(images_ / name, errno);
        }
        if (!S_ISDIR(status.st_mode)) {
            if (::unlinkat(images_.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
                const std::error_code error(errno, std::generic_category());
                name_leftover(images_ / name, error);
                return false;
            }
            if (warn_replaced) {
                CORVANE_LOG(error) << "WARNING: " << filesystem::replaced_folder_warning(images_ / name);
            }
            return true;
        }
        std::vector<filesystem::removal_failure_t> failures;
        try {
            const filesystem::folder_handle_t leftover = images_.open_child(name);
            failures = filesystem::remove_contents_at(leftover.fd(), leftover.path());
        }
        catch (const boost::filesystem::filesystem_error& e) {
            failures.push_back({images_ / name, std::error_code(e.code().value(), std::generic_category())});
        }
        if (failures.empty() && ::unlinkat(images_.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            const std::error_code error(errno, std::generic_category());
            failures.push_back({images_ / name, error});
        }
        for (const filesystem::removal_failure_t& failure : failures) {
            name_leftover(failure.path, failure.error);
        }
        return failures.empty();
    }

    /// The fresh staging folders that stopped collections left beside the usual one.
    std::vector<std::string> fresh_leftovers() const
    {
        std::error_code ec;
        std::vector<std::string> names = filesystem::folder_entry_names(images_.fd(), ec);
        std::erase_if(names, [](const std::string& name) { return !is_fresh_staging_name(name); });
        return names;
    }

    void make_fresh()
    {
        // Unique names, not secret ones: the folder is made only where none stands.
        std::mt19937_64 random(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
                               ^ static_cast<std::uint64_t>(::getpid()));
        for (int attempt = 0; attempt < 64; ++attempt) {
            char digits[17] = {};
            std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
            name_ = std::string(fresh_staging_prefix) + digits;
            if (::mkdirat(images_.fd(), name_.c_str(), 0777) == 0) {
                return;
            }
            if (errno != EEXIST) {
                fail(images_ / name_, errno);
            }
        }
        fail(images_ / name_, EEXIST);
    }

    const filesystem::folder_handle_t& images_;
    std::string name_;
    filesystem::folder_handle_t folder_;
};

/// What collecting one path gave, kept until the paths before it are reported.
struct collected_path_t {
    logging::deferred_log_t log;
    bool collected = false;
    std::exception_ptr failure;
    bool done = false;
};

/// Collects the paths at the indexes side by side on up to copiers workers of the executor, in
/// the order of the indexes; handled(index) after each.
void collect_side_by_side(const collection_folders_t& folders,
                          const std::vector<const std::string*>& paths,
                          const std::vector<std::size_t>& indexes,
                          std::vector<collected_path_t>& outcomes,
                          executor_interface_t& executor,
                          std::size_t copiers,
                          const std::function<void(std::size_t)>& handled)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&](cancellation_predicate_t&) {
        for (std::size_t i = next++; i < indexes.size(); i = next++) {
            collected_path_t& outcome = outcomes[indexes[i]];
            try {
                outcome.collected = collect_path(folders, *paths[indexes[i]], nullptr, outcome.log);
            }
            catch (...) {
                outcome.failure = std::current_exception();
            }
            outcome.done = true;
            handled(indexes[i]);
        }
    };
    cancellation_predicate_t stop;
    std::vector<std::future<void>> workers(std::min(copiers, indexes.size()));
    task_wait_guard_t guard(stop);
    for (std::future<void>& worker : workers) {
        worker = executor.submit(stop, work);
        guard.watch(worker);
    }
    for (std::future<void>& worker : workers) {
        worker.get();
    }
}

/// The size of the file at path, 0 when it has none: the order of the copies goes by it.
std::uintmax_t size_of(const std::string& path)
{
    boost::system::error_code ec;
    const std::uintmax_t size = boost::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}

bool collect_images(const capture_directory_t& directory,
                    const std::set<std::string>& executable_paths,
                    const cancellation_predicate_t&,
                    const filesystem::kernel_module_locator_t* locator,
                    executor_interface_t* executor,
                    elfdwarf::image_arrivals_t* arrivals,
                    const collection_hooks_t* hooks)
{
    std::optional<filesystem::folder_handle_t> images;
    std::optional<filesystem::folder_handle_t> debug_files;
    std::optional<staging_folder_t> staging;
    std::optional<collection_folders_t> folders;
    if (!executable_paths.empty()) {
        // Copies go only into folders of the capture itself, never through a link to elsewhere.
        for (const boost::filesystem::path& folder : {directory.images, directory.debug_files}) {
            if (boost::filesystem::exists(boost::filesystem::symlink_status(folder)) && !filesystem::is_real_folder(folder)) {
                CORVANE_LOG(error) << "WARNING: Not collecting images as " << folder << " is not a folder of the capture";
                return false;
            }
        }
        const bool created = boost::filesystem::create_directories(directory.debug_files);
        if (!created && !boost::filesystem::is_directory(directory.debug_files)) {
            CORVANE_LOG(warning) << "Failed to create images and debug files directories " << directory.debug_files;
            return false;
        }
        try {
            // Held open from here on: a folder swapped for a link meanwhile is not followed.
            images.emplace(filesystem::folder_handle_t::open(directory.images));
            debug_files.emplace(images->open_child(directory.debug_files.filename().string()));
            staging.emplace(*images);
        }
        catch (const boost::filesystem::filesystem_error& e) {
            // Read-only storage, say: without it no copy could be placed whole.
            CORVANE_LOG(error) << "WARNING: Not collecting images as " << e.path1() << " cannot be made: " << e.code().message();
            return false;
        }
        folders.emplace(collection_folders_t {*images, *debug_files, staging->folder(), hooks});
    }
    std::vector<const std::string*> paths;
    for (const std::string& path : executable_paths) {
        if (!path.empty()) {
            paths.push_back(&path);
        }
    }
    // The file name each image path is copied under (none for a module or a name that no copy
    // takes), and per name the last of its paths: once that is handled the name's image and
    // debug file are complete.
    std::vector<std::string> names(paths.size());
    std::vector<std::uintmax_t> sizes(paths.size(), 0);
    std::unordered_map<std::string, std::size_t> last_of_name;
    bool modules = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i]->front() != '/') {
            modules = modules || locator != nullptr;
            continue;
        }
        const std::string name = boost::filesystem::path(*paths[i]).filename().string();
        if (filesystem::is_plain_file_name(name)) {
            names[i] = name;
            last_of_name[name] = i;
        }
        sizes[i] = size_of(*paths[i]);
    }
    std::vector<collected_path_t> outcomes(paths.size());
    const auto handled = [&](std::size_t i) {
        if (arrivals != nullptr && !names[i].empty() && last_of_name.at(names[i]) == i) {
            arrivals->settle(names[i], outcomes[i].collected);
        }
    };
    if (arrivals != nullptr) {
        std::map<std::string, std::uintmax_t> expected;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!names[i].empty()) {
                expected.try_emplace(names[i], sizes[i]);
            }
        }
        arrivals->expect(std::move(expected), modules);
    }
    if (executor != nullptr && executor->concurrency() > 1) {
        // Images are copied side by side, each the first path of its file name: a later path of
        // the same name comes after them all, in turn, so that it finds the earlier one's copy
        // as one path after another would. Kernel modules follow in turn too; their names sort
        // after every path. The largest go first, as image processing takes them. When every
        // image collected is processed beside, two are copied at a time, as processing takes
        // about two of the largest at once (its memory budget is twice the largest): more copies
        // side by side would slow each, and the largest, which set when processing ends, would
        // all come late.
        std::vector<std::size_t> indexes;
        std::unordered_set<std::string> seen;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (paths[i]->front() == '/' && seen.insert(boost::filesystem::path(*paths[i]).filename().string()).second) {
                indexes.push_back(i);
            }
        }
        std::stable_sort(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
        if (indexes.size() > 1) {
            const std::size_t copiers =
                arrivals != nullptr && arrivals->collected_join() ? 2 : executor->concurrency();
            collect_side_by_side(*folders, paths, indexes, outcomes, *executor, copiers, handled);
        }
    }
    // Reported in the paths' order, whoever collected them.
    bool result = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        collected_path_t& outcome = outcomes[i];
        if (!outcome.done) {
            outcome.collected = collect_path(*folders, *paths[i], locator, outcome.log);
            handled(i);
        }
        outcome.log.emit();
        if (outcome.failure) {
            std::rethrow_exception(outcome.failure);
        }
        result = outcome.collected || result;
    }
    return result;
}

}
