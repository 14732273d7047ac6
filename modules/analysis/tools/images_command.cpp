/*
 * Loads the image map of a capture folder and prints it as sorted, line-based text, then
 * optionally resolves addresses read from the input. The state file is inspected first, the
 * metadata is read from it, and the image map is built from that metadata while a temporary log
 * sink collects debug records. With --visit, the same map moves on to a loop that parses one
 * request a line, asks visit_address for a frame and prints it. Frames carry only a key, so the
 * loop shares one key allocator with a reverse table that turns keys back into images and symbols.
 */
#include "images_command.hpp"
#include "parse_address.hpp"

#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db_generation_result.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/images/load_const_image_map.hpp"
#include "analysis/images/load_jitted_code.hpp"
#include "analysis/images/visit_address.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"
#include "zqcformat/session_xml_reader.hpp"

#include "core/hex_text.hpp"
#include "core/quoted_text.hpp"
#include "core/log_record.hpp"
#include "core/log_sink.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <variant>

namespace corvane::analysis::tools {
namespace {

using namespace corvane::analysis::images;

constexpr const char* usage = "Usage: trelvis-imagetool images CAPTURE_DIR [--visit]";

std::string uid_text(image_instance_uid_t uid)
{
    std::ostringstream text;
    print_image_instance_uid(text, uid);
    return text.str();
}

/// Keeps the debug records made while the image map is loaded (they say which folders were left
/// out and why) and hands every other record to the sink that was installed before.
class debug_record_keeper_t final : public logging::log_sink_t {
public:
    // set_log_sink returns the sink it replaces, and the threshold is read before the body lowers
    // it. Both must be saved here because the destructor puts them back. Lowering the threshold is
    // what lets debug records reach write at all.
    debug_record_keeper_t()
        : previous_sink_(logging::set_log_sink(this)), previous_threshold_(logging::global_log_threshold)
    {
        logging::global_log_threshold = logging::log_level_t::debug;
    }
    ~debug_record_keeper_t() override
    {
        logging::set_log_sink(previous_sink_);
        logging::global_log_threshold = previous_threshold_;
    }
    // The object's own address is installed as the sink, and a copy's destructor would restore the
    // old sink a second time.
    debug_record_keeper_t(const debug_record_keeper_t&) = delete;
    debug_record_keeper_t& operator=(const debug_record_keeper_t&) = delete;

    void set_verbose(bool) override {}
    void write(std::thread::id thread, logging::log_level_t level, const std::int64_t& wall_clock_ns,
               const source_location_t& where, std::string_view message) override
    {
        if (level == logging::log_level_t::debug) {
            records.emplace_back(message);
        }
        else if (previous_sink_ != nullptr && static_cast<int>(level) >= static_cast<int>(previous_threshold_)) {
            previous_sink_->write(thread, level, wall_clock_ns, where, message);
        }
    }

