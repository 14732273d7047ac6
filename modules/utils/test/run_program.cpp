/*
 * Starts a program, waits for it to end and returns its two output streams and exit code, with the
 * streams collected in files of a scratch folder.
 */
#include "run_program.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/start_dir.hpp>

namespace corvane::test {

program_result_t run_program(const boost::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const boost::filesystem::path& working_directory)
{
    // Files rather than pipes: nothing can block however much the program writes.
    const scratch_directory_t outputs;
    const auto out_path = outputs.path() / "stdout";
    const auto err_path = outputs.path() / "stderr";
    // Standard input is the null device, so a program that reads it meets the end of input instead
    // of waiting.
    boost::process::child child(program,
                                boost::process::args(arguments),
                                boost::process::std_in < boost::process::null,
                                boost::process::std_out > out_path,
                                boost::process::std_err > err_path,
                                boost::process::start_dir(working_directory));
    // The files are complete and the exit code is known only once the program has ended.
    child.wait();
    return {contents_of(out_path), contents_of(err_path), child.exit_code()};
}

}
