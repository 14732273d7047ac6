/*
 * Times lookups in a loaded metadata folder and prints the load time, rates and peak memory.
 * run_bench_command loads the map and draws all file offsets up front, then runs the same offsets
 * through two loops: look_up on the map alone, and visit_address with an image map that already
 * holds that map. Both loops add what they find to one sum, which is printed at the end as a
 * checksum. The offsets come from a fixed seed, so two runs over the same folder with the same
 * build do the same work.
 */
#include "bench_command.hpp"

#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/images/visit_address.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <memory>
#include <random>
#include <string>

namespace corvane::analysis::tools {
namespace {

using namespace corvane::analysis::images;
using clock_type = std::chrono::steady_clock;

constexpr const char* usage = "Usage: trelvis-imagetool bench DIR [--lookups N] [--addresses FILE COUNT]";

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

long peak_rss_kib()
{
    // Zeroed first, so the result is 0 should getrusage fail. On Linux ru_maxrss is in KiB and is
    // the highest value so far, so a later call never returns less than an earlier one.
    rusage usage_now{};
    getrusage(RUSAGE_SELF, &usage_now);
    return usage_now.ru_maxrss;
}

/// File offsets inside the functions of map as samples fall: nine in ten in a hot set of one in
/// a hundred functions (at least 16), the rest anywhere.
std::vector<std::uint64_t> draw_offsets(const function_record_map_t& map, std::size_t count)
{
    std::vector<const mapped_symbol_t*> functions;
    for (const mapped_symbol_t& symbol : map.symbols()) {
        // Functions of size 0 have no offset to draw, and the modulo below would divide by zero.
        if (symbol.size > 0) {
            functions.push_back(&symbol);
        }
    }
    std::vector<std::uint64_t> offsets;
    if (functions.empty()) {
        return offsets;
    }
    std::mt19937_64 random(1);
    std::shuffle(functions.begin(), functions.end(), random);
    // With 5,000 functions the hot set has 50, with 500 it has 16, and with 10 it has all 10. The
    // list was shuffled, so its first entries are a random choice and not the lowest functions in
    // the file.
    const std::size_t hot = std::min(functions.size(), std::max<std::size_t>(16, functions.size() / 100));
    std::uniform_int_distribution<std::size_t> pick_hot(0, hot - 1);
    std::uniform_int_distribution<std::size_t> pick_any(0, functions.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    offsets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A percent of 0 to 89 picks from the hot set. The other tenth picks from all functions
        // and can hit a hot one too.
        const mapped_symbol_t& f = *functions[percent(random) < 90 ? pick_hot(random) : pick_any(random)];
        // The remainder lies between 0 and size - 1, so the offset stays inside the function.
        offsets.push_back(f.file_offset + random() % f.size);
    }
    return offsets;
}

/// The function, line, inline and frame-run lookups of one file offset; a sum of what they
/// found, so that none of them can be left out.
std::uint64_t look_up(const function_record_map_t& map, std::uint64_t x)
{
    const symbol_lookup_t found = map.find_symbol_by_file_offset(x);
    // An offset outside all functions adds nothing to the sum.
    if (found.symbol == nullptr) {
        return 0;
    }
    std::uint64_t sum = static_cast<std::uint64_t>(found.symbol->uid);
    if (const image_region_t* const region = map.find_region(*found.symbol, found.offset)) {
        // Runs are addressed from the start of their region, not of the function: offset 12 in a
        // region that starts at 8 is position 4.
        const symbol_pos_t pos = found.offset - region->start;
        if (const source_line_run_t* const line = region->find_source_line_run(pos)) {
            sum += line->line_no;
        }
        if (const inline_run_t* const inlined = region->find_inline_run(pos)) {
            sum += static_cast<std::uint64_t>(inlined->inlined_subroutine_uid);
        }
        if (region->find_frame_run(pos) != nullptr) {
            sum += 1;
        }
    }
    return sum;
}

}

// Returns 0 when the figures were printed, 1 when there was nothing to look up, and 2 for wrong
// arguments.
int run_bench_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << usage << '\n';
        return 2;
    }
    std::size_t lookups = 10'000'000;
    std::string addresses_file;
    std::size_t address_count = 0;
    // args[0] is DIR, so options start at 1. Each branch steps i over the values it takes, and an
    // option that lacks its values falls through to the usage text.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--lookups" && i + 1 < args.size()) {
            lookups = std::stoull(args[++i]);
        } else if (args[i] == "--addresses" && i + 2 < args.size()) {
            addresses_file = args[++i];
            address_count = std::stoull(args[++i]);
        } else {
            err << usage << '\n';
            return 2;
        }
    }

    const std::atomic<bool> cancel{false};
    const auto load_start = clock_type::now();
    std::shared_ptr<const function_record_map_t> map =
        load_function_record_map(image_instance_uid_t::first_free_uid, {args[0], "bench.so", ""}, cancel);
    const double load_seconds = seconds_since(load_start);
    out << "functions " << map->symbols().size() << " load " << std::fixed << std::setprecision(3) << load_seconds
        << " s peak_rss " << peak_rss_kib() / 1024 << " MiB\n";

    // Drawn before the clock starts, so that the random numbers are not part of the measured time.
    // The list is empty when no function has a size, and also when N is 0.
    const std::vector<std::uint64_t> offsets = draw_offsets(*map, lookups);
    if (offsets.empty()) {
        err << "No function to look up\n";
        return 1;
    }
    if (!addresses_file.empty()) {
        // The addresses a symbolizer is given for the same positions: the function's address
        // plus the position's offset in it.
        std::ofstream file(addresses_file);
        // A COUNT above the number of drawn offsets writes them all.
        for (std::size_t i = 0; i < std::min(address_count, offsets.size()); ++i) {
            const symbol_lookup_t found = map->find_symbol_by_file_offset(offsets[i]);
            file << "0x" << std::hex << found.symbol->address + found.offset << std::dec << '\n';
        }
    }

    // Shared by both loops and printed at the end, which keeps the optimiser from removing the
    // lookups. Being unsigned, it may wrap without harm.
    std::uint64_t sum = 0;
    auto start = clock_type::now();
    for (const std::uint64_t x : offsets) {
        sum += look_up(*map, x);
    }
    const double map_seconds = seconds_since(start);

    auto images = std::make_shared<const_image_map_t>();
    // Registers the loaded map by uid and by name, so the visits can use it. This entry shares
    // ownership, while the one by name holds a bare pointer that is valid only as long as the map
    // lives.
    images->function_record_maps.emplace(map->uid(), map);
    images->images_by_name.emplace(map->image_name(), map.get());
    // The next uid must lie past the one in use, or a new image would get the same uid.
    images->next_free_uid = image_instance_uid_t(static_cast<std::uint64_t>(map->uid()) + 1);
    image_map_t image_map(images);
    // The visits take jitted code, processes, machines and kernel symbols as well; all of them are
    // empty here, so the loop measures lookups in the one image.
    const jitdump::jitted_code_map_t no_code;
    const model::generic_process_model_t no_processes;
    const db::virtual_machine_metadata_map_t no_machines;
    const jitted_code_map_wrapper_t wrapper(no_code, no_processes, no_machines);
    jitted_code_collector_t collector(args[0], 0, wrapper);
    profile::global_symbol_uid_allocator_t uids;
    const db::kernel_symbols_metadata_t no_kernel_symbols;
    const std::string path_text = "/bench/bench.so";
    const db::executable_path_t path{path_text, executable_path_id_t::first_interned,
                                     db::executable_path_name_offset(path_text)};
    // Restarted only now, so that building the image map and the collector does not count towards
    // the visits.
    start = clock_type::now();
    for (const std::uint64_t x : offsets) {
        const visited_address_t visited = visit_address(no_kernel_symbols, image_map, collector, 0, unique_thread_id_t(1),
                                                        0, sampled_address_t{x, &path}, uids);
        sum += static_cast<std::uint64_t>(visited.key) + visited.offset + (visited.frame_location != nullptr ? 1 : 0);
    }
    const double visit_seconds = seconds_since(start);

    // Millions of lookups per second: 10,000,000 in 0.5 s gives 20.
    const auto rate = [&](double seconds) { return static_cast<double>(offsets.size()) / seconds / 1e6; };
    out << "lookups " << offsets.size() << " map " << std::setprecision(2) << rate(map_seconds) << " M/s visit "
        << rate(visit_seconds) << " M/s keys " << uids.next_uid() - 1 << " peak_rss " << peak_rss_kib() / 1024
        << " MiB checksum " << sum << '\n';
    return 0;
}

}
