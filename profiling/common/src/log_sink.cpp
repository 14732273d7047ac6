/*
 * Writes one line to standard output and flushes it at once.
 */
#include "qelt/pipe/log_sink.hpp"

#include <iostream>

namespace qelt::pipe {

void StandardOutputSink::WriteLine(const std::string& line)
{
    std::cout << line << std::endl;
}

}
