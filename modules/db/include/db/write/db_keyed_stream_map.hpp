#pragma once

#include "db/write/db_buffered_chunk_stream.hpp"
#include "db/write/db_stream_base.hpp"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace corvane::db::write {

/// Report databases: a directory per key under one parent, each with a 32 MiB buffered chunk
/// stream shared by the streams created in it. Used by one thread at a time.
template <typename Root>
class db_keyed_stream_map_t {
public:
    using handle_type = db_stream_base_t<Root>;

    db_keyed_stream_map_t(Root& root, std::uint64_t parent) : owner(root), parent_id(parent) {}

    handle_type& get_or_create(std::uint64_t key)
    {
        if (const auto it = handles.find(key); it != handles.end()) {
            return *it->second;
        }
        const std::uint64_t id = owner.get_or_create_directory(parent_id, key);
        auto thread_stream = owner.get_thread_chunk_stream();
        auto shared = owner.make_buffered_chunk_stream(large_chunk_buffer_size);
        auto handle = std::make_unique<handle_type>(owner, id, std::move(thread_stream), std::move(shared));
        return *handles.try_emplace(key, std::move(handle)).first->second;
    }

    /// Releases the directories' shared streams, which write their last chunks.
    void clear() noexcept { handles.clear(); }

    std::size_t size() const noexcept { return handles.size(); }

private:
    Root& owner;
    std::uint64_t parent_id;
    std::unordered_map<std::uint64_t, std::unique_ptr<handle_type>> handles;
};

}
