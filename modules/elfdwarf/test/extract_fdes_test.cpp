/*
 * Compares several ways of getting FDEs and their unwind rows, with LLVM as the yardstick. One
 * pair of tests runs extract_fdes() in its interpreter and unwind-table modes over the same parsed
 * frame table; the others read section bytes with extract_fdes_directly() and compare the result
 * with what comes through LLVM's parser. Input is partly built byte by byte, to reach rare rules
 * and errors, and partly taken from real images. The direct reader may give up, in which case it
 * has to leave the caller's vector as it was.
 */
#include "elf_architecture.hpp"
#include "fde.hpp"
#include "fixture_images.hpp"

#include "elfdwarf/exception.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDataExtractor.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugFrame.h>
#include <llvm/Object/ELFObjectFile.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

using analysis::images::image_architecture_t;

/// The images to compare: every test image that extracts, and the C and C++ runtimes, whose
/// frame programs are written by hand in places.
std::vector<boost::filesystem::path> images()
{
    std::vector<boost::filesystem::path> paths;
    std::ifstream manifest((test::fixture_dir() / "fixtures.txt").string());
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string name, arch, compiler, expectation;
        // Fields after the fourth are not read; the images are examined here without separate
        // debug files.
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

/// A .debug_frame of one CIE (code alignment 1, data alignment -8, return address in 16) and
/// one FDE of 0x100 bytes at 0x1000, with the given call-frame programs.
std::string debug_frame(const std::string& cie_program, const std::string& fde_program)
{
    // Lowest byte first, as the extractors below are set to little-endian: 0x1000 becomes 00 10 00
    // 00.
    const auto u32 = [](std::uint32_t v) {
        std::string bytes;
        for (unsigned i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(v >> (8 * i)));
        }
        return bytes;
    };
    const auto u64 = [&](std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32)); };
    // The ID 0xffffffff marks a CIE in .debug_frame. After the version byte comes an empty
    // augmentation string, whose zero byte survives because the length 5 is given explicitly.
    std::string cie = u32(0xffffffff) + std::string("\x01\x00\x01\x78\x10", 5) + cie_program;
    // Pads with zero bytes, which are no-op instructions, until the entry with its 4-byte length
    // field is a multiple of 4. A 5-byte program gives 14 bytes, 18 with the length, so 2 are
    // added. The outer remainder turns 4 into 0 when nothing is missing.
    cie.append((4 - (cie.size() + 4) % 4) % 4, '\0');
    // The leading 0 is the section offset of the CIE this FDE belongs to, which is the first
    // entry.
    std::string fde = u32(0) + u64(0x1000) + u64(0x100) + fde_program;
    fde.append((4 - (fde.size() + 4) % 4) % 4, '\0');
    // Each length counts the bytes after the length field, not the field itself.
    return u32(static_cast<std::uint32_t>(cie.size())) + cie + u32(static_cast<std::uint32_t>(fde.size())) + fde;
}

// An empty error means success. After an exception, fdes keeps what had been stored up to then,
// and the tests compare that too.
struct outcome_t {
    std::vector<fde_t> fdes;
    std::string error;
};

// Parses a .debug_frame with LLVM and takes the rows in the chosen way. A parse error gets a
// prefix that sets it apart from an error raised while the rows are worked out.
outcome_t extract(const std::string& section, llvm::Triple::ArchType arch, image_architecture_t architecture,
                  fde_rows_by_t rows_by)
{
    llvm::DWARFDebugFrame frame(arch, false);
    // The last two arguments say little-endian and 8-byte addresses, matching what debug_frame()
    // writes.
    llvm::Error parsed = frame.parse(llvm::DWARFDataExtractor(llvm::StringRef(section), true, 8));
    if (parsed) {
        return {{}, "parse: " + llvm::toString(std::move(parsed))};
    }
    outcome_t outcome;
    try {
        extract_fdes(outcome.fdes, &frame, nullptr, "image", architecture, rows_by);
    }
    catch (const exception_t& e) {
        outcome.error = e.message();
    }
    return outcome;
}

// The span points into the given string, so the string has to outlive every use of the result. A
// temporary will do only within the same full expression, as in the calls with "" below.
frame_section_t section_of(const std::string& bytes, bool eh_frame, std::uint64_t address = 0)
{
    return frame_section_t {std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), address,
                            eh_frame};
}

