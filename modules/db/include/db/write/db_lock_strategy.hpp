#pragma once

#include "core/assertion_failure.hpp"

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::db::write {

/// A lock that does nothing, for a database written by one thread.
struct null_mutex_t {
    void lock() noexcept {}
    void unlock() noexcept {}
};

/// The capture database: one writing thread, no locks, one buffered chunk stream standing for
/// every thread's stream.
struct single_threaded_writer_strategy_t {
    using mutex_type = null_mutex_t;

    template <typename Stream>
    class thread_streams_t {
    public:
        template <typename Make>
        std::shared_ptr<Stream> get(Make&& make)
        {
            if (!stream) {
                stream = make();
            }
            return stream;
        }

        template <typename Visit>
        void for_each(Visit&& visit)
        {
            if (stream) {
                visit(*stream);
            }
        }

        void clear() noexcept { stream.reset(); }

    private:
        std::shared_ptr<Stream> stream;
    };
};

/// Report databases: a mutex on the root and on every chunk stream, and a buffered chunk stream
/// per writing thread.
struct multi_threaded_writer_strategy_t {
    using mutex_type = std::mutex;

    template <typename Stream>
    class thread_streams_t {
    public:
        template <typename Make>
        std::shared_ptr<Stream> get(Make&& make)
        {
            const std::lock_guard guard(lock);
            const auto id = std::this_thread::get_id();
            if (const auto it = streams.find(id); it != streams.end()) {
                return it->second;
            }
            const auto [it, inserted] = streams.emplace(id, make());
            CORVANE_CHECK(inserted);
            return it->second;
        }

        /// Visits without the map's lock held: the visit may take a chunk stream's lock.
        template <typename Visit>
        void for_each(Visit&& visit)
        {
            std::vector<std::shared_ptr<Stream>> all;
            {
                const std::lock_guard guard(lock);
                for (auto& entry : streams) {
                    all.push_back(entry.second);
                }
            }
            for (auto& stream : all) {
                visit(*stream);
            }
        }

        void clear()
        {
            std::unordered_map<std::thread::id, std::shared_ptr<Stream>> released;
            {
                const std::lock_guard guard(lock);
                released.swap(streams);
            }
        }

    private:
        std::mutex lock;
        std::unordered_map<std::thread::id, std::shared_ptr<Stream>> streams;
    };
};

}
