#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace corvane::elfdwarf {

/// What image collection is still writing into the capture's images and debug-files folders
/// while the images are processed, so that an image is analysed as soon as its copy and its
/// debug file's copy are complete, and never before. Collection says which names it may write
/// before it copies, settles each name once every path of that name is handled, and finishes
/// with the names that join the images processed. Collection never waits for processing, so
/// processing may wait for collection on any thread.
class image_arrivals_t {
public:
    /// With collected_join, every file of the images folder joins the images processed once
    /// collection has collected anything, as with every image wanted.
    explicit image_arrivals_t(bool collected_join) noexcept : collected_join_(collected_join) {}

    image_arrivals_t(const image_arrivals_t&) = delete;
    image_arrivals_t& operator=(const image_arrivals_t&) = delete;

    // Collection's side.

    /// Before the first copy: the names that collection may write as images/NAME and
    /// debug-files/NAME.debug, each with the size of the image that goes there, and whether it
    /// collects kernel modules, whose names are known only once found (any images/NAME.ko).
    void expect(std::map<std::string, std::uintmax_t> names, bool modules);
    /// Every path of the name is handled: its image and debug file are complete, or never come.
    /// collected: one of those paths was collected.
    void settle(const std::string& name, bool collected);
    /// Collection is over, kernel modules too; joined are the names that join the images processed.
    void finish(std::set<std::string> joined);
    /// Collection failed: nothing more comes, and its failure ends the run.
    void abandon() noexcept;

    // Processing's side.

    /// How one image came out of collection.
    enum class arrival_t {
        /// Complete, and processed (when it is there).
        process,
        /// Not among the images processed.
        skip,
        /// Collection failed.
        abandoned,
    };

    bool collected_join() const noexcept { return collected_join_; }
    /// The names collection said it may write, once it has said (none when it ended first).
    std::map<std::string, std::uintmax_t> expected() const;
    /// Waits until images/NAME and debug-files/NAME.debug are complete and whether the image is
    /// processed is known; named: it is among the images processed whatever collection does.
    arrival_t wait_for_image(const std::string& name, bool named) const;
    /// Waits until nothing more is written at debug-files/FILE.
    void wait_for_debug_file(const std::string& file) const;
    /// Waits for the end of collection: the names that joined, or none when collection failed.
    std::optional<std::set<std::string>> wait_finished() const;

private:
    enum class stage_t { collecting, finished, abandoned };

    /// Under mutex_: whether collection may still write images/NAME.
    bool writing(const std::string& name) const;

    const bool collected_join_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool announced_ = false;
    std::map<std::string, std::uintmax_t> expected_;
    std::set<std::string> unsettled_;
    bool modules_ = false;
    bool collected_ = false;
    stage_t stage_ = stage_t::collecting;
    std::set<std::string> joined_;
};

}
