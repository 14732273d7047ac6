/*
 * Provides a capture's database together with its processed images, reusing the one on disk when
 * it passes the reuse check and generating it otherwise. With an image collector, a new database
 * is generated first, since collecting needs the paths it references, and images follow in the
 * same task. Without a collector, generation and image processing run side by side. The work
 * shares the caller's cancellation flag, except for image processing started early during the
 * reuse check. A null result means that generation did not succeed or that the new state.xml could
 * not be used; other failures arrive as exceptions.
 */
#include "zqcformat/generation/generate_db_helper.hpp"

#include "early_image_processing.hpp"

#include "zqcformat/generation/make_db_generation_result.hpp"
#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/db_reuse_check.hpp"

#include "analysis/db/read/state_metadata_reader.hpp"

#include "core/filesystem/list_regular_files.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/filesystem/remove_tree.hpp"
#include "core/kernel_module_locator.hpp"
#include "core/log_record.hpp"
#include "core/task_wait_guard.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::zqcformat::analysis::detail {
namespace {

using corvane::analysis::capture_directory_t;
using corvane::analysis::db_generation_result_t;
using processed_images_t = std::optional<std::vector<elfdwarf::processed_image_t>>;
using result_ptr_t = std::unique_ptr<db_generation_result_t>;
using kernel_symbols_t = std::optional<corvane::analysis::db::kernel_symbols_metadata_t>;

/// Removes the db folder, or whatever stands in its place, never following a link.
void remove_db_folder(const capture_directory_t& directory)
{
    // Throwing stops the run before anything is generated into a folder that still holds files of
    // an older database.
    if (const std::error_code removal = filesystem::remove_tree(directory.db)) {
        throw std::system_error(removal, "Failed to remove " + directory.db.string());
    }
}

/// False, after a warning, when something other than a folder of the capture stands at db (a
/// link to a folder elsewhere): such a database is neither reused nor written through.
bool db_folder_usable(const capture_directory_t& directory)
{
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // standing there. Nothing at the path at all is fine. A false result does not end the run:
    // generate_db_helper skips the reuse check, removes the entry and generates.
    if (!boost::filesystem::exists(boost::filesystem::symlink_status(directory.db))
        || filesystem::is_real_folder(directory.db)) {
        return true;
    }
    CORVANE_LOG(error) << "WARNING: " << filesystem::replaced_folder_warning(directory.db);
    return false;
}

// An empty optional becomes an empty list, the same as when there was no image to process.
std::vector<elfdwarf::processed_image_t> take_list(processed_images_t images)
{
    return images ? std::move(*images) : std::vector<elfdwarf::processed_image_t>();
}

/// Lets the collector copy the referenced images in (saying so in arrivals when given); when it
/// collected and every image is wanted, the files now in the images folder, which join the
/// image set.
std::set<std::string> collect_referenced_images(const capture_directory_t& directory,
                                                const corvane::analysis::analysis_options_t& options,
                                                const std::set<std::string>& referenced,
                                                const cancellation_predicate_t& cancelled,
                                                const image_collector_t& collect_images,
                                                elfdwarf::image_arrivals_t* arrivals)
{
    // Lives only until the collector returns, which is as long as the pointer handed to it may be
    // used.
    const filesystem::kernel_module_locator_t locator;
    const bool collected = collect_images(directory, referenced, cancelled, &locator, arrivals);
    std::set<std::string> joined;
    // Only the names are kept. With all_images set and a.so and b.so in the images folder after
    // collecting, the result is {a.so, b.so}; in the other cases it is empty and the caller's
    // image set stays as it was.
    if (collected && options.all_images) {
        for (const auto& [name, path] : filesystem::list_regular_files_or_warn(directory.images)) {
            joined.insert(name);
        }
    }
    return joined;
}

/// Collects the images on a task of its own while they are processed here, each image as soon
/// as it and its debug file are copied in; what is logged and written is the same as collecting
/// first and processing next. Collection never waits for processing, so the two cannot hold
/// each other up, however few workers the executor has.
processed_images_t collect_beside_processing(const capture_directory_t& directory,
                                             const corvane::analysis::analysis_options_t& options,
                                             const std::set<std::string>& referenced,
                                             std::set<std::string>& image_set,
                                             cancellation_predicate_t& cancelled,
                                             elfdwarf::progress_callback_t& image_progress,
                                             executor_interface_t& executor,
                                             const image_collector_t& collect_images,
                                             const generation_services_t& services)
{
    // Declared ahead of the future and the guard, so it is destroyed after both. The collecting
    // task refers to it and must not outlive it.
    elfdwarf::image_arrivals_t arrivals(options.all_images);
    std::future<std::set<std::string>> collection = executor.submit(cancelled, [&](cancellation_predicate_t&) {
        try {
            std::set<std::string> joined =
                collect_referenced_images(directory, options, referenced, cancelled, collect_images, &arrivals);
            CORVANE_LOG(debug) << "Processing images for " << directory.root;
            // Both ways out of the task end the arrivals, by finish() here or by abandon() on
            // failure, because processing relies on them to learn which images are still to come.
            arrivals.finish(joined);
            return joined;
        }
        catch (...) {
            // Processing reports nothing then: the collection's failure ends the run, as before
            // any image was processed.
            arrivals.abandon();
            // Rethrown so that the future carries the failure to collection.get() below.
            throw;
        }
    });
    task_wait_guard_t guard(cancelled);
    guard.watch(collection);
    // image_set is still the set from before collecting; files that join it reach the processing
    // through arrivals.finish(). It is changed only after collection.get(), when processing has
    // returned, so nothing reads the set while it grows.
    processed_images_t images = services.process_images(cancelled, directory, image_set, image_progress, executor, &arrivals);
    // Passes on a failure of the collection, which therefore surfaces only after processing has
    // come back.
    const std::set<std::string> joined = collection.get();
    image_set.insert(joined.begin(), joined.end());
    return images;
}

/// Generates the database, with the table its kernel-symbols.xml reads back as handed out when
/// the services can (on one thread when serialized).
capture::analysis_result_t run_generation(cancellation_predicate_t& cancelled, const capture_directory_t& directory,
                                          generation_services_t::generation_progress_t& generation_progress,
                                          const generation_services_t& services, kernel_symbols_t& kernel_symbols,
                                          bool serialize)
{
    // When this service is not set, the plain one runs instead: kernel_symbols then stays empty,
    // so the reader has no table to take over, and serialize has no effect.
    if (services.generate_db_handing_kernel_symbols) {
        return services.generate_db_handing_kernel_symbols(cancelled, directory, generation_progress, kernel_symbols,
                                                           serialize);
    }
    return services.generate_db(cancelled, directory, generation_progress);
}

/// The state of a freshly generated database with the paths it references, or none after an
/// error line saying what is wrong with its state.xml. The kernel symbols generation handed out
/// are taken in place of its kernel-symbols.xml.
std::optional<corvane::analysis::db::read::reusable_database_t> read_generated_database(const capture_directory_t& directory,
                                                                                          executor_interface_t& executor,
                                                                                          kernel_symbols_t kernel_symbols)
{
    CORVANE_LOG(debug) << "Loading state for " << directory.root;
    auto reading = corvane::analysis::db::read::inspect_state_metadata(directory.db);
    // An empty fault stands for an absent file, so the logged line then ends in "is missing";
    // otherwise it ends in the reader's own description.
    if (!reading.state) {
        CORVANE_LOG(error) << (directory.db / "state.xml") << ' ' << (reading.fault.empty() ? std::string("is missing") : reading.fault);
        return std::nullopt;
    }
    corvane::analysis::db::read::reusable_database_t database {
        corvane::analysis::db::read::read_db_metadata_set(directory, std::move(*reading.state), &executor,
                                                          std::move(kernel_symbols)),
        {}};
    // Done as a second step because the paths are derived from the metadata, which has only now
    // been moved into the struct.
    database.referenced_paths = corvane::analysis::db::read::referenced_executable_paths(database.metadata.executable_paths);
    return database;
}

// Works on copies of the session's image and jitdump sets, so the session stays as it was. The
// paths that generate a database move the jitdumps out of the session, and the collecting one also
// adds to its images.
result_ptr_t reuse_database(const capture_directory_t& directory,
                            const corvane::analysis::analysis_options_t& options,
                            const analysis_session_parameters_t& session,
                            corvane::analysis::db::read::reusable_database_t database,
                            cancellation_predicate_t& cancelled,
                            generation_services_t::generation_progress_t& generation_progress,
                            elfdwarf::progress_callback_t& image_progress,
                            executor_interface_t& executor,
                            const image_collector_t& collect_images,
                            const generation_services_t& services,
                            early_image_processing_t* early_images)
{
    // Nothing will be generated, so the generation's progress is closed before image work starts
    // reporting.
    generation_progress.on_finished(0);
    std::set<std::string> image_set = session.images;
    std::set<std::string> jitdumps = session.jitdumps;

    if (collect_images) {
        CORVANE_LOG(debug) << "Collecting images for " << directory.root;
        const std::set<std::string> joined =
            collect_referenced_images(directory, options, database.referenced_paths, cancelled, collect_images, nullptr);
        // The joined names have to be in the set before processing is submitted below, as no
        // arrivals are handed over on this path.
        image_set.insert(joined.begin(), joined.end());
    }

    CORVANE_LOG(debug) << "Processing images for " << directory.root;
    std::vector<elfdwarf::processed_image_t> processed;
    // Early processing was started on session.images. It exists only when there is no collector,
    // so image_set has gained nothing since and the early result covers all of it.
    if (early_images != nullptr) {
        processed = take_list(early_images->take(cancelled, image_progress));
    } else {
        auto images = executor.submit(cancelled, services.process_images, std::cref(directory), std::cref(image_set),
                                      std::ref(image_progress), std::ref(executor), nullptr);
        task_wait_guard_t guard(cancelled);
        guard.watch(images);
        processed = take_list(images.get());
    }

    // One newly extracted image is enough to have the reports regenerated: extracted flags of
    // false, true, false give true. If none was extracted, or there are no images, the result is
    // false and the existing reports can stay.
    const bool regenerate = std::any_of(processed.begin(), processed.end(),
                                        [](const elfdwarf::processed_image_t& image) { return image.extracted; });
    CORVANE_LOG(debug) << "Success for " << directory.root;
    return make_db_generation_result(directory, std::move(database.metadata), std::move(database.referenced_paths),
                                     std::move(processed), std::move(jitdumps), regenerate);
}

/// The single task of a run that collects images: generation, collection, image processing.
result_ptr_t generate_db_then_process_images(cancellation_predicate_t& cancelled,
                                             const capture_directory_t& directory,
                                             const corvane::analysis::analysis_options_t& options,
                                             analysis_session_parameters_t& session,
                                             generation_services_t::generation_progress_t& generation_progress,
                                             elfdwarf::progress_callback_t& image_progress,
                                             executor_interface_t& executor,
                                             const image_collector_t& collect_images,
                                             const generation_services_t& services)
{
    // Runs as a task on the executor, with the steps in a fixed order: the database must be
    // generated and read back before the paths it references are known to the collector.
    CORVANE_LOG(debug) << "Generating DB for " << directory.root;
    kernel_symbols_t kernel_symbols;
    if (run_generation(cancelled, directory, generation_progress, services, kernel_symbols, options.serialize)
        != capture::analysis_result_t::success) {
        // Removes what an unsuccessful generation left behind, so a later run does not meet a
        // partial database.
        remove_db_folder(directory);
        return nullptr;
    }
    std::optional<corvane::analysis::db::read::reusable_database_t> database =
        read_generated_database(directory, executor, std::move(kernel_symbols));
    // The reason has already been logged by read_generated_database.
    if (!database) {
        return nullptr;
    }
    CORVANE_LOG(debug) << "Collecting images for " << directory.root;
    std::vector<elfdwarf::processed_image_t> processed;
    // Collecting and processing side by side takes a second worker. With one, they run in turn,
    // and the result is the same.
    if (executor.concurrency() > 1) {
        processed = take_list(collect_beside_processing(directory, options, database->referenced_paths, session.images,
                                                        cancelled, image_progress, executor, collect_images, services));
    }
    else {
        const std::set<std::string> joined =
            collect_referenced_images(directory, options, database->referenced_paths, cancelled, collect_images, nullptr);
        // Without arrivals, process_images knows only the names in this set, so the joined ones
        // are added before the call.
        session.images.insert(joined.begin(), joined.end());
        CORVANE_LOG(debug) << "Processing images for " << directory.root;
        processed = take_list(services.process_images(cancelled, directory, session.images, image_progress, executor, nullptr));
    }

    CORVANE_LOG(debug) << "Success for " << directory.root;
    // The last argument is true whatever was extracted, because reports cannot be carried over to
    // a database that has just been generated.
    return make_db_generation_result(directory, std::move(database->metadata), std::move(database->referenced_paths),
                                     std::move(processed), std::move(session.jitdumps), true);
}

// Used when no collector is given: the images are then known from the session at the start, and
// processing them does not have to wait for the paths in the database. The generation result is
// looked at first, since without a database the processed images are of no use.
result_ptr_t generate_beside_image_processing(const capture_directory_t& directory,
                                              analysis_session_parameters_t& session,
                                              cancellation_predicate_t& cancelled,
                                              generation_services_t::generation_progress_t& generation_progress,
                                              elfdwarf::progress_callback_t& image_progress,
                                              executor_interface_t& executor,
                                              const generation_services_t& services,
                                              bool serialize)
{
    CORVANE_LOG(debug) << "Generating DB and processing images for " << directory.root;
    std::future<capture::analysis_result_t> generation;
    std::future<processed_images_t> images;
    kernel_symbols_t kernel_symbols;
    // Its place matters at both ends. Declared after the futures and kernel_symbols, it is
    // destroyed before them, while everything the tasks refer to still exists. Declared before the
    // first submit, it already watches the generation if submitting the image task throws.
    task_wait_guard_t guard(cancelled);
    generation = executor.submit(
        cancelled,
        [&services, &kernel_symbols, serialize](cancellation_predicate_t& cancelled_,
                                                const capture_directory_t& directory_,
                                                generation_services_t::generation_progress_t& progress) {
            // The task writes kernel_symbols by reference. This function touches it again only
            // after generation.get(), when the task is done.
            return run_generation(cancelled_, directory_, progress, services, kernel_symbols, serialize);
        },
        std::cref(directory), std::ref(generation_progress));
    guard.watch(generation);
    images = executor.submit(cancelled, services.process_images, std::cref(directory), std::cref(session.images),
                             std::ref(image_progress), std::ref(executor), nullptr);
    guard.watch(images);

    if (generation.get() != capture::analysis_result_t::success) {
        // Generation raised the flag already; the image task stops early and is waited for.
        cancelled.cancel();
        // The image task has to end before the folder goes, as it could otherwise still write into
        // it. wait() rather than get() also means that a failure of the processing does not
        // replace the null result.
        images.wait();
        remove_db_folder(directory);
        return nullptr;
    }
    // An exception of the image processing passes from here, before the new database is read back.
    std::vector<elfdwarf::processed_image_t> processed = take_list(images.get());

    std::optional<corvane::analysis::db::read::reusable_database_t> database =
        read_generated_database(directory, executor, std::move(kernel_symbols));
    if (!database) {
        return nullptr;
    }
    CORVANE_LOG(debug) << "Success for " << directory.root;
    return make_db_generation_result(directory, std::move(database->metadata), std::move(database->referenced_paths),
                                     std::move(processed), std::move(session.jitdumps), true);
}

}

