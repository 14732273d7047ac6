// trelvis-dbtool: writes sample databases and prints what a database holds, for developers.

#include "db_dump.hpp"
#include "sample_db_writer.hpp"

#include "core/log_record.hpp"
#include "core/tool_main.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "Usage: trelvis-dbtool write-sample [--report] DIR | dump [--report] DIR";

int run(const std::vector<std::string>& args)
{
    using namespace corvane::db::tools;
    std::vector<std::string> rest;
    bool report_form = false;
    // Starts after the command word, so --report may stand before or after the folder but not
    // before the command.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--report") {
            report_form = true;
        }
        else {
            rest.push_back(args[i]);
        }
    }
    // Exactly one folder is required. A mistyped option counts as a second one and ends here too,
    // before any file is touched.
    if (args.empty() || rest.size() != 1) {
        CORVANE_LOG(error) << usage;
        return 2;
    }
    if (args[0] == "write-sample") {
        write_sample_db(rest[0], report_form);
        return 0;
    }
    if (args[0] == "dump") {
        dump_db(rest[0], report_form, std::cout);
        return 0;
    }
    // Reached with a valid argument count but an unknown command.
    CORVANE_LOG(error) << usage;
    return 2;
}

}

int main(int argc, char** argv)
{
    return corvane::tool_main(argc, argv, run);
}
