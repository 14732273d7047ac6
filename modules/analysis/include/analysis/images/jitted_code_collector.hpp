#pragma once

#include "analysis/images/image_metadata_location.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/images/jitted_symbol_record.hpp"
#include "image_metadata/image_metadata_header.hpp"
#include "jitdump/jitted_code_record.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::images {

/// The jitted functions that the samples of one report task hit. Address resolution records
/// hits while samples are mapped; the task drains it once with take_sorted_jitted_records.
class jitted_code_collector_t {
public:
    /// The identity of a piece of jitted code: (process id, code address, load timestamp).
    struct key_t {
        std::uint32_t pid = 0;
        std::uint64_t code_addr = 0;
        std::uint64_t load_timestamp = 0;

        friend bool operator==(const key_t&, const key_t&) = default;
    };

    struct key_hash_t {
        std::size_t operator()(const key_t& key) const noexcept;
    };

    using record_map_t = std::unordered_map<key_t, jitted_symbol_record_t, key_hash_t>;

    /// The image name of the jitted code in every report.
    static constexpr const char* image_name = "<jitted-code>";

    /// A collector whose metadata will lie in report_dir/"jitdump", with jitdump_hash as the
    /// image hash of its header. The wrapper must outlive the collector.
    jitted_code_collector_t(const boost::filesystem::path& report_dir,
                            std::uint64_t jitdump_hash,
                            const jitted_code_map_wrapper_t& wrapper);

    jitted_code_collector_t(const jitted_code_collector_t&) = delete;
    jitted_code_collector_t& operator=(const jitted_code_collector_t&) = delete;

    const image_metadata_location_t& location() const noexcept { return location_; }
    const image_metadata_header_t& header() const noexcept { return header_; }
    const jitted_code_map_wrapper_t& wrapper() const noexcept { return *wrapper_; }

    /// Records a sample's hit of code and returns the symbol uid of that code: the uid of its
    /// record when the code was hit before, else the uid of the record made for it now.
    std::uint64_t record_hit(const jitdump::jitted_code_record_t& code);

    friend std::vector<jitted_symbol_record_t> take_sorted_jitted_records(jitted_code_collector_t& collector);

private:
    image_metadata_location_t location_;
    image_metadata_header_t header_;
    record_map_t records_;
    const jitted_code_map_wrapper_t* wrapper_;
    std::uint64_t next_synthetic_address_ = 0;
    std::mutex mutex_;
};

/// Moves the collected records out (the collector is left empty) in ascending symbol uid, the
/// order in which the report's jitted-code metadata numbers its symbols.
std::vector<jitted_symbol_record_t> take_sorted_jitted_records(jitted_code_collector_t& collector);

}
