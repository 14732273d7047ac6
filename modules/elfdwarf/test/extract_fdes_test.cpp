#include "fde.hpp"
#include "fixture_images.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/Object/ELFObjectFile.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

using analysis::images::image_architecture_t;

image_architecture_t architecture_of(const llvm::object::ObjectFile& object)
{
    switch (object.getArch()) {
    case llvm::Triple::aarch64:
        return image_architecture_t::aarch64;
    case llvm::Triple::arm:
    case llvm::Triple::thumb:
        return image_architecture_t::aarch32;
    case llvm::Triple::x86_64:
        return image_architecture_t::x86_64;
    default:
        return image_architecture_t::unknown;
    }
}

/// The images to compare: every test image that extracts, and the C and C++ runtimes, whose
/// frame programs are written by hand in places.
std::vector<boost::filesystem::path> images()
{
    std::vector<boost::filesystem::path> paths;
    std::ifstream manifest((test::fixture_dir() / "fixtures.txt").string());
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string name, arch, compiler, expectation;
        fields >> name >> arch >> compiler >> expectation;
        if (expectation == "ok") {
            paths.push_back(test::fixture_dir() / name);
        }
    }
    for (const char* runtime : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libstdc++.so.6",
                                "/lib/aarch64-linux-gnu/libc.so.6"}) {
        if (boost::filesystem::exists(runtime)) {
            paths.emplace_back(runtime);
        }
    }
    return paths;
}

TEST(extract_fdes, the_interpreter_gives_the_rows_of_llvms_unwind_table_for_every_image)
{
    const std::vector<boost::filesystem::path> paths = images();
    // The test images of three architectures and at least one runtime.
    ASSERT_GT(paths.size(), 10u);
    std::size_t compared_rows = 0;
    for (const boost::filesystem::path& path : paths) {
        SCOPED_TRACE(path.string());
        auto buffer = llvm::MemoryBuffer::getFile(path.string());
        ASSERT_TRUE(buffer);
        auto object = llvm::object::ObjectFile::createObjectFile((*buffer)->getMemBufferRef());
        ASSERT_TRUE(static_cast<bool>(object)) << llvm::toString(object.takeError());
        const std::unique_ptr<llvm::DWARFContext> dwarf = llvm::DWARFContext::create(**object);
        const image_architecture_t architecture = architecture_of(**object);
        for (const bool eh_frame : {false, true}) {
            auto table = eh_frame ? dwarf->getEHFrame() : dwarf->getDebugFrame();
            ASSERT_TRUE(static_cast<bool>(table)) << llvm::toString(table.takeError());
            std::vector<fde_t> interpreted;
            std::vector<fde_t> unwound;
            extract_fdes(interpreted, *table, nullptr, path.string(), architecture, fde_rows_by_t::interpreter);
            extract_fdes(unwound, *table, nullptr, path.string(), architecture, fde_rows_by_t::unwind_table);
            ASSERT_EQ(interpreted.size(), unwound.size());
            for (std::size_t i = 0; i < interpreted.size(); ++i) {
                ASSERT_EQ(interpreted[i].address, unwound[i].address);
                EXPECT_EQ(interpreted[i].size, unwound[i].size);
                EXPECT_EQ(interpreted[i].stack_frame_size, unwound[i].stack_frame_size) << std::hex << unwound[i].address;
                EXPECT_TRUE(interpreted[i].rows == unwound[i].rows) << std::hex << unwound[i].address;
                compared_rows += unwound[i].rows.size();
            }
        }
    }
    EXPECT_GT(compared_rows, 1000u);
}

}
}
