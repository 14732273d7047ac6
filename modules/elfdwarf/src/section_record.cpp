/*
 * Lets a record come into being only around a reference that has an object file: the check runs in
 * the member initialiser, before any accessor can use it.
 */
#include "section_record.hpp"

#include "elfdwarf/exception.hpp"

namespace corvane::elfdwarf::detail {

namespace {

llvm::object::ELFSectionRef checked(const file_t& image, llvm::object::SectionRef section)
{
    if (section.getObject() == nullptr) {
        throw exception_t("section_record_t instantiated with nullptr section", image_name_for_log(image.image()));
    }
    return llvm::object::ELFSectionRef(section);
}

}

section_record_t::section_record_t(const file_t& image, llvm::object::SectionRef section)
    : image_(&image), section_(checked(image, section))
{
}

}