    std::vector<std::string> records;

private:
    logging::log_sink_t* previous_sink_;
    logging::log_level_t previous_threshold_;
};

void print_images(const const_image_map_t& images, std::ostream& out)
{
    // Copying into an ordered map makes the listing follow the numeric uid, whatever order the
    // source container has. The pointers stay valid because images outlives this function.
    std::map<std::uint64_t, const function_record_map_t*> by_uid;
    for (const auto& [uid, map] : images.function_record_maps) {
        by_uid.emplace(static_cast<std::uint64_t>(uid), map.get());
    }
    for (const auto& [uid, map] : by_uid) {
        out << "image uid=" << uid_text(map->uid()) << " name=" << quoted(map->image_name())
            << " entry=" << quoted(map->entry_name()) << " archive_offset=" << hex(map->member_offset())
            << " size=" << map->image_size() << " kernel=" << (map->kernel() ? "yes" : "no") << '\n';
    }
    // Machines are sorted the same way, by pointer, so the mapping tables themselves are not
    // copied.
    const std::map<std::uint64_t, const kernel_module_address_map_t*> machines = [&] {
        std::map<std::uint64_t, const kernel_module_address_map_t*> sorted;
        for (const auto& [vm, mappings] : images.kernel_module_mappings) {
            sorted.emplace(vm, &mappings);
        }
        return sorted;
    }();
    for (const auto& [vm, mappings] : machines) {
        out << "machine " << vm << '\n';
        for (const auto& [start, mapping] : *mappings) {
            // A mapping may name a uid without a loaded image; its line is still printed, with an
            // empty quoted name.
            const function_record_map_t* const map = images[mapping.uid];
            out << "  start=" << hex(start) << " uid=" << uid_text(mapping.uid)
                << " name=" << quoted(map != nullptr ? map->image_name() : std::string()) << " delta=" << hex(mapping.delta)
                << '\n';
        }
    }
}

// Decimal only, with an optional minus sign. The whole text must be used up, so "-5" gives -5
// while "12x", "+5", an empty text and a value beyond 64 bits give none.
std::optional<std::int64_t> parse_signed(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

/// One line of --visit input.
struct visit_request_t {
    std::uint64_t vm = 0;
    unique_thread_id_t thread = unique_thread_id_t::idle;
    std::int64_t time = 0;
    std::optional<executable_path_id_t> path;
    std::uint64_t address = 0;
};

// Accepts exactly five words separated by whitespace; a sixth word or a missing one gives none.
// For example "1 0x2a -5 - 0x1000" becomes machine 1, thread 42, time -5, no path and address
// 4096. Only the time may be negative, since the other numbers go through parse_address.
std::optional<visit_request_t> parse_request(const std::string& line)
{
    std::istringstream words(line);
    std::string vm, thread, time, path, address, extra;
    // The second read is meant to fail: if it succeeds, there is a surplus word.
    if (!(words >> vm >> thread >> time >> path >> address) || (words >> extra)) {
        return std::nullopt;
    }
    visit_request_t request;
    const auto parsed_vm = parse_address(vm);
    const auto parsed_thread = parse_address(thread);
    const auto parsed_time = parse_signed(time);
    const auto parsed_address = parse_address(address);
    if (!parsed_vm || !parsed_thread || !parsed_time || !parsed_address) {
        return std::nullopt;
    }
    request.vm = *parsed_vm;
    request.thread = unique_thread_id_t(*parsed_thread);
    request.time = *parsed_time;
    request.address = *parsed_address;
    if (path != "-") {
        const auto parsed_path = parse_address(path);
        if (!parsed_path) {
            return std::nullopt;
        }
        request.path = executable_path_id_t(*parsed_path);
    }
    return request;
}

/// What a frame key stands for: an image triple or a kernel symbol of one machine.
struct kernel_symbol_ref_t {
    std::uint64_t vm = 0;
    std::uint64_t address = 0;
};
using key_meaning_t = std::variant<profile::image_symbol_key_t, kernel_symbol_ref_t>;

/// The frame keys the allocator gave out, by key. The allocator keeps them by tuple only; the
/// table is read again whenever a key not yet seen comes back.
class key_meanings_t {
public:
    // Holds a reference, so the allocator must outlive this object and may go on handing out keys
    // between calls.
    explicit key_meanings_t(const profile::global_symbol_uid_allocator_t& uids) : uids_(uids) {}

    const key_meaning_t* find(profile::global_symbol_uid_t key)
    {
        // Both tables are copied in full on a miss. try_emplace leaves entries already present
        // untouched, so a second reading only adds the new keys. Pointers returned earlier stay
        // valid, as an unordered_map does not move its elements when it grows.
        if (!meanings_.contains(key)) {
            for (const auto& [tuple, entry] : uids_.image_symbol_uids()) {
                meanings_.try_emplace(entry.uid, tuple);
            }
            for (const auto& [tuple, uid] : uids_.kernel_symbol_uids()) {
                meanings_.try_emplace(uid, kernel_symbol_ref_t{tuple.vm, tuple.address});
            }
        }
        const auto it = meanings_.find(key);
        // A key that is in neither table even after rereading gives null, which print_frame shows
        // as dashes.
        return it == meanings_.end() ? nullptr : &it->second;
    }

private:
    const profile::global_symbol_uid_allocator_t& uids_;
    std::unordered_map<profile::global_symbol_uid_t, key_meaning_t> meanings_;
};

// The unmangled name is preferred; the raw name stands in when there is none.
std::string shown_name(const symbol_names_t& names)
{
    return quoted(names.unmangled_name.empty() ? names.name : names.unmangled_name);
}

/// Everything --visit resolves against.
struct visitor_t {
    // These references point to locals of visit_lines, which are declared before the visitor and
    // so outlive it.
    const db::db_metadata_t& metadata;
    image_map_t& image_map;
    jitted_code_collector_t& collector;
    profile::global_symbol_uid_allocator_t& uids;
    key_meanings_t& meanings;
    /// Names of the jitted code hit so far, by the symbol uid the collector gave it.
    std::unordered_map<std::uint64_t, std::string> jitted_names;

    void print_frame(const visit_request_t& request, const visited_address_t& frame, std::ostream& out)
    {
        // Finishes the line visit_lines began with the request. Every path out of this method must
        // write image, symbol and inlined and then end the line, so that each request gives
        // exactly one line with the same kind of fields.
        out << " key=" << static_cast<std::uint64_t>(frame.key) << " offset=" << hex(frame.offset)
            << " resolved=" << (frame.resolved ? "yes" : "no") << " known=" << (frame.known ? "yes" : "no");
        // The unknown key is sorted out before the lookup, because a key that is not in the table
        // would have both allocator tables read again for nothing.
        const key_meaning_t* const meaning =
            frame.key == profile::global_symbol_uid_t::unknown ? nullptr : meanings.find(frame.key);
        if (meaning == nullptr) {
            out << " image=- symbol=- inlined=-\n";
            return;
        }
        if (const auto* kernel = std::get_if<kernel_symbol_ref_t>(meaning)) {
            // The key holds only machine and address, so the name is looked up again in the kernel
            // symbols. If no symbol starts at that address, the name is an empty quoted text.
            const db::kernel_symbol_entry_t* const symbol = metadata.kernel_symbols.find_exact(kernel->vm, kernel->address);
            out << " image=kallsyms symbol=" << quoted(symbol != nullptr ? symbol->name() : std::string_view()) << " inlined=-\n";
            return;
        }
        const auto& tuple = std::get<profile::image_symbol_key_t>(*meaning);
        out << " image=" << uid_text(tuple.image_uid);
        // Jitted code shares one image uid and gets its name from the collector's wrapper, so this
        // branch has to come before the function record map is asked for.
        if (tuple.image_uid == image_instance_uid_t::jitdump) {
            out << " name=" << quoted(jitted_code_collector_t::image_name) << " symbol="
                << jitted_name(request, static_cast<std::uint64_t>(tuple.symbol_uid)) << " inlined=-\n";
            return;
        }
        const function_record_map_t* const map = image_map.get_function_record_map(tuple.image_uid);
        out << " name=" << quoted(map->image_name());
        const mapped_symbol_t* const symbol = map->find_symbol_by_uid(tuple.symbol_uid);
        // A bare dash means that nothing was found; a name that was found is always in quotes, so
        // the two cannot be confused.
        out << " symbol=" << (symbol != nullptr ? shown_name(symbol->names) : std::string("-"));
        const symbol_names_t* const inlined = map->find_inlined_subroutine(tuple.inlined_uid);
        out << " inlined=" << (inlined != nullptr ? shown_name(*inlined) : std::string("-")) << '\n';
    }

    /// The name of jitted code of symbol uid; the code was hit by this request or an earlier one.
    std::string jitted_name(const visit_request_t& request, std::uint64_t symbol_uid)
    {
        // The first request that hits a symbol uid settles its name, and later ones reuse it
        // without searching by their own time and address. A failed search is remembered too, as a
        // dash.
        if (const auto known = jitted_names.find(symbol_uid); known != jitted_names.end()) {
            return known->second;
        }
        const jitdump::jitted_code_record_t* const code =
            collector.wrapper().find_jitted_code(request.thread, request.vm, request.time, request.address);
        std::string name = code != nullptr ? quoted(code->name) : std::string("-");
        jitted_names.emplace(symbol_uid, name);
        return name;
    }
};

// Resolves the requests one after another against state set up once. The jitted code must be
// loaded before the wrapper is built over it, and the wrapper before the collector that refers to
// it. The declaration order also sets the lifetimes, since locals are destroyed in reverse.
int visit_lines(const db_generation_result_t& result, std::shared_ptr<const const_image_map_t> images,
                std::istream& in, std::ostream& out, std::ostream& err)
{
    analysis_options_t options;
    options.all_jitdumps = true;
    const zqcformat::analysis_session_parameters_t session = xml::read_session_xml(result.directory, options);
    jitted_code_store_t jitted_code;
    load_jitted_code(jitted_code, session.jitdumps);
    const db::db_metadata_t& metadata = result.metadata;
    const jitted_code_map_wrapper_t wrapper(jitted_code.code_map, metadata.process_model, metadata.virtual_machines);

    image_map_t image_map(std::move(images));
    jitted_code_collector_t collector(result.directory.root, 0, wrapper);
    // One allocator serves the whole input, so keys given out for one line are still known when a
    // later line meets the same symbol.
    profile::global_symbol_uid_allocator_t uids;
    key_meanings_t meanings(uids);
    visitor_t visitor{metadata, image_map, collector, uids, meanings, {}};

    std::string line;
    while (std::getline(in, line)) {
        // Carriage returns count as blank, so empty lines of a file with CRLF line ends are
        // skipped as well.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        const std::optional<visit_request_t> request = parse_request(line);
        if (!request) {
            err << "Not \"machine thread time path-id address\": \"" << line << "\"\n";
            // A malformed line ends the run; the frames of the lines before it have already been
            // printed.
            return 2;
        }
        // With path-id "-" the executable path stays null, which marks an address without a
        // mapping.
        sampled_address_t address{request->address, nullptr};
        if (request->path) {
            address.executable_path = metadata.executable_paths.find_path(*request->path);
        }
        const visited_address_t frame = visit_address(metadata.kernel_symbols, image_map, collector, request->vm,
                                                      request->thread, request->time, address, uids);
        // The request is echoed from its parsed values, so an address given as 4096 comes back in
        // hexadecimal and can be matched with its frame.
        out << "visit " << request->vm << ' ' << static_cast<std::uint64_t>(request->thread) << ' ' << request->time
            << ' ';
        if (request->path) {
            out << static_cast<std::uint64_t>(*request->path);
        } else {
            out << '-';
        }
        out << ' ' << hex(request->address) << ':';
        visitor.print_frame(*request, frame, out);
    }
    return 0;
}

}

int run_images_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    // The flag counts only as the second argument. "DIR" lists, "DIR --visit" also resolves, and
    // "DIR other" prints the usage and returns 2.
    const bool visit = args.size() == 2 && args[1] == "--visit";
    if (args.empty() || (args.size() == 2 && !visit) || args.size() > 2) {
        err << usage << '\n';
        return 2;
    }
    const capture_directory_t directory{boost::filesystem::path(args[0])};
    db::read::state_reading_t state = db::read::inspect_state_metadata(directory.db);
    // No state with an empty fault means that the file is not there; otherwise the fault text says
    // what is wrong with it.
    if (!state.state) {
        err << (directory.db / "state.xml").string() << ' ' << (state.fault.empty() ? "is missing" : state.fault)
            << '\n';
        return 1;
    }
    db_generation_result_t result(directory);
    // The inspected state is moved into the reader, so state must not be used after this line.
    result.metadata = db::read::read_db_metadata_set(directory, std::move(*state.state));

    std::shared_ptr<const const_image_map_t> images;
    std::vector<std::string> dropped;
    {
        const db::kernel_symbol_name_index_t kernel_symbols = result.metadata.kernel_symbols.build_name_index();
        cancellation_predicate_t cancelled;
        // The block limits how long the keeper is installed: only records made by the load are
        // collected, and the earlier sink and threshold are back before anything is printed. The
        // records are moved out before the keeper is destroyed.
        debug_record_keeper_t keeper;
        images = load_const_image_map(result, kernel_symbols, cancelled);
        dropped = std::move(keeper.records);
    }
    print_images(*images, out);
    for (const std::string& record : dropped) {
        out << "dropped " << record << '\n';
    }
    // The map is handed over here, so the listing above has to be printed first.
    return visit ? visit_lines(result, std::move(images), in, out, err) : 0;
}

}