// Tries reuse in two stages, a precheck that yields the state and then a full check that reads the
// metadata set. Whatever does not end in reuse, be it the clean option, an unusable folder or a
// rejection in either stage, goes on to removing the folder and generating.
std::unique_ptr<db_generation_result_t> generate_db_helper(const capture_directory_t& directory,
                                                           const corvane::analysis::analysis_options_t& options,
                                                           analysis_session_parameters_t& session,
                                                           cancellation_predicate_t& cancelled,
                                                           generation_services_t::generation_progress_t& generation_progress,
                                                           elfdwarf::progress_callback_t& image_progress,
                                                           executor_interface_t& executor,
                                                           const image_collector_t& collect_images,
                                                           const generation_services_t& services)
{
    // The clean option is tested first, so a run that asks for it neither looks at the old folder
    // nor warns about it.
    if (!options.clean && db_folder_usable(directory)) {
        corvane::analysis::db::read::db_reuse_precheck_t precheck = corvane::analysis::db::read::precheck_db_reuse(directory);
        // Starts out with the precheck's rejection, so the warning below serves both stages: when
        // the precheck gives a state, the full check replaces this value.
        corvane::analysis::db::read::db_reuse_check_t check {std::nullopt, std::move(precheck.rejection)};
        if (precheck.state) {
            // Images are collected before they are processed, and one worker would process them
            // before the set is read rather than beside it.
            std::optional<early_image_processing_t> early_images;
            if (!collect_images && executor.concurrency() > 1) {
                // Built in place, because the class can be neither copied nor moved. It refers to
                // session.images, which must not change while the processing runs.
                early_images.emplace(services, directory, session.images, executor);
            }
            check = corvane::analysis::db::read::finish_db_reuse_check(directory, std::move(*precheck.state), &executor);
            if (check.database) {
                // The pointer refers to the local optional, which lives until reuse_database has
                // returned. If image processing was not started early, null tells reuse_database
                // to submit it itself.
                return reuse_database(directory, options, session, std::move(*check.database), cancelled,
                                      generation_progress, image_progress, executor, collect_images, services,
                                      early_images ? &*early_images : nullptr);
            }
        }
        // An empty rejection is not worth a warning; the database is then generated without one.
        if (!check.rejection.empty()) {
            CORVANE_LOG(warning) << "Capture database not reusable: " << check.rejection;
        }
    }
    // early_images went out of scope with the block above, and its destructor stopped the
    // processing and waited for it, so no early task is still writing into the folder removed
    // here.
    remove_db_folder(directory);
    if (collect_images) {
        // The arguments go by reference, which holds because this function does not return before
        // future.get() has delivered the result.
        auto future = executor.submit(cancelled, generate_db_then_process_images, std::cref(directory), std::cref(options),
                                      std::ref(session), std::ref(generation_progress), std::ref(image_progress),
                                      std::ref(executor), std::cref(collect_images), std::cref(services));
        task_wait_guard_t guard(cancelled);
        guard.watch(future);
        return future.get();
    }
    return generate_beside_image_processing(directory, session, cancelled, generation_progress, image_progress, executor,
                                            services, options.serialize);
}

}
