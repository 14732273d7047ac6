// trelvis-metatool: writes a sample metadata set into a capture's db folder, reads a db
// folder's set back, prints a capture's backtrace or SPE report database and the compiled metric
// table, for developers.

#include "metric_table_command.hpp"
#include "sample_metadata_writer.hpp"

#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/unreadable_metadata_file.hpp"
#include "analysis/report/dump_report_db.hpp"
#include "captures/capture_directory.hpp"
#include "core/log_record.hpp"
#include "core/tool_main.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usage =
    "Usage: trelvis-metatool write-metadata CAPTURE_DIR | read-metadata CAPTURE_DIR | dump-report CAPTURE_DIR [spe]"
    " | metric-table [COUNTER_SET]";

int run(const std::vector<std::string>& args)
{
    if (!args.empty() && args[0] == "metric-table" && args.size() <= 2) {
        const std::string counter_set = args.size() == 2 ? args[1] : std::string();
        if (!corvane::analysis::tools::print_metric_table(std::cout, counter_set)) {
            CORVANE_LOG(error) << "The metric table has no counter set '" << counter_set << "'";
            return 1;
        }
        return 0;
    }
    const bool spe_report = args.size() == 3 && args[0] == "dump-report" && args[2] == "spe";
    if (args.size() != 2 && !spe_report) {
        CORVANE_LOG(error) << usage;
        return 2;
    }
    const corvane::analysis::capture_directory_t capture(args[1]);
    if (args[0] == "write-metadata") {
        corvane::analysis::tools::write_sample_metadata(capture.db);
        std::cout << capture.db.string() << '\n';
        return 0;
    }
    if (args[0] == "read-metadata") {
        // One referenced executable path a line; nothing when the folder holds no valid state.
        try {
            for (const auto& path : corvane::analysis::db::read::read_db_metadata(capture)) {
                std::cout << path << '\n';
            }
        }
        catch (const corvane::analysis::db::read::unreadable_metadata_file_t& e) {
            // As the reuse check reports it, the file and what failed; then the reader's own text.
            CORVANE_LOG(error) << e.file() << ' ' << e.fault();
            throw;
        }
        return 0;
    }
    if (args[0] == "dump-report") {
        using corvane::analysis::report::report_kind_t;
        const report_kind_t kind = spe_report ? report_kind_t::spe : report_kind_t::backtrace;
        corvane::analysis::report::dump_report_db(capture.root / "report-new" / (spe_report ? "spe" : "samples"), kind,
                                                  std::cout);
        return 0;
    }
    CORVANE_LOG(error) << usage;
    return 2;
}

}

int main(int argc, char** argv)
{
    return corvane::tool_main(argc, argv, run);
}
