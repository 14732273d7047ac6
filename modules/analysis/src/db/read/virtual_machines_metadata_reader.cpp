/*
 * Reads virtual-machines.xml into a map of machines by uid, turning the times in the file into
 * offsets and a duration. An absent file gives an empty map, while a file without the expected
 * root element throws.
 */
#include "analysis/db/read/virtual_machines_metadata_reader.hpp"

#include "core/assertion_failure.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/read_bool_attribute.hpp"
#include "analysis/db/read/load_metadata_document.hpp"

#include <tinyxml2.h>

namespace corvane::analysis::db::read {

virtual_machine_metadata_map_t read_virtual_machines_metadata(const boost::filesystem::path& db_folder)
{
    virtual_machine_metadata_map_t machines;
    tinyxml2::XMLDocument document;
    if (!load_metadata_document(document, db_folder, "virtual-machines.xml")) {
        return machines;
    }
    const tinyxml2::XMLElement& root = metadata_root(document, db_folder, "virtual-machines.xml", "virtual-machines");
    xml::for_each_child(root, "vm", [&](const tinyxml2::XMLElement& vm) {
        std::uint64_t uid = 0;
        std::uint64_t base = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t earliest_monotonic_delta = 0;
        std::uint64_t monotonic_start = 0;
        vm.QueryUnsigned64Attribute("uid", &uid);
        vm.QueryUnsigned64Attribute("base", &base);
        vm.QueryUnsigned64Attribute("start", &start);
        vm.QueryUnsigned64Attribute("end", &end);
        vm.QueryUnsigned64Attribute("earliest_monotonic_delta", &earliest_monotonic_delta);
        // Whether the attribute was read is kept, since a monotonic start of 0 is a value of its
        // own and differs from having none.
        const bool has_monotonic_start =
            vm.QueryUnsigned64Attribute("monotonic_start", &monotonic_start) == tinyxml2::XML_SUCCESS;

        // The differences below are unsigned; these two conditions keep the start offset and the
        // duration from wrapping.
        CORVANE_CHECK(start <= end);
        CORVANE_CHECK(start >= earliest_monotonic_delta);
        virtual_machine_metadata_t machine;
        machine.uid = uid;
        machine.base = base;
        // With start 1000, end 5000 and a delta of 200, the offset is 800 and the duration 4000. A
        // monotonic start of 300 then gives 300 - 800, which wraps to 2^64 - 500; adding 800 gives
        // 300 again.
        machine.start_offset = start - earliest_monotonic_delta;
        machine.earliest_monotonic_delta = earliest_monotonic_delta;
        machine.duration = end - start;
        machine.appmode = xml::read_bool_attribute(vm, "appmode", false);
        // Unsigned arithmetic on purpose: the offset may wrap, as the clocks it relates may.
        machine.monotonic_offset = has_monotonic_start ? monotonic_start - machine.start_offset : 0;
        // A repeated uid is not inserted. An absent uid reads as 0, so two machines without one
        // also collide.
        const bool inserted = machines.emplace(uid, machine).second;
        CORVANE_CHECK(inserted);
    });
    return machines;
}

}
