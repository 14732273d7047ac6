#include "fde.hpp"

#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/DebugInfo/DWARF/DWARFDebugFrame.h>
#include <llvm/Support/Casting.h>

#include <algorithm>
#include <iterator>

#include <cstdlib>

namespace corvane::elfdwarf::detail {

using analysis::images::frame_location_t;
using analysis::images::image_architecture_t;
using llvm::dwarf::UnwindLocation;

namespace {

struct registers_t {
    std::uint32_t frame_pointer;
    std::uint32_t link_register;
    std::int64_t link_register_slot;
};

std::optional<registers_t> registers_of(image_architecture_t architecture)
{
    switch (architecture) {
    case image_architecture_t::aarch32:
        return registers_t {11, 14, 4};
    case image_architecture_t::aarch64:
        return registers_t {29, 30, 8};
    case image_architecture_t::x86_64:
        return registers_t {6, 16, 8};
    default:
        return std::nullopt;
    }
}

bool is_plain_register_rule(const UnwindLocation& rule)
{
    return rule.getLocation() == UnwindLocation::RegPlusOffset
        && rule == UnwindLocation::createIsRegisterPlusOffset(rule.getRegister(), rule.getOffset());
}

frame_location_t location(frame_location_t::type_t type, std::int64_t offset, std::uint32_t reg = 0)
{
    frame_location_t result;
    result.type = type;
    result.offset = offset;
    result.reg = reg;
    return result;
}

frame_location_t register_location(const llvm::dwarf::UnwindRow& row, std::uint32_t reg, std::int64_t slot)
{
    using type_t = frame_location_t::type_t;
    const UnwindLocation& cfa = row.getCFAValue();
    const std::optional<UnwindLocation> rule = row.getRegisterLocations().getRegisterLocation(reg);
    if (!rule) {
        return location(type_t::same_value, 0);
    }
    const std::int64_t o = rule->getOffset();
    switch (rule->getLocation()) {
    case UnwindLocation::Unspecified:
    case UnwindLocation::Same:
        return location(type_t::same_value, 0);
    case UnwindLocation::CFAPlusOffset:
        if (*rule == UnwindLocation::createAtCFAPlusOffset(rule->getOffset())) {
            return location(o == slot - cfa.getOffset() ? type_t::frame_record : type_t::cfa_offset, o);
        }
        if (is_plain_register_rule(cfa)) {
            return location(type_t::register_offset, o + cfa.getOffset(), cfa.getRegister());
        }
        return location(type_t::undefined, 0);
    case UnwindLocation::RegPlusOffset:
        if (is_plain_register_rule(*rule)) {
            return location(type_t::register_offset, o, rule->getRegister());
        }
        return location(type_t::undefined, 0);
    case UnwindLocation::Undefined:
    case UnwindLocation::DWARFExpr:
    case UnwindLocation::Constant:
        return location(type_t::undefined, 0);
    }
    CORVANE_FAIL("Unexpected llvm::dwarf::UnwindLocation::Location");
}

bool has_saved_rule(const llvm::dwarf::UnwindRow& row, std::uint32_t reg)
{
    const std::optional<UnwindLocation> rule = row.getRegisterLocations().getRegisterLocation(reg);
    return rule && rule->getLocation() != UnwindLocation::Unspecified && rule->getLocation() != UnwindLocation::Same;
}

}

void extract_fdes(std::vector<fde_t>& out,
                  const llvm::DWARFDebugFrame* a,
                  const llvm::DWARFDebugFrame* b,
                  const std::string& context,
                  image_architecture_t architecture)
{
    const llvm::DWARFDebugFrame* table = a != nullptr && !a->empty() ? a : b;
    if (table == nullptr) {
        return;
    }
    // Entries are parsed already, so the count is backed by the section's bytes.
    out.reserve(out.size() + static_cast<std::size_t>(std::distance(table->begin(), table->end())));
    const std::optional<registers_t> registers = registers_of(architecture);
    for (const llvm::dwarf::FrameEntry& entry : table->entries()) {
        const auto* fde = llvm::dyn_cast<llvm::dwarf::FDE>(&entry);
        if (fde == nullptr || fde->getInitialLocation() == 0 || fde->getAddressRange() == 0) {
            continue;
        }
        auto unwind = llvm::dwarf::UnwindTable::create(fde);
        if (!unwind) {
            throw exception_t(llvm::toString(unwind.takeError()), context);
        }
        fde_t result;
        result.address = fde->getInitialLocation();
        result.size = fde->getAddressRange();
        for (const llvm::dwarf::UnwindRow& row : *unwind) {
            if (!row.hasAddress()) {
                continue;
            }
            const UnwindLocation& cfa = row.getCFAValue();
            const bool has_offset =
                cfa.getLocation() == UnwindLocation::RegPlusOffset || cfa.getLocation() == UnwindLocation::CFAPlusOffset;
            const auto cfa_offset = static_cast<std::uint32_t>(has_offset ? std::llabs(cfa.getOffset()) : 0);
            result.stack_frame_size = std::max(result.stack_frame_size, cfa_offset);
            if (!registers) {
                continue;
            }
            fde_row_t converted;
            converted.offset = row.getAddress() - result.address;
            converted.cfa = is_plain_register_rule(cfa)
                ? location(frame_location_t::type_t::register_offset, cfa.getOffset(), cfa.getRegister())
                : location(frame_location_t::type_t::undefined, 0);
            converted.frame_pointer = register_location(row, registers->frame_pointer, 0);
            std::int64_t slot = registers->link_register_slot;
            if (architecture == image_architecture_t::x86_64 && !has_saved_rule(row, registers->frame_pointer)) {
                slot = 0;
            }
            converted.link_register = register_location(row, registers->link_register, slot);
            result.rows.push_back(converted);
        }
        out.push_back(std::move(result));
    }
}

}