/// The FDEs read straight from the bytes; none when the direct reading gives up.
std::optional<std::vector<fde_t>> extract_directly(const frame_section_t& section, llvm::Triple::ArchType arch,
                                                   image_architecture_t architecture)
{
    // A marker entry put in beforehand shows whether the reader appends to the vector and whether
    // it cleans up after giving up.
    std::vector<fde_t> fdes(1);
    fdes[0].address = 42;
    if (!extract_fdes_directly(fdes, section, nullptr, architecture, arch)) {
        // What was there before stays, whatever was read before giving up.
        EXPECT_EQ(fdes.size(), 1u);
        return std::nullopt;
    }
    // On success the marker still comes first and the new FDEs follow it; it is removed before the
    // result is returned.
    EXPECT_EQ(fdes.front().address, 42u);
    fdes.erase(fdes.begin());
    return fdes;
}

/// Actual FDEs read straight from the section, whose rows are replayed, against LLVM's.
void expect_same_fdes(const std::vector<fde_t>& actual, const std::vector<fde_t>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    // One buffer serves all FDEs, so each span from rows_of() is used up before the next call.
    std::vector<fde_row_t> buffer;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Fatal, because differing addresses mean that the lists are out of step and later
        // comparisons would be noise.
        ASSERT_EQ(actual[i].address, expected[i].address);
        EXPECT_EQ(actual[i].size, expected[i].size);
        EXPECT_EQ(actual[i].stack_frame_size, expected[i].stack_frame_size) << std::hex << expected[i].address;
        // Direct reading leaves the rows unfilled; they are produced on request by rows_of().
        EXPECT_TRUE(actual[i].rows.empty());
        const std::span<const fde_row_t> rows = rows_of(actual[i], buffer);
        // The form of std::equal with four iterators also fails when the numbers of rows differ.
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected[i].rows.begin(), expected[i].rows.end()))
            << std::hex << expected[i].address;
    }
}

