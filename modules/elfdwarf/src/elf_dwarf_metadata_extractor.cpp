/*
 * Turns one classified ELF image, with or without a separate debug file, into the functions file
 * of a metadata folder. Control runs straight through extract: header checks, sections, target,
 * PLT, symbols, debug contexts, line rows and FDEs, then the file header and the functions. For a
 * large image, hashing and the debug section checks may overlap with these steps on spare workers.
 * A small image has each function prepared and encoded as soon as it is paired with its FDE; a
 * large one is paired as a whole, looked up in bulk, then prepared in order and encoded in chunks.
 */
#include "elf_dwarf_metadata_extractor.hpp"

#include "analyse_function_instructions.hpp"
#include "analyse_functions.hpp"
#include "chunked_function_encoding.hpp"
#include "compact_line_rows.hpp"
#include "debug_context.hpp"
#include "elf_architecture.hpp"
#include "extract_line_info.hpp"
#include "extract_sections.hpp"
#include "fde.hpp"
#include "function_lookups.hpp"
#include "instruction_analysis_context.hpp"
#include "plt_symbol_extractor.hpp"
#include "read_only_file_pages.hpp"
#include "shared_line_info.hpp"
#include "symbols_extractor.hpp"
#include "unwrap_or_throw.hpp"

#include "elfdwarf/cancel_exception.hpp"
#include "elfdwarf/exception.hpp"

#include "image_metadata/image_bytes_hash.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/filesystem/create_new_file.hpp"
#include "core/filesystem/remove_tree.hpp"
#include "core/log_record.hpp"
#include "core/task_wait_guard.hpp"

#include <boost/filesystem/operations.hpp>
#include <xxhash.h>
#include <llvm/BinaryFormat/ELF.h>
#include <llvm/Object/ELFObjectFile.h>

#include <fstream>
#include <future>
#include <type_traits>
#include <system_error>

