/*
 * Creates the LLVM DWARF contexts for an image and its debug file and turns the errors LLVM
 * reports into exceptions. The handlers only record the first error, so code here calls
 * throw_if_failed after calling into LLVM. Section checks run before a reporting context is
 * created, either on the spot or earlier through run_debug_section_checks, whose result
 * create_debug_contexts then takes. Quiet contexts record warnings as well and leave it to their
 * user to look at the log.
 */
#include "debug_context.hpp"

#include "debug_section_checks.hpp"

#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/Object/ObjectFile.h>

#include "elfdwarf/exception.hpp"
#include "elfdwarf/process_image.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::elfdwarf::detail {

void dwarf_error_log_t::throw_if_failed() const
{
    if (first_error) {
        throw exception_t(*first_error, log_name);
    }
}

// With shared_aranges the address is first turned into a unit offset, so this context needn't
// build ranges of its own.
llvm::DWARFCompileUnit* debug_context_t::unit_holding(std::uint64_t address) const
{
    return shared_aranges != nullptr ? dwarf->getCompileUnitForOffset(shared_aranges->findAddress(address))
                                     : dwarf->getCompileUnitForCodeAddress(address);
}

// The log is checked after each step, because a recorded error would otherwise pass for a missing
// unit. Passing false to getUnitDIE asks for all DIEs, not just the unit's own.
llvm::DWARFCompileUnit* debug_context_t::unit_for_code_address(std::uint64_t address) const
{
    llvm::DWARFCompileUnit* unit = unit_holding(address);
    throw_if_failed();
    if (unit == nullptr) {
        return nullptr;
    }
    const llvm::DWARFDie die = unit->getUnitDIE(false);
    throw_if_failed();
    return die.isValid() ? unit : nullptr;
}

namespace {

// A null checked means the check has not run, so it runs here; a pointer to an empty exception_ptr
// means it passed. progress is captured by reference and has to outlive the context.
std::shared_ptr<debug_context_t> create_context(const file_t& file,
                                                const std::shared_ptr<dwarf_error_log_t>& errors,
                                                progress_callback_t& progress,
                                                const std::exception_ptr* checked)
{
    if (checked == nullptr) {
        check_debug_sections(file, errors->log_name);
    }
    else if (*checked) {
        std::rethrow_exception(*checked);
    }
    const std::string dwp_name = boost::filesystem::path(image_name_for_log(file.image())).filename().string();
    auto context = std::make_shared<debug_context_t>();
    context->errors = errors;
    // The handler can keep a raw pointer because the context holds a share of the log.
    dwarf_error_log_t* log = errors.get();
    context->dwarf = llvm::DWARFContext::create(
        *file.object, llvm::DWARFContext::ProcessDebugRelocations::Process, nullptr, dwp_name,
        [log](llvm::Error error) {
            // The conversion also consumes the error, which LLVM demands even when the text is not
            // kept.
            std::string text = llvm::toString(std::move(error));
            if (!log->first_error) {
                log->first_error = std::move(text);
            }
        },
        [&progress, about = quoted_path(boost::filesystem::path(errors->log_name).filename().string())](llvm::Error warning) {
            // LLVM's text names a unit, not the file: the line begins with the image it is about.
            const std::string text = about + ": " + llvm::toString(std::move(warning));
            // Nothing may unwind through LLVM's frames.
            try {
                progress.on_warning(text);
            }
            catch (...) {
            }
        });
    context->throw_if_failed();
    return context;
}

}

// True only if no context would need its own relocated or decompressed copy of the debug sections.
// An unreadable section name counts as a no.
bool debug_sections_read_in_place(const file_t& file)
{
    if (file.object->isRelocatableObject()) {
        return false;
    }
    for (const llvm::object::SectionRef& section : file.object->sections()) {
        llvm::Expected<llvm::StringRef> name = section.getName();
        if (!name) {
            llvm::consumeError(name.takeError());
            return false;
        }
        // The older naming marks compression in the section name, not in a flag.
        if (name->starts_with(".zdebug")) {
            return false;
        }
        if (name->starts_with(".debug") && section.isCompressed()) {
            return false;
        }
    }
    return true;
}

// Runs no section checks and throws nothing for recorded errors: the caller has to look at
// first_error and warned itself.
std::unique_ptr<debug_context_t> create_quiet_context(const file_t& file, const std::string& log_name)
{
    if (!debug_sections_read_in_place(file)) {
        return nullptr;
    }
    const std::string dwp_name = boost::filesystem::path(image_name_for_log(file.image())).filename().string();
    auto context = std::make_unique<debug_context_t>();
    context->errors = std::make_shared<dwarf_error_log_t>();
    context->errors->log_name = log_name;
    dwarf_error_log_t* log = context->errors.get();
    context->dwarf = llvm::DWARFContext::create(
        *file.object, llvm::DWARFContext::ProcessDebugRelocations::Process, nullptr, dwp_name,
        [log](llvm::Error error) {
            std::string text = llvm::toString(std::move(error));
            if (!log->first_error) {
                log->first_error = std::move(text);
            }
        },
        [log](llvm::Error warning) {
            llvm::consumeError(std::move(warning));
            log->warned = true;
        });
    return context;
}

debug_section_checks_t run_debug_section_checks(const file_t& image, const file_t* debug_image)
{
    const std::string log_name = image_name_for_log(image.image());
    debug_section_checks_t checks;
    // Each check has its own try, so a failure in the image doesn't keep the debug file from being
    // checked, and both can be thrown later in their usual order.
    try {
        check_debug_sections(image, log_name);
    }
    catch (...) {
        checks.image = std::current_exception();
    }
    if (debug_image != nullptr) {
        try {
            check_debug_sections(*debug_image, log_name);
        }
        catch (...) {
            checks.debug = std::current_exception();
        }
    }
    return checks;
}

debug_contexts_t create_debug_contexts(const file_t& image,
                                       const file_t* debug_image,
                                       bool read_debug_info,
                                       progress_callback_t& progress,
                                       const debug_section_checks_t* checks)
{
    debug_contexts_t contexts;
    if (!read_debug_info) {
        return contexts;
    }
    auto errors = std::make_shared<dwarf_error_log_t>();
    errors->log_name = image_name_for_log(image.image());
    // The image comes first, so its failure is the one reported when both files are damaged. Both
    // contexts share one log, so an error recorded through either makes throw_if_failed throw on
    // both.
    contexts.image = create_context(image, errors, progress, checks != nullptr ? &checks->image : nullptr);
    contexts.debug_info = debug_image != nullptr
                              ? create_context(*debug_image, errors, progress, checks != nullptr ? &checks->debug : nullptr)
                              : contexts.image;
    return contexts;
}

}