TEST(extract_fdes, hand_written_programs_give_the_rows_or_the_error_of_llvms_unwind_table)
{
    struct case_t {
        const char* name;
        std::string cie;
        std::string fde;
        bool aarch64 = false;
        // Says that LLVM's table reports an error for the program; the interpreter then has to
        // report the same text.
        bool fails = false;
    };
    using namespace std::string_literals;
    // CFA = rsp + 8, return address at CFA - 8.
    const std::string entry = "\x0c\x07\x08\x90\x01"s;
    const std::vector<case_t> cases = {
        {"push, frame pointer, leave", entry, "\x41\x0e\x10\x86\x02\x43\x0d\x06\x4a\x0c\x07\x08"s},
        {"remember, restore a register, restore the state", entry,
         "\x41\x0e\x10\x86\x02\x0a\x41\xc6\x41\x0b\x41\x0e\x08"s},
        {"value, register, same, undefined and expression rules", entry,
         "\x41\x14\x06\x02\x41\x09\x06\x03\x41\x08\x06\x41\x07\x10\x41\x10\x06\x02\x77\x00\x41\x16\x06\x02\x77\x08"s},
        {"CFA by expression, then by register", entry, "\x41\x0f\x02\x77\x10\x41\x0d\x06\x41"s},
        {"wide advances, set_loc forward, args size, nops", entry,
         "\x02\x10\x03\x00\x01\x01\x00\x13\x00\x00\x00\x00\x00\x00\x2e\x10\x00\x00"s},
        {"a register number beyond the modelled ones", entry, "\x41\x05\xac\x02\x02\x41\x86\x02"s},
        {"no CFA rule and no register rule", ""s, "\x41\x41"s},
        {"return-address state toggled twice", "\x0c\x1f\x00"s, "\x2d\x44\x2d\x44\x9d\x02"s, true},
        {"restore_state without remember_state", entry, "\x41\x0b"s, false, true},
        {"def_cfa_offset while the CFA is an expression", entry, "\x0f\x02\x77\x10\x0e\x10"s, false, true},
        {"restore inside the CIE", entry + "\xc6"s, "\x41"s, false, true},
        {"set_loc backwards", entry, "\x01\x00\x10\x00\x00\x00\x00\x00\x00"s, false, true},
        {"window save on x86-64", entry, "\x2d"s, false, true},
        {"window save over a rule that is not a constant", "\x0c\x1f\x00\xa2\x01"s, "\x2d"s, true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string section = debug_frame(c.cie, c.fde);
        // The architecture goes in twice, as LLVM's value and as the library's, and the two have
        // to agree.
        const auto arch = c.aarch64 ? llvm::Triple::aarch64 : llvm::Triple::x86_64;
        const auto architecture = c.aarch64 ? image_architecture_t::aarch64 : image_architecture_t::x86_64;
        const outcome_t interpreted = extract(section, arch, architecture, fde_rows_by_t::interpreter);
        const outcome_t unwound = extract(section, arch, architecture, fde_rows_by_t::unwind_table);
        EXPECT_EQ(interpreted.error, unwound.error);
        // Keeps a case honest: without it, a program meant to fail could succeed both ways and
        // still pass.
        EXPECT_EQ(!unwound.error.empty(), c.fails) << unwound.error;
        // Read straight from the bytes, the same rows; what fails is left to LLVM.
        const std::optional<std::vector<fde_t>> direct = extract_directly(section_of(section, false), arch, architecture);
        // The direct reader has to give up on the failing programs and on one valid program, which
        // is picked out by its name. Renaming that case means changing the text here too. The
        // std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(direct.has_value(), !c.fails && c.name != std::string("a register number beyond the modelled ones"));
        if (direct) {
            expect_same_fdes(*direct, unwound.fdes);
        }
        ASSERT_EQ(interpreted.fdes.size(), unwound.fdes.size());
        for (std::size_t i = 0; i < unwound.fdes.size(); ++i) {
            EXPECT_EQ(interpreted.fdes[i].stack_frame_size, unwound.fdes[i].stack_frame_size);
            EXPECT_TRUE(interpreted.fdes[i].rows == unwound.fdes[i].rows);
            if (!c.fails) {
                // Rows may be missing only for a program of at most 2 bytes. Among the cases that
                // succeed, that is the one without a CFA rule.
                EXPECT_FALSE(unwound.fdes[i].rows.empty() && c.fde.size() > 2);
            }
        }
    }
}

TEST(extract_fdes, the_interpreter_gives_the_rows_of_llvms_unwind_table_for_every_image)
{
    const std::vector<boost::filesystem::path> paths = images();
    // The test images of three architectures and at least one runtime.
    ASSERT_GT(paths.size(), 10u);
    // Counts the rows actually compared, since images without any would let the loop pass without
    // testing anything.
    std::size_t compared_rows = 0;
    for (const boost::filesystem::path& path : paths) {
        SCOPED_TRACE(path.string());
        // The object file refers to this buffer and the DWARF context to the object, so they are
        // created in this order and destroyed in reverse.
        auto buffer = llvm::MemoryBuffer::getFile(path.string());
        ASSERT_TRUE(buffer);
        auto object = llvm::object::ObjectFile::createObjectFile((*buffer)->getMemBufferRef());
        ASSERT_TRUE(static_cast<bool>(object)) << llvm::toString(object.takeError());
        const std::unique_ptr<llvm::DWARFContext> dwarf = llvm::DWARFContext::create(**object);
        const auto* elf = llvm::dyn_cast<llvm::object::ELFObjectFileBase>(object->get());
        // dyn_cast gives null for an object that is not ELF, and the machine number is read
        // through this pointer next.
        ASSERT_NE(elf, nullptr);
        const image_architecture_t architecture = architecture_of(elf->getEMachine());
        for (const bool eh_frame : {false, true}) {
            auto table = eh_frame ? dwarf->getEHFrame() : dwarf->getDebugFrame();
            ASSERT_TRUE(static_cast<bool>(table)) << llvm::toString(table.takeError());
            std::vector<fde_t> interpreted;
            std::vector<fde_t> unwound;
            // Both calls get the same parsed table, so a difference can only come from how the
            // rows are worked out.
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

TEST(extract_fdes, sections_read_straight_from_their_bytes_give_llvms_rows_or_are_left_to_llvm)
{
    using namespace std::string_literals;
    const auto u32 = [](std::uint32_t v) {
        std::string bytes;
        for (unsigned i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(v >> (8 * i)));
        }
        return bytes;
    };
    // Puts the length in front of a body without padding it, so lengths and alignment are up to
    // the caller.
    const auto entry = [&](const std::string& body) {
        return u32(static_cast<std::uint32_t>(body.size())) + body;
    };
    const std::string program = "\x41\x0e\x10\x86\x02\x43\x0d\x06"s;
    // .eh_frame: a CIE "zR" with pc-relative 4-byte FDE pointers, and one "zPLR" with an indirect
    // personality and an LSDA; an FDE of each, then the terminator and bytes LLVM ignores.
    const std::string cie_r = entry(u32(0) + "\x01zR\0\x01\x78\x10\x01\x1b\x0c\x07\x08\x90\x01\0\0"s);
    // The augmentation length 7 covers one encoding byte and 4 bytes for the personality, then one
    // encoding byte each for the LSDA and the FDE pointers.
    const std::string cie_plr =
        entry(u32(0) + "\x01zPLR\0\x01\x78\x10\x07\x9b"s + u32(0x40) + "\x1b\x1b\x0c\x07\x08\x90\x01"s);
    std::string eh = cie_r + cie_plr;
    // Uses the current size of eh as the new entry's position, so each result has to be appended
    // before the next call.
    const auto fde = [&](std::size_t cie_offset, std::int32_t location, const std::string& augmentation) {
        // In .eh_frame an FDE's ID is the distance from the ID field back to its CIE. The two CIEs
        // take 24 and 30 bytes, so the first FDE has its ID at 58 and stores 58 - 0. The second
        // has it at 83 and stores 83 - 24 = 59.
        const std::size_t id_pos = eh.size() + 4;
        return entry(u32(static_cast<std::uint32_t>(id_pos - cie_offset)) + u32(static_cast<std::uint32_t>(location))
                     + u32(0x80) + augmentation + program);
    };
    // The start is relative to the place of the location field. With the section at 0x200000 and
    // the field at 62, this FDE starts at 0x200000 + 62 - 0x1000 = 0x1FF03E. Its augmentation data
    // is empty, hence the single zero byte.
    eh += fde(0, -0x1000, "\0"s);
    // The augmentation data is 4 bytes long and holds the LSDA pointer that this CIE's
    // augmentation calls for.
    eh += fde(cie_r.size(), 0x3000, "\x04"s + u32(0x10));
    eh += u32(0) + "\xde\xad"s;
    {
        // The section address has to match the one given to section_of() below, or the pc-relative
        // starts would differ.
        llvm::DWARFDebugFrame frame(llvm::Triple::x86_64, true, 0x200000);
        llvm::Error parsed = frame.parse(llvm::DWARFDataExtractor(llvm::StringRef(eh), true, 8));
        ASSERT_FALSE(parsed) << llvm::toString(std::move(parsed));
        std::vector<fde_t> through_llvm;
        extract_fdes(through_llvm, &frame, nullptr, "image", image_architecture_t::x86_64);
        ASSERT_EQ(through_llvm.size(), 2u);
        const std::optional<std::vector<fde_t>> direct =
            extract_directly(section_of(eh, true, 0x200000), llvm::Triple::x86_64, image_architecture_t::x86_64);
        ASSERT_TRUE(direct.has_value());
        expect_same_fdes(*direct, through_llvm);
    }

    // Sections outside the plain form: LLVM rejects them, or they are rare enough to leave to it.
    const std::string plain = debug_frame("\x0c\x07\x08\x90\x01"s, program);
    struct case_t {
        const char* name;
        std::string section;
    };
    // The first section keeps its FDE length of 28, but after the cut only 22 bytes follow the
    // length field. Most of the others are built from scratch with a single oddity each.
    const std::vector<case_t> cases = {
        {"cut inside the FDE", plain.substr(0, plain.size() - 6)},
        {"bytes after the last entry", plain + "\0\0"s},
        {"an unknown opcode", debug_frame("\x0c\x07\x08"s, "\x3f"s)},
        {"an operand past the entry", debug_frame("\x0c\x07\x08"s, "\x41\x0e\x80\x80"s)},
        {"an FDE naming no CIE", entry(u32(0xffffffff) + "\x01\0\x01\x78\x10"s) + entry(u32(8) + std::string(16, '\0'))},
        {"a 64-bit entry", u32(0xffffffff) + std::string(12, '\0')},
        {"zero code alignment", entry(u32(0xffffffff) + "\x01\0\x00\x78\x10"s) + entry(u32(0) + std::string(16, '\1'))},
        {"an augmentation in .debug_frame", entry(u32(0xffffffff) + "\x01z\0\x01\x78\x10\0"s)},
        {"a CIE version 2", entry(u32(0xffffffff) + "\x02\0\x01\x78\x10"s)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // extract_directly() also checks that giving up left the marker entry alone.
        EXPECT_FALSE(extract_directly(section_of(c.section, false), llvm::Triple::x86_64, image_architecture_t::x86_64));
    }
    // The table passed over for another still has to be one that LLVM reads.
    std::vector<fde_t> fdes;
    // Relies on the cut section staying the first of the cases.
    const frame_section_t cut = section_of(cases.front().section, false);
    // The first table is sound and the second is cut: the reader has to refuse both and add
    // nothing.
    EXPECT_FALSE(extract_fdes_directly(fdes, section_of(plain, false), &cut, image_architecture_t::x86_64,
                                       llvm::Triple::x86_64));
    EXPECT_TRUE(fdes.empty());
    // With the first table empty, the second is the one that counts, and a cut one is refused as
    // well.
    EXPECT_FALSE(extract_fdes_directly(fdes, section_of("", false), &cut, image_architecture_t::x86_64,
                                       llvm::Triple::x86_64));
    const frame_section_t good = section_of(plain, false);
    // An empty first table and a sound second one: the single FDE can only come from the second.
    ASSERT_TRUE(extract_fdes_directly(fdes, section_of("", false), &good, image_architecture_t::x86_64,
                                      llvm::Triple::x86_64));
    EXPECT_EQ(fdes.size(), 1u);
}

TEST(extract_fdes, reading_the_sections_directly_gives_the_rows_of_llvms_parse_for_every_image)
{
    // Giving up is allowed for a table, so a reader that always gave up would pass the loop. The
    // two counters rule that out.
    std::size_t direct_tables = 0;
    std::size_t compared = 0;
    for (const boost::filesystem::path& path : images()) {
        SCOPED_TRACE(path.string());
        auto buffer = llvm::MemoryBuffer::getFile(path.string());
        ASSERT_TRUE(buffer);
        auto object = llvm::object::ObjectFile::createObjectFile((*buffer)->getMemBufferRef());
        ASSERT_TRUE(static_cast<bool>(object)) << llvm::toString(object.takeError());
        // In a relocatable object the addresses in the frame section are filled in by relocations,
        // which LLVM's context applies and the raw bytes lack. Images with addresses of other than
        // 8 bytes are skipped too.
        if ((*object)->isRelocatableObject() || (*object)->getBytesInAddress() != 8) {
            continue;
        }
        const std::unique_ptr<llvm::DWARFContext> dwarf = llvm::DWARFContext::create(**object);
        const image_architecture_t architecture =
            architecture_of(llvm::cast<llvm::object::ELFObjectFileBase>(object->get())->getEMachine());
        for (const bool eh_frame : {false, true}) {
            // The raw bytes come from the same context that later parses the table, so both
            // readings start from the same section.
            const llvm::DWARFSection& bytes =
                eh_frame ? dwarf->getDWARFObj().getEHFrameSection() : dwarf->getDWARFObj().getFrameSection();
            const frame_section_t section {std::span(reinterpret_cast<const std::uint8_t*>(bytes.Data.data()),
                                                     bytes.Data.size()),
                                           bytes.Address, eh_frame};
            std::vector<fde_t> direct;
            // The architecture is LLVM's own for this object, next to the library's value derived
            // from the ELF machine number.
            if (!extract_fdes_directly(direct, section, nullptr, architecture, dwarf->getArch())) {
                continue;
            }
            ++direct_tables;
            auto table = eh_frame ? dwarf->getEHFrame() : dwarf->getDebugFrame();
            ASSERT_TRUE(static_cast<bool>(table)) << llvm::toString(table.takeError());
            std::vector<fde_t> through_llvm;
            extract_fdes(through_llvm, *table, nullptr, path.string(), architecture);
            expect_same_fdes(direct, through_llvm);
            compared += through_llvm.size();
        }
    }
    // The runtimes' .eh_frame at least take the direct road.
    EXPECT_GE(direct_tables, 2u);
    // Counts FDEs, not rows, and only those of tables that the direct reader accepted.
    EXPECT_GT(compared, 1000u);
}

}
}
