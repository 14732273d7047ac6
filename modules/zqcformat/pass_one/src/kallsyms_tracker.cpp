#include "zqcformat/pass_one/kallsyms_tracker.hpp"

#include <string>

namespace corvane::zqcformat::state {

void kallsyms_tracker_t::on_symbol(const ds::lnx::kallsyms_line_t& line)
{
    modules_.add(line.module, line.address, line.type);
    symbols_.push_back({std::string(line.module), std::string(line.name), line.address, line.type});
}

}
