#include "elfdwarf/process_capture_images.hpp"

#include "process_archive_members.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/find_debug_file.hpp"
#include "elfdwarf/image_file_ref.hpp"
#include "elfdwarf/process_image.hpp"
#include "elfdwarf/recorded_progress.hpp"

#include "core/filesystem/list_regular_files.hpp"
#include "core/filesystem/plain_file_name.hpp"
#include "core/task_wait_guard.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace corvane::elfdwarf {
namespace {

void warn_unreadable(image_processing_context_t& context, const exception_t& e)
{
    context.progress.on_warning("Failed to process " + quoted_path(boost::filesystem::path(e.context()).filename().string())
                                + " due to ELF/DWARF exception: " + e.message());
}

bool process_plain_image(image_processing_context_t& context, const boost::filesystem::path& path,
                         const std::string& name, const std::function<bool()>& is_cancelled)
{
    const boost::filesystem::path debug_path = find_debug_file(context.directory.debug_files, path, name, context.arrivals);
    file_mapping_t mapping;
    try {
        mapping = file_t::open(path);
    }
    catch (const exception_t& e) {
        warn_unreadable(context, e);
        return true;
    }
    const image_t image {mapping->bytes(), path.string(), "", 0};

    std::optional<image_file_ref_t> debug;
    if (!debug_path.empty() && boost::filesystem::is_regular_file(boost::filesystem::status(debug_path))
        && boost::filesystem::file_size(debug_path) != 0) {
        try {
            debug = image_file_ref_t::make(debug_path);
        }
        catch (const exception_t& e) {
            // The image is still worth its symbols without the debug file.
            warn_unreadable(context, e);
        }
    }
    std::optional<image_t> debug_image;
    if (debug) {
        debug_image = image_t {debug->data, debug->path, debug->entry, debug->offset};
    }
    return process_image(context, name, image, debug_image ? &*debug_image : nullptr, is_cancelled);
}

/// One listed file: an image, or an archive whose members are processed one after another.
bool process_file(image_processing_context_t& context, const std::string& name, const boost::filesystem::path& path,
                  const std::function<bool()>& is_cancelled)
{
    // The name is the listed file name, which lies in the images folder by construction,
    // whatever a symbolic link of that name points to.
    return path.extension() == ".apk" ? detail::process_archive_members(context, path, name, is_cancelled)
                                      : process_plain_image(context, path, name, is_cancelled);
}

struct listed_file_t {
    std::string name;
    boost::filesystem::path path;
    std::uintmax_t size = 0;
    /// Among the names processed whatever collection adds.
    bool named = true;
};

/// What one file's processing left for the caller, handed over in listing order.
struct file_outcome_t {
    recorded_progress_t progress;
    std::vector<processed_image_t> results;
    std::exception_ptr failure;
    bool carried_on = true;
    bool done = false;
    /// Not processed: collection brought no such file, or not one of the images processed.
    bool skipped = false;
};

/// The size of a regular file (symbolic links followed); none for anything else, or when it
/// cannot be examined: the listing that decides says so.
std::optional<std::uintmax_t> regular_file_size(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    const boost::filesystem::file_status status = boost::filesystem::status(path, ec);
    if (ec || !boost::filesystem::is_regular_file(status)) {
        return std::nullopt;
    }
    const std::uintmax_t size = boost::filesystem::file_size(path, ec);
    return ec ? std::nullopt : std::optional<std::uintmax_t>(size);
}

/// What may be processed while collection goes on, in listing order: the named files and those
/// collection may bring that would join them, each sized as collection expects it.
std::vector<listed_file_t> arriving_files(const analysis::capture_directory_t& directory,
                                          const std::set<std::string>& names, const image_arrivals_t& arrivals)
{
    // Only what a listing of the folder could hold: a name, never a path below it or elsewhere.
    const auto listable = filesystem::is_plain_file_name;
    std::map<std::string, listed_file_t> files;
    for (const std::string& name : names) {
        if (listable(name)) {
            const boost::filesystem::path path = directory.images / name;
            files.emplace(name, listed_file_t {name, path, regular_file_size(path).value_or(0), true});
        }
    }
    for (const auto& [name, size] : arrivals.expected()) {
        const bool named = names.count(name) != 0;
        if (listable(name) && (named || arrivals.collected_join())) {
            listed_file_t& file = files.try_emplace(name, listed_file_t {name, directory.images / name, size, named}).first->second;
            file.size = std::max(file.size, size);
        }
    }
    std::vector<listed_file_t> listed;
    for (auto& [name, file] : files) {
        listed.push_back(std::move(file));
    }
    return listed;
}

/// Processes the files on several workers, largest first, so that the whole takes about as long
/// as the largest file. Each file reports into its own record; the records are replayed into the
/// caller's callback and results in listing order, so the console reads as if one worker had
/// processed the files in turn.
///
/// An image's analysis takes memory in proportion to its size, so the files being analysed at
/// once add up to no more than twice the largest of them: the peak stays within about twice that
/// of the largest alone, and the largest never holds the others back (with a budget of its own
/// size it would run alone while every other file waits, and the phase would take its time plus
/// theirs). A free worker takes the largest file that still fits, and the largest left when
/// nothing runs.
///
/// While collection still copies files in, the files are those that may arrive: a worker that
/// takes one waits until it has arrived (lent to the extractions meanwhile), and skips it when
/// it did not come or does not join. Once collection is over the folder is listed as it would
/// have been before processing; only what that listing holds is reported, and a file it holds
/// that nobody took is processed then, on the replaying thread.
class parallel_processing_t {
public:
    parallel_processing_t(image_processing_context_t& context, std::vector<listed_file_t> files,
                          const std::set<std::string>& names, const std::function<bool()>& is_cancelled)
        : context_(context), files_(std::move(files)), outcomes_(files_.size()), names_(names), is_cancelled_(is_cancelled)
    {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            largest_first_.push_back(i);
        }
        std::stable_sort(largest_first_.begin(), largest_first_.end(),
                         [this](std::size_t a, std::size_t b) { return files_[a].size > files_[b].size; });
        taken_.assign(files_.size(), false);
        absent_.assign(files_.size(), false);
        left_ = files_.size();
        budget_ = budget_for(files_.empty() ? 0 : files_[largest_first_.front()].size);
    }

