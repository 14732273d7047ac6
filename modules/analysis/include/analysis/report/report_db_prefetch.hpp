#pragma once

#include "analysis/report/report_db_root.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <boost/filesystem/path.hpp>

#include <future>
#include <memory>

namespace corvane::analysis::report {

/// A report database opened on a worker while the capture database is checked or generated:
/// decoding a large report's index.db takes long, and a reused report then finds it open. Only
/// a real folder in a real report folder of the capture is opened ahead, never one through a
/// link, and only one the report task would open (is_report_db_openable); a report that is
/// rebuilt instead leaves it unused.
class report_db_prefetch_t {
public:
    /// Starts opening the folder's database on the executor when it qualifies; nothing otherwise.
    report_db_prefetch_t(boost::filesystem::path folder, executor_interface_t& executor);
    report_db_prefetch_t(const report_db_prefetch_t&) = delete;
    report_db_prefetch_t& operator=(const report_db_prefetch_t&) = delete;
    /// Waits for the opening, whatever it gave.
    ~report_db_prefetch_t();

    /// The database of folder, once, as open_report_db gives it (its error thrown); null when
    /// this prefetch did not open that folder.
    std::unique_ptr<report_db_root_t> take(const boost::filesystem::path& folder);
    /// Waits for the opening of folder and lets go of what it gave, before the folder is rebuilt;
    /// nothing for another folder.
    void drop(const boost::filesystem::path& folder);

private:
    boost::filesystem::path folder_;
    cancellation_predicate_t unused_;
    std::future<std::unique_ptr<report_db_root_t>> opened_;
};

}
