#include "analysis/report/report_db_prefetch.hpp"

#include "open_report_db.hpp"

#include "core/filesystem/real_folder.hpp"

#include <system_error>
#include <utility>

namespace corvane::analysis::report {

report_db_prefetch_t::report_db_prefetch_t(boost::filesystem::path folder, executor_interface_t& executor)
    : folder_(std::move(folder))
{
    // One worker would open it before the check rather than beside it.
    if (executor.concurrency() <= 1 || !filesystem::is_real_folder(folder_.parent_path())
        || !filesystem::is_real_folder(folder_) || !is_report_db_openable(folder_)) {
        return;
    }
    try {
        opened_ = executor.submit(unused_, [](cancellation_predicate_t&, const boost::filesystem::path& folder) {
            return open_report_db(folder);
        }, std::cref(folder_));
    }
    catch (const std::system_error&) {
        // No thread to open it on: the report task opens it.
    }
}

report_db_prefetch_t::~report_db_prefetch_t()
{
    if (opened_.valid()) {
        opened_.wait();
    }
}

std::unique_ptr<report_db_root_t> report_db_prefetch_t::take(const boost::filesystem::path& folder)
{
    // The folder first: the other report's task asks too, on another thread, while this one's
    // may be taking the database.
    if (folder != folder_ || !opened_.valid()) {
        return nullptr;
    }
    return opened_.get();
}

void report_db_prefetch_t::drop(const boost::filesystem::path& folder)
{
    if (folder != folder_ || !opened_.valid()) {
        return;
    }
    opened_.wait();
    opened_ = {};
}

}