    bool run(executor_interface_t& executor, std::size_t workers)
    {
        std::vector<std::future<void>> futures(std::min(workers, files_.size()));
        // Workers without a file of their own, from the start or once every file is taken, help
        // the extractions still running.
        spare_workers_t spare(executor, workers - futures.size());
        spare_ = &spare;
        // Whatever leaves early stops the workers and waits for them: they use this object.
        task_wait_guard_t guard(stop_);
        for (std::future<void>& future : futures) {
            future = executor.submit(stop_, [this](cancellation_predicate_t&) { work(); });
            guard.watch(future);
        }
        bool carried_on = true;
        // Nothing is reported after a failed collection, whose failure ends the run.
        if (const std::optional<std::vector<report_t>> reports = reported_files()) {
            for (std::size_t i = 0; i < reports->size() && carried_on; ++i) {
                const report_t& report = (*reports)[i];
                file_outcome_t& outcome = report.late ? late_outcomes_[report.index] : wait_for(report.index);
                if (outcome.skipped) {
                    // Listed after all, though not there when its worker looked.
                    outcome = file_outcome_t {};
                    process_here(files_[report.index], outcome);
                }
                outcome.progress.replay(context_.progress);
                for (processed_image_t& record : outcome.results) {
                    context_.results.push_back(std::move(record));
                }
                if (outcome.failure) {
                    std::rethrow_exception(outcome.failure);
                }
                carried_on = outcome.carried_on;
            }
        }
        stop_.cancel();
        for (std::future<void>& future : futures) {
            future.get();
        }
        return carried_on;
    }

private:
    /// A file to report: one of files_, or one of the late files at index.
    struct report_t {
        std::size_t index;
        bool late;
    };

    static std::uintmax_t budget_for(std::uintmax_t largest)
    {
        return largest > std::numeric_limits<std::uintmax_t>::max() / 2 ? largest : 2 * largest;
    }

