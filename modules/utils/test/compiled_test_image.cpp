/*
 * Builds a shared library and its separate debug file by running gcc, objcopy and strip through
 * the shell, then opens the library to read back its build ID. A command with a nonzero status or
 * an empty build ID throws.
 */
#include "compiled_test_image.hpp"

#include "elfdwarf/opened_image.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <stdexcept>

namespace corvane::test {
namespace {

std::string quoted(const boost::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("Failed to build a test image: " + command);
    }
}

}

compiled_test_image_t compile_test_image(const boost::filesystem::path& folder, const std::string& name,
                                         const std::string& body)
{
    boost::filesystem::create_directories(folder);
    compiled_test_image_t built;
    built.image = folder / name;
    built.debug_file = folder / (name + ".debug");
    built.source_name = name + "_source.c";
    const boost::filesystem::path source = folder / built.source_name;
    // The temporary stream closes at the end of this statement, so the source is fully written
    // before gcc reads it.
    boost::filesystem::ofstream(source) << "int fixture_function(int x)\n{\n    " << body << "\n}\n";
    run("gcc -shared -fPIC -g -O1 -Wl,--build-id -o " + quoted(built.image) + " " + quoted(source));
    boost::filesystem::remove(source);
    // Has to come before strip, which removes the debug sections copied here.
    run("objcopy --only-keep-debug " + quoted(built.image) + " " + quoted(built.debug_file));
    // Only debug sections go; the build ID note stays for the reader below.
    run("strip --strip-debug " + quoted(built.image));
    // The link names the file only; objcopy reads it from the working folder for its checksum.
    run("cd " + quoted(folder) + " && objcopy --add-gnu-debuglink=" + quoted(name + ".debug") + " " + quoted(name));
    elfdwarf::opened_image_t opened;
    elfdwarf::open_image_file(opened, built.image);
    built.build_id = opened.file.build_id().build_id;
    if (built.build_id.empty()) {
        throw std::runtime_error("The test image " + built.image.string() + " has no build ID");
    }
    return built;
}

}