namespace corvane::elfdwarf::detail {

using analysis::images::image_architecture_t;
using analysis::images::instruction_family_t;

namespace {

// module is set only together with kernel. It lets an ET_REL file through in extract and is passed
// on to the section, PLT and symbol steps, whereas kernel only goes into the header.
struct kernel_case_t {
    bool kernel = false;
    bool module = false;
};

kernel_case_t kernel_case(const std::string& image_name, std::uint16_t type)
{
    kernel_case_t result;
    // A prefix test, so "vmlinux-test" counts too. compare clamps the length, so a name shorter
    // than 7 characters simply compares unequal.
    if (image_name.compare(0, 7, "vmlinux") == 0) {
        result.kernel = true;
    }
    // The size test keeps size() - 3 from wrapping around and leaves out a file named just ".ko".
    // "a.ko" has 4 characters, so it passes and is compared from index 1.
    if (image_name.size() > 3 && image_name.compare(image_name.size() - 3, 3, ".ko") == 0) {
        result.kernel = true;
        // A .ko that is already linked (ET_DYN, say) is still a kernel image but is not laid out
        // as a module.
        result.module = type == llvm::ELF::ET_REL;
    }
    return result;
}

struct image_hashes_t {
    std::uint64_t image = 0;
    /// 0 without a debug file.
    std::uint64_t debug = 0;
};

/// image_bytes_hash of the bytes, letting go of the pages it read as it passes them when they
/// are a file's: so that hashing does not keep a whole large image in memory, only what the
/// analysis reads of it.
std::uint64_t hash_letting_go(std::span<const std::byte> bytes)
{
    const read_only_file_pages_t pages(bytes);
    XXH64_state_t* state = XXH64_createState();
    if (state == nullptr) {
        throw std::bad_alloc();
    }
    // A streamed XXH64 digest does not depend on how the input is cut up, only on the bytes and
    // the seed. The seed must therefore stay the one image_bytes_hash uses, or the two branches of
    // hashes_of would disagree about the same file.
    XXH64_reset(state, analysis::images::xxh64_seed);
    // 8 MiB at a time: a 20 MiB file is hashed in parts of 8, 8 and 4 MiB, the last cut short by
    // the min below.
    constexpr std::size_t step = std::size_t {8} << 20;
    for (std::size_t done = 0; done < bytes.size(); done += step) {
        const std::span<const std::byte> part = bytes.subspan(done, std::min(step, bytes.size() - done));
        XXH64_update(state, part.data(), part.size());
        // Released only after the update has consumed the part; the other way round, the update
        // would bring the pages straight back into memory.
        pages.release(part);
    }
    const std::uint64_t hash = XXH64_digest(state);
    XXH64_freeState(state);
    return hash;
}

image_hashes_t hashes_of(const file_t& image, const file_t* debug_image, bool letting_go)
{
    const auto hash = [letting_go](std::span<const std::byte> bytes) {
        // An empty span gives 0, the value that also stands for having no debug file, and not the
        // digest of zero bytes.
        if (bytes.empty()) {
            return std::uint64_t {0};
        }
        return letting_go ? hash_letting_go(bytes) : analysis::images::image_bytes_hash(bytes);
    };
    return image_hashes_t {hash(image.data), debug_image != nullptr ? hash(debug_image->data) : 0};
}

/// work() on a spare worker, which is given back when it is done; no future when none is spare.
template <typename F>
std::future<std::invoke_result_t<F&>> on_spare_worker(spare_workers_t& spare, cancellation_predicate_t& stopped, F work)
{
    // The worker is taken before anything is submitted. Without one the returned future is not
    // valid(), which is how extract knows to do the work itself.
    if (!spare.try_take()) {
        return {};
    }
    try {
        return spare.executor().submit(stopped, [&spare, work = std::move(work)](cancellation_predicate_t&) mutable {
            // A local destructor gives the worker back both when work returns and when it throws;
            // an exception then travels to the caller through the future.
            struct give_back_t {
                spare_workers_t& spare;
                ~give_back_t() { spare.give_back(); }
            } give_back {spare};
            return work();
        });
    }
    catch (...) {
        // The guard in the task exists only once the task runs, so a throw from submit itself has
        // to return the worker here.
        spare.give_back();
        throw;
    }
}

// A null context yields a null table, so extract can ask for the second file's table without
// checking whether there is one.
const llvm::DWARFDebugFrame* frame_table(const debug_context_t* context, bool eh_frame, const std::string& log_name)
{
    if (context == nullptr) {
        return nullptr;
    }
    const llvm::DWARFDebugFrame* table = eh_frame ? unwrap_or_throw(context->dwarf->getEHFrame(), log_name)
                                                  : unwrap_or_throw(context->dwarf->getDebugFrame(), log_name);
    context->throw_if_failed();
    return table;
}

/// The frame section of the context as LLVM would parse it, when its bytes can be read directly:
/// little-endian with 8-byte addresses, and nothing that LLVM relocates first.
std::optional<frame_section_t> plain_frame_section(const debug_context_t& context, const file_t& file, bool eh_frame)
{
    const llvm::DWARFObject& object = context.dwarf->getDWARFObj();
    // No value here is not an error: the caller then reads the section through LLVM's own parser.
    if (!object.isLittleEndian() || object.getAddressSize() != 8 || file.object->isRelocatableObject()) {
        return std::nullopt;
    }
    // Looks for a relocation section that has entries and targets a frame section. Its bytes would
    // be wrong if read before those relocations are applied.
    for (const llvm::object::SectionRef& section : file.object->sections()) {
        llvm::Expected<llvm::object::section_iterator> target = section.getRelocatedSection();
        if (!target) {
            // An LLVM Expected that holds an error must have it consumed, or checked builds of
            // LLVM abort when it is destroyed. An unreadable section falls back to LLVM's parser
            // as well.
            llvm::consumeError(target.takeError());
            return std::nullopt;
        }
        // getRelocatedSection returns section_end() for a section that is not a relocation table.
        if (*target == file.object->section_end() || section.relocations().empty()) {
            continue;
        }
        llvm::Expected<llvm::StringRef> name = (*target)->getName();
        if (!name) {
            llvm::consumeError(name.takeError());
            return std::nullopt;
        }
        // A substring match, so relocations against ".eh_frame_hdr" also rule out the direct
        // reading; that costs speed, not correctness.
        if (name->contains("eh_frame") || name->contains("debug_frame")) {
            return std::nullopt;
        }
    }
    // The returned span borrows the section bytes held by the context, so it must not be used
    // after the context is gone.
    const llvm::DWARFSection& section = eh_frame ? object.getEHFrameSection() : object.getFrameSection();
    return frame_section_t {
        std::span(reinterpret_cast<const std::uint8_t*>(section.Data.data()), section.Data.size()), section.Address,
        eh_frame};
}

}

// The metadata folder is first touched after the line rows and FDEs have been read, so an image
// refused by an earlier step leaves an existing folder as it was.
void elf_dwarf_metadata_extractor_t::extract(progress_incrementer_t& reporter,
                                             const std::function<bool()>& is_cancelled,
                                             const boost::filesystem::path& metadata_dir,
                                             extracted_metadata_t& output)
{
    const std::string log_name = image_name_for_log(image_.image());
    // Being large implies that sharing_.spare is not null; each later dereference of it relies on
    // this flag.
    const bool large = sharing_.spare != nullptr && image_.data.size() >= sharing_.min_image_bytes;
    // The hashes read every byte of both files once: on a spare worker, that overlaps with the
    // steps before the header needs them.
    cancellation_predicate_t hashing_stopped;
    // The flag, the future and the guard are declared in this order so that the guard is destroyed
    // first, while the other two still exist. The task reads image_ through this, so it must not
    // outlive the call.
    std::future<image_hashes_t> hashing;
    task_wait_guard_t hashing_guard(hashing_stopped);
    if (large) {
        // When no worker is spare the future stays invalid, and the hashes are computed just
        // before the header is filled in.
        hashing = on_spare_worker(*sharing_.spare, hashing_stopped,
                                  [this] { return hashes_of(image_, debug_image_, true); });
        hashing_guard.watch(hashing);
    }
    // The debug sections' checks walk every relocation, so a large image's run beside the steps
    // before the contexts need them.
    cancellation_predicate_t checking_stopped;
    std::future<debug_section_checks_t> checking;
    task_wait_guard_t checking_guard(checking_stopped);
    if (large && read_debug_info_) {
        checking = on_spare_worker(*sharing_.spare, checking_stopped,
                                   [this] { return run_debug_section_checks(image_, debug_image_); });
        checking_guard.watch(checking);
    }
    const std::string image_name = boost::filesystem::path(log_name).filename().string();
    const auto& elf_object = llvm::cast<llvm::object::ELFObjectFileBase>(*image_.object);
    const std::uint16_t type = elf_object.getEType();
    // A core file, for example, has type 4 and ends here with "Unknown ELF header type: 4".
    if (type != llvm::ELF::ET_REL && type != llvm::ELF::ET_EXEC && type != llvm::ELF::ET_DYN) {
        throw exception_t("Unknown ELF header type: " + std::to_string(type), log_name);
    }
    const kernel_case_t kernel = kernel_case(image_name, type);
    // An ET_REL file named like vmlinux is refused too, since that name sets kernel but not
    // module.
    if (type == llvm::ELF::ET_REL && !kernel.module) {
        throw exception_t("Only kernel modules can be rel layout, all others must be EXEC/DYN", log_name);
    }
    const boost::filesystem::path quoted(log_name);

    CORVANE_LOG(debug) << "Getting valid sections for image " << quoted;
    const section_table_t sections = extract_sections(image_, kernel.module);

    CORVANE_LOG(debug) << "Getting target properties for image " << quoted;
    const image_architecture_t architecture = architecture_of(elf_object.getEMachine());
    const llvm::Triple triple = elf_object.makeTriple();
    const llvm::SubtargetFeatures features = unwrap_or_throw(elf_object.getFeatures(), log_name);
    instruction_analysis_context_t target;
    target.create(triple.str(), features.getString(), log_name);

    CORVANE_LOG(debug) << "Processing PLT for image " << quoted;
    // Uses the subtarget and instruction analysis that target.create has just set up, so it cannot
    // move above that call.
    const plt_section_and_symbols_t plt = plt_symbol_extractor_t::extract(
        target.subtarget_info->getTargetTriple(), *target.instr_analysis, image_, kernel.module);

    CORVANE_LOG(debug) << "Extracting symbols for image " << quoted;
    // Symbols come from the debug file when there is one, as a stripped image has usually lost its
    // full symbol table. The sections they are placed in are still those of the image.
    const file_t& symbol_image = debug_image_ != nullptr ? *debug_image_ : image_;
    extracted_symbols_t symbols = symbols_extractor_t::extract(is_cancelled, symbol_image, sections, plt, kernel.module);
    // One step per symbol plus the four taken in this method: after the symbols, the contexts, the
    // line rows and the FDEs. With 1000 symbols the total is 1004. A step added or removed here
    // has to change the 4 as well.
    reporter.set_total(symbols.symbols.size() + 4);
    reporter.step();

    CORVANE_LOG(debug) << "Parsing debug contexts for image " << quoted;
    // The reporter's callback also receives the DWARF warnings.
    std::optional<debug_section_checks_t> checks;
    // get() waits for the checks and rethrows what they threw. If they were not started, a null
    // pointer is passed on instead of results.
    if (checking.valid()) {
        checks = checking.get();
    }
    const debug_contexts_t contexts =
        create_debug_contexts(image_, debug_image_, read_debug_info_, reporter.callback(), checks ? &*checks : nullptr);
    reporter.step();

    CORVANE_LOG(debug) << "Extracting line info for image " << quoted;
    // A large image's units are read on every worker; any other, or one whose reading met
    // anything out of the ordinary, one unit after another.
    std::optional<std::vector<line_row_t>> shared_rows;
    if (large && contexts.debug_info != nullptr && read_debug_info_) {
        // Reads the debug file if there is one, else the image. No value in the result leads to
        // the sequential reading below.
        shared_rows = extract_line_info_shared(debug_image_ != nullptr ? *debug_image_ : image_, log_name,
                                               is_cancelled, sources_, *sharing_.spare, sharing_.stretch_bytes);
    }
    std::vector<line_row_t> rows;
    if (shared_rows) {
        rows = std::move(*shared_rows);
    }
    else {
        rows = extract_line_info(contexts.debug_info.get(), is_cancelled, sources_, read_debug_info_);
        // Only rows read one unit after another are compacted here; shared rows go to the line
        // cursor just as they were returned.
        compact_line_rows(rows, is_cancelled);
    }

    CORVANE_LOG(debug) << "Extracting inlines for image " << quoted;
    reporter.step();

    CORVANE_LOG(debug) << "Extracting FDEs for image " << quoted;
    std::optional<std::vector<fde_t>> fdes;
    if (contexts.image) {
        // second is set only when the debug information comes from a context other than the
        // image's. When both are the same context, reading it again would add each of its FDEs
        // twice.
        const debug_context_t* second = contexts.debug_info != contexts.image ? contexts.debug_info.get() : nullptr;
        fdes.emplace();
        const file_t* second_file = second != nullptr ? debug_image_ : nullptr;
        // The .debug_frame tables are read first, then .eh_frame, all appended to the one vector.
        for (const bool eh_frame : {false, true}) {
            const std::optional<frame_section_t> a = plain_frame_section(*contexts.image, image_, eh_frame);
            const std::optional<frame_section_t> b =
                second != nullptr ? plain_frame_section(*second, *second_file, eh_frame) : std::nullopt;
            // Direct reading is all or nothing per section kind: if a second file exists and its
            // section is not plain, both files go through LLVM. A false result is followed by
            // extract_fdes on the same vector, so the direct reader must then have left no entries
            // behind.
            if (a && (second == nullptr || b)
                && extract_fdes_directly(*fdes, *a, b ? &*b : nullptr, architecture, contexts.image->dwarf->getArch())) {
                contexts.image->throw_if_failed();
                continue;
            }
            extract_fdes(*fdes, frame_table(contexts.image.get(), eh_frame, log_name),
                         frame_table(second, eh_frame, log_name), log_name, architecture);
        }
        // Runs once, after both passes, so that it sees the entries of both section kinds and both
        // files together.
        compact_fdes(*fdes);
    }
    reporter.step();

    CORVANE_LOG(debug) << "Processing symbols for image " << quoted;
    instruction_family_t default_family = instruction_family_t::none;
    if (architecture == image_architecture_t::aarch64) {
        default_family = instruction_family_t::a64;
    }
    else if (architecture == image_architecture_t::aarch32) {
        default_family = target.primary_is_thumb ? instruction_family_t::t32 : instruction_family_t::a32;
    }
    // Mapping symbols mark where A32 code, T32 code and data begin, so their absence matters only
    // when both disassemblers are set. It is a warning and not an error: extraction goes on with
    // default_family.
    if (symbols.mapping_symbols.empty() && target.disassembler && target.thumb_disassembler) {
        reporter.callback().on_warning(
            "The program file " + (std::ostringstream() << boost::filesystem::path(image_name)).str()
            + " has been stripped of all qelt mapping symbols and cannot be correctly decoded. Disassembly may be "
              "missing or inaccurate.");
    }

    analysis::images::image_metadata_header_t header;
    header.architecture = architecture;
    // A large image hashed here, with no worker spare at the start, still lets go of its pages:
    // otherwise the whole file stays mapped until its analysis ends.
    const image_hashes_t hashes = hashing.valid() ? hashing.get() : hashes_of(image_, debug_image_, large);
    header.image_hash = hashes.image;
    header.debug_hash = hashes.debug;
    header.target_triple = target.subtarget_info->getTargetTriple().str();
    header.target_features = target.subtarget_info->getFeatureString().str();
    header.member_offset = image_.offset;
    header.image_size = image_.data.size();
    header.kernel = kernel.kernel;
    header.read_debug_info = read_debug_info_;

    boost::system::error_code ec;
    const bool created = boost::filesystem::create_directories(metadata_dir, ec);
    // create_directories also returns false for a folder that already exists, so false is a
    // failure only when no directory is there.
    if (!created && !boost::filesystem::is_directory(metadata_dir)) {
        throw std::system_error(std::error_code(ec.value(), std::system_category()), metadata_dir.string());
    }
    // Until it is complete the folder must not look complete, and nothing an older run or the
    // capture's maker left in it (links, FIFOs) may be written through: its files go first, and
    // functions.bin is written under another name (the caller renames it last).
    if (const std::error_code removal = filesystem::remove_files_in(metadata_dir)) {
        throw std::system_error(removal, "Failed to empty " + metadata_dir.string());
    }
    const boost::filesystem::path file_path = metadata_dir / partial_functions_file_name;
    std::ofstream stream = filesystem::create_new_file(file_path);
    // The writer takes the header when it is constructed, so every header field has to be set
    // before this. It is stored in output because the caller still needs it after this method
    // returns.
    output.writer =
        std::make_shared<analysis::images::image_metadata_writer_t>(std::move(stream), file_path, header, false);

    // Takes over the rows, so from here on they are reached only through lines.cursor.
    line_lookup_context_t lines {sources_, contexts.debug_info.get(), read_debug_info_, line_cursor_t(std::move(rows))};
    inline_context_t inlines {inline_names_, contexts.debug_info.get(), read_debug_info_};
    function_preparation_t preparation {image_, log_name, lines, inlines};
    const std::span<const fde_t> paired_fdes = fdes ? std::span<const fde_t>(*fdes) : std::span<const fde_t>();
    if (!large) {
        // The encoder gets a pointer to the cursor inside lines, not a copy. That works because
        // this path stays on one thread and encodes each function before preparing the next.
        function_encoding_t encoding {image_,  read_debug_info_, symbols.mapping_symbols,
                                      target,  lines.use_line_rows ? &lines.cursor : nullptr,
                                      default_family, *output.writer, {}, {}};
        analyse_functions(
            symbols.symbols, paired_fdes, sections, log_name,
            [&](const elf_symbol_t& symbol, std::uint64_t size, std::vector<analysis::images::symbol_names_t> aliases,
                const fde_t* fde) {
                prepared_function_t function = prepare_function(preparation, symbol, size, std::move(aliases), fde);
                encode_function(encoding, function);
            },
            reporter, is_cancelled);
    }
    else {
        // Preparation keeps numbering sources and inlined names in address order on this thread;
        // the rest of each function is encoded wherever a chunk of them is taken.
        const line_cursor_t unmoved_cursor = lines.cursor;
        // These settings serve encoders on several threads. They point to a const copy of the
        // cursor, taken before preparation could move the original, and that copy has to outlive
        // the chunked encoding below.
        const function_encoding_settings_t settings {image_,
                                                     read_debug_info_,
                                                     symbols.mapping_symbols,
                                                     lines.use_line_rows ? &unmoved_cursor : nullptr,
                                                     default_family,
                                                     triple.str(),
                                                     features.getString(),
                                                     log_name,
                                                     sharing_.chunk_code_bytes};
        // Pairing first; what it threw comes after the functions it paired before, as it does
        // when each function is prepared as soon as it is paired.
        std::vector<paired_function_t> paired;
        std::exception_ptr pairing_failure;
        try {
            analyse_functions(
                symbols.symbols, paired_fdes, sections, log_name,
                [&](const elf_symbol_t& symbol, std::uint64_t size,
                    std::vector<analysis::images::symbol_names_t> aliases, const fde_t* fde) {
                    // The FDE is kept as a pointer, so fdes must not change until the functions
                    // have been prepared.
                    paired.push_back(paired_function_t {symbol, size, std::move(aliases), fde});
                },
                reporter, is_cancelled);
        }
        catch (...) {
            pairing_failure = std::current_exception();
        }
        // The DWARF answers are read on every worker; without them each function is asked in turn.
        function_lookups_t lookups;
        // Evaluated left to right: without debug information or with inlines disabled, look_up is
        // not called and each function is prepared by prepare_function.
        const bool looked_up = contexts.debug_info != nullptr && inlines.enabled
                               && lookups.look_up(debug_image_ != nullptr ? *debug_image_ : image_, log_name, paired,
                                                  *sharing_.spare, is_cancelled, sharing_.stretch_bytes);
        // Tested apart from looked_up, because a cancelled look-up has to end the extraction and
        // not fall back to asking function by function.
        if (lookups.cancelled()) {
            throw_cancelled();
        }
        chunked_function_encoding_t chunked(settings, target, *output.writer, *sharing_.spare);
        try {
            // The index ties each function to its looked-up answers, so paired must not be
            // reordered or shortened after look_up.
            for (std::size_t i = 0; i < paired.size(); ++i) {
                paired_function_t& function = paired[i];
                chunked.add(looked_up ? lookups.prepare(preparation, i, function)
                                      : prepare_function(preparation, function.symbol, function.size,
                                                         std::move(function.aliases), function.fde));
            }
        }
        catch (...) {
            // A function before the one that failed here may have failed first.
            chunked.finish();
            // Reached only when finish returned normally. If function 12 failed while being
            // encoded and function 40 failed here, the error of 12 is the one that leaves.
            throw;
        }
        chunked.finish();
        // If pairing broke off after 99 functions, those 99 are prepared and encoded before its
        // error is thrown.
        if (pairing_failure) {
            std::rethrow_exception(pairing_failure);
        }
    }

    CORVANE_LOG(debug) << "Complete for image " << quoted;
}

}
