#pragma once

#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace corvane::analysis::images {

/// A metadata folder's inlines.xml and sources.xml, read on a thread of their own while the
/// records of its functions.bin are decoded on another: the two do not depend on each other, and
/// the lists of a large image take about as long as a good part of its records. The decoding
/// takes them when it is done; it reads them itself when no thread has started on them, so they
/// are read once either way, and it gets what reading them in turn before the records gives
/// (inlines.xml's error before that of sources.xml).
class metadata_lists_read_ahead_t {
public:
    explicit metadata_lists_read_ahead_t(boost::filesystem::path metadata_dir);
    metadata_lists_read_ahead_t(const metadata_lists_read_ahead_t&) = delete;
    metadata_lists_read_ahead_t& operator=(const metadata_lists_read_ahead_t&) = delete;

    /// Reads both lists unless they were taken or read already; an error is kept for take().
    void read() noexcept;

    /// Moves the lists out (once), waiting while another thread reads them; throws what reading
    /// them threw.
    void take(inline_table_t& inlines, source_files_t& sources);

private:
    enum class state_t { idle, reading, done, taken };

    boost::filesystem::path metadata_dir_;
    state_t state_ = state_t::idle;
    inline_table_t inlines_;
    source_files_t sources_;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable read_;
};

}