    /// The files to report, in listing order: all of them, or with collection, those of the
    /// folder's listing once it is over, which may hold files that were not expected (kernel
    /// modules): those are processed here first. None when collection failed.
    std::optional<std::vector<report_t>> reported_files()
    {
        std::vector<report_t> reports;
        if (context_.arrivals == nullptr) {
            for (std::size_t i = 0; i < files_.size(); ++i) {
                reports.push_back(report_t {i, false});
            }
            return reports;
        }
        const std::optional<std::set<std::string>> joined = context_.arrivals->wait_finished();
        if (!joined) {
            return std::nullopt;
        }
        if (names_.empty() && joined->empty()) {
            // Nothing to process: the folder is not even listed, as without collection.
            return reports;
        }
        std::map<std::string, std::size_t> indexes;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            indexes.emplace(files_[i].name, i);
        }
        std::vector<bool> listed(files_.size(), false);
        for (const auto& [name, path] : filesystem::list_regular_files(context_.directory.images)) {
            if (names_.count(name) == 0 && joined->count(name) == 0) {
                continue;
            }
            if (const auto found = indexes.find(name); found != indexes.end()) {
                listed[found->second] = true;
                reports.push_back(report_t {found->second, false});
            }
            else {
                reports.push_back(report_t {late_files_.size(), true});
                late_files_.push_back(listed_file_t {name, path, regular_file_size(path).value_or(0), true});
            }
        }
        {
            // What the listing does not hold is not processed, if nobody took it yet.
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < files_.size(); ++i) {
                if (!listed[i] && !taken_[i]) {
                    taken_[i] = true;
                    --left_;
                    forget(i);
                }
            }
            budget_freed_.notify_all();
        }
        late_outcomes_.resize(late_files_.size());
        for (std::size_t i = 0; i < late_files_.size(); ++i) {
            process_here(late_files_[i], late_outcomes_[i]);
        }
        return reports;
    }

    /// Whether the file at index (in listing order) is not to be processed or to stop: the run
    /// was cancelled, or an earlier file failed, which ends the run there as it does in turn.
    bool stopped(std::size_t index) const
    {
        return stop_() || index > failed_at_.load() || is_cancelled_();
    }

    /// Under mutex_: files that will not be processed (the run stopped) take no memory.
    bool unbounded() const
    {
        return stop_() || is_cancelled_() || failed_at_.load() != std::numeric_limits<std::size_t>::max();
    }

    /// Under mutex_: whether a file of this size may start beside those being processed.
    bool fits(std::uintmax_t size) const
    {
        return unbounded() || in_flight_ == 0 || (in_flight_ <= budget_ && size <= budget_ - in_flight_);
    }

    /// Under mutex_: a file that will not be processed no longer sets the budget.
    void forget(std::size_t index)
    {
        absent_[index] = true;
        std::uintmax_t largest = 0;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (!absent_[i]) {
                largest = std::max(largest, files_[i].size);
            }
        }
        budget_ = budget_for(largest);
    }

    /// The next file to process (in listing order), waiting while none fits the budget; none when
    /// every file was taken, and then the worker is spare. While it waits the worker is lent
    /// to the extractions running, which are what frees the budget.
    std::optional<std::size_t> take()
    {
        std::unique_lock lock(mutex_);
        bool lent = false;
        for (;;) {
            if (left_ == 0) {
                if (!lent) {
                    spare_->give_back();
                }
                return std::nullopt;
            }
            for (const std::size_t index : largest_first_) {
                if (!taken_[index] && fits(files_[index].size)) {
                    taken_[index] = true;
                    --left_;
                    in_flight_ += files_[index].size;
                    if (lent) {
                        spare_->reclaim();
                    }
                    return index;
                }
            }
            if (!lent) {
                spare_->give_back();
                lent = true;
            }
            // Woken when a file is done; the time-out also sees a stop raised from outside.
            budget_freed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    /// Whether the file came and is one of the images processed, once collection says.
    bool arrived(const listed_file_t& file) const
    {
        if (context_.arrivals->wait_for_image(file.name, file.named) != image_arrivals_t::arrival_t::process) {
            return false;
        }
        const std::optional<std::uintmax_t> size = regular_file_size(file.path);
        return size && *size != 0;
    }

    void process(const listed_file_t& file, file_outcome_t& outcome, const std::function<bool()>& stopped,
                 std::optional<std::size_t> index)
    {
        image_processing_context_t own {context_.directory,       outcome.progress, outcome.results,
                                        context_.read_debug_info, nullptr,          spare_,
                                        context_.arrivals};
        try {
            outcome.carried_on = !stopped() && process_file(own, file.name, file.path, stopped);
        }
        catch (...) {
            outcome.failure = std::current_exception();
            std::size_t failed = failed_at_.load();
            while (index && *index < failed && !failed_at_.compare_exchange_weak(failed, *index)) {
            }
        }
    }

    void work()
    {
        for (;;) {
            const std::optional<std::size_t> taken = take();
            if (!taken) {
                return;
            }
            const std::size_t index = *taken;
            file_outcome_t& outcome = outcomes_[index];
            const std::function<bool()> stopped = [this, index] { return this->stopped(index); };
            if (context_.arrivals != nullptr && !stopped()) {
                // Collection copies on threads of its own: the worker is lent while it waits.
                spare_->give_back();
                outcome.skipped = !arrived(files_[index]);
                spare_->reclaim();
            }
            if (!outcome.skipped) {
                process(files_[index], outcome, stopped, index);
            }
            const std::lock_guard lock(mutex_);
            in_flight_ -= files_[index].size;
            if (outcome.skipped) {
                forget(index);
            }
            outcome.done = true;
            finished_.notify_all();
            budget_freed_.notify_all();
        }
    }

    /// Processes a file on the calling thread, within the budget, whatever failed before it.
    void process_here(const listed_file_t& file, file_outcome_t& outcome)
    {
        {
            std::unique_lock lock(mutex_);
            while (!fits(file.size)) {
                budget_freed_.wait_for(lock, std::chrono::milliseconds(50));
            }
            in_flight_ += file.size;
        }
        process(file, outcome, [this] { return stop_() || is_cancelled_(); }, std::nullopt);
        const std::lock_guard lock(mutex_);
        in_flight_ -= file.size;
        budget_freed_.notify_all();
    }

    file_outcome_t& wait_for(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return outcomes_[index].done; });
        return outcomes_[index];
    }

    image_processing_context_t& context_;
    std::vector<listed_file_t> files_;
    std::vector<std::size_t> largest_first_;
    std::vector<file_outcome_t> outcomes_;
    const std::set<std::string>& names_;
    const std::function<bool()>& is_cancelled_;
    /// Found by the listing after collection and processed on the replaying thread.
    std::vector<listed_file_t> late_files_;
    std::vector<file_outcome_t> late_outcomes_;
    cancellation_predicate_t stop_;
    spare_workers_t* spare_ = nullptr;
    /// Under mutex_: which files a worker took, how many are left, which will not be processed,
    /// and the bytes of the files being processed against the budget.
    std::vector<bool> taken_;
    std::vector<bool> absent_;
    std::size_t left_ = 0;
    std::uintmax_t in_flight_ = 0;
    std::uintmax_t budget_ = 0;
    std::condition_variable budget_freed_;
    std::atomic<std::size_t> failed_at_ {std::numeric_limits<std::size_t>::max()};
    std::mutex mutex_;
    std::condition_variable finished_;
};

}

