#pragma once

#include "data-source/wunex/swtproto/directory_entry.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace corvane::ds::wunex::swtproto {

/// A stream's directory while it arrives. The declared count comes off the stream, so nothing is
/// sized by it until that many entries have really been read: entries are kept in arrival order and
/// the table indexed by message id is built at the end.
class directory_t {
public:
    explicit directory_t(std::uint32_t declared_count) noexcept;

    /// Stores a completed entry. Its id must be below the declared count (assertion failure
    /// "e.id < entries.size()") and not yet declared (assertion failure
    /// "entries[e.id] == directory_entry_t {}").
    void add_entry(directory_entry_t e);

    /// Whether as many entries as declared have arrived.
    [[nodiscard]] bool complete() const noexcept;

    /// The entries indexed by message id, ids never declared holding empty entries; called once
    /// the directory is complete.
    [[nodiscard]] std::vector<directory_entry_t> take_entries();

private:
    std::uint32_t declared_count_;
    std::vector<directory_entry_t> arrived_;
    std::unordered_set<std::uint32_t> declared_ids_;
};

}