bool process_capture_images(const analysis::capture_directory_t& directory,
                            const std::set<std::string>& names,
                            const std::function<bool()>& is_cancelled,
                            image_processing_context_t& context)
{
    const std::size_t workers = context.executor != nullptr ? context.executor->concurrency() : 1;
    if (context.arrivals != nullptr && workers >= 2) {
        return parallel_processing_t(context, arriving_files(directory, names, *context.arrivals), names, is_cancelled)
            .run(*context.executor, workers);
    }
    const std::set<std::string>* wanted = &names;
    std::set<std::string> with_joined;
    if (context.arrivals != nullptr) {
        // On one worker the images are processed once collection is over.
        const std::optional<std::set<std::string>> joined = context.arrivals->wait_finished();
        if (!joined) {
            return true;
        }
        with_joined = names;
        with_joined.insert(joined->begin(), joined->end());
        wanted = &with_joined;
        if (wanted->empty()) {
            return true;
        }
    }
    std::vector<listed_file_t> files;
    for (const auto& [name, path] : filesystem::list_regular_files(directory.images)) {
        if (wanted->find(name) != wanted->end()) {
            files.push_back(listed_file_t {name, path, 0});
        }
    }
    if (workers < 2 || files.size() < 2) {
        std::optional<spare_workers_t> spare;
        image_processing_context_t own = context;
        if (workers >= 2) {
            spare.emplace(*context.executor, workers - 1);
            own.spare_workers = &*spare;
        }
        for (const listed_file_t& file : files) {
            if (is_cancelled() || !process_file(own, file.name, file.path, is_cancelled)) {
                return false;
            }
        }
        return true;
    }
    for (listed_file_t& file : files) {
        file.size = regular_file_size(file.path).value_or(0);
    }
    return parallel_processing_t(context, std::move(files), names, is_cancelled).run(*context.executor, workers);
}

}
