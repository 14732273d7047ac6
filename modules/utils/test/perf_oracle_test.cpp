#include "csv_reader.hpp"
#include "run_program.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/search_path.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

const std::string periodic_column = "Periodic Samples: Periodic Samples";

/// The functions of the recorded program's own source. Samples elsewhere (a handful in the C
/// library's start-up and thread creation) are left out: there the report and perf may disagree
/// on where a function without a complete symbol ends.
bool in_workload_source(const std::string& symbol)
{
    return symbol == "leaf" || symbol == "middle" || symbol == "spin" || symbol == "worker" || symbol == "main";
}

/// A stack from the outermost frame to the sampled one, with runs of unknown frames as one.
using stack_t = std::vector<std::string>;

void push_frame(stack_t& stack, const std::string& name)
{
    if (name == "[unknown]" && !stack.empty() && stack.back() == name) {
        return;
    }
    stack.push_back(name);
}

fs::path tool(const std::string& name)
{
    return boost::process::search_path(name);
}

/// Self samples per (image, symbol) as perf reports them.
std::map<std::pair<std::string, std::string>, std::int64_t> perf_report_counts(const std::string& text)
{
    std::map<std::pair<std::string, std::string>, std::int64_t> counts;
    const boost::regex line(R"(^\s*[0-9.]+%\s+([0-9]+)\s+(\S+)\s+\[[.k]\]\s+(.+?)\s*$)");
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        boost::smatch m;
        if (!l.empty() && l[0] != '#' && boost::regex_match(l, m, line)) {
            counts[{m[2], m[3]}] += std::stoll(m[1]);
        }
    }
    return counts;
}

/// Samples per (thread id, stack) from perf script's call chains (innermost first, one per line).
std::map<std::pair<std::int64_t, stack_t>, std::int64_t> perf_script_stacks(const std::string& text)
{
    std::map<std::pair<std::int64_t, stack_t>, std::int64_t> stacks;
    const boost::regex head(R"(^\s*([0-9]+)\s*$)");
    const boost::regex frame(R"(^\s+([0-9a-f]+)\s+(.+?)\s*$)");
    std::int64_t tid = -1;
    std::vector<std::string> chain;
    const auto finish = [&] {
        if (tid >= 0) {
            stack_t stack;
            for (auto f = chain.rbegin(); f != chain.rend(); ++f) {
                push_frame(stack, *f);
            }
            ++stacks[{tid, stack}];
        }
        tid = -1;
        chain.clear();
    };
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        boost::smatch m;
        if (l.empty()) {
            finish();
        }
        else if (boost::regex_match(l, m, head)) {
            finish();
            tid = std::stoll(m[1]);
        }
        else if (boost::regex_match(l, m, frame)) {
            // Generation drops the zero entries of a call chain.
            if (std::stoull(m[1], nullptr, 16) == 0) {
                continue;
            }
            std::string name = m[2];
            // perf names the image of a frame it cannot name in parentheses after the symbol.
            if (const auto paren = name.find(" ("); paren != std::string::npos) {
                name.resize(paren);
            }
            chain.push_back(name);
        }
    }
    finish();
    return stacks;
}

/// The program recorded by perf, converted to a capture and reported: its "Periodic Samples" per
/// function equal perf's own sample counts, and its call paths the stacks perf script prints.
/// On x86-64 the unwinder passes chains through as recorded, so perf is an exact oracle.
TEST(perf_oracle, periodic_samples_per_function_and_call_path_equal_what_perf_reports)
{
    for (const char* name : {"perf", "gcc"}) {
        if (tool(name).empty()) {
            GTEST_SKIP() << name << " is not installed (scripts/install-deps.sh installs it)";
        }
    }
    const scratch_directory_t scratch;
    const fs::path work = scratch.path();
    const fs::path program = work / "workload";
    const program_result_t compiled = run_program(
        tool("gcc"),
        {"-O1", "-fno-omit-frame-pointer", "-mno-omit-leaf-frame-pointer", "-static", "-pthread", "-o",
         program.string(), (fs::path(TRELVIS_FIXTURES_DIR) / "cpu-clock-recording" / "workload.c").string()},
        work);
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;

    // User-space samples only: the converted capture carries no kernel symbol table.
    const program_result_t recorded = run_program(
        tool("perf"), {"record", "-e", "cpu-clock:u", "-g", "--sample-cpu", "-o", "perf.data", program.string()}, work);
    if (recorded.exit_code != 0 || !fs::is_regular_file(work / "perf.data")) {
        GTEST_SKIP() << "this machine does not allow perf recording: " << recorded.err;
    }

    const fs::path capture = work / "capture";
    const program_result_t converted =
        run_program(TRELVIS_CAPTURETOOL, {"from-perf", "perf.data", capture.string()}, work);
    ASSERT_EQ(converted.exit_code, 0) << converted.err;
    fs::create_directories(capture / "images");
    fs::copy_file(program, capture / "images" / "workload");
    boost::filesystem::ofstream(capture / "session.xml")
        << R"(<?xml version="1.0" encoding="UTF-8"?><session version="1"><image path="workload"/></session>)";

    const program_result_t reported = run_program(TRELVIS_PROGRAM, {"capture", "-o", "out", "--no-spe"}, work);
    ASSERT_EQ(reported.exit_code, 0);
    ASSERT_EQ(reported.err.find("Exception"), std::string::npos) << reported.err;

    // Per function.
    const program_result_t perf_report = run_program(
        tool("perf"), {"report", "-i", "perf.data", "--stdio", "--no-children", "-n", "--sort", "dso,sym", "-g", "none"},
        work);
    ASSERT_EQ(perf_report.exit_code, 0) << perf_report.err;
    const auto expected_functions = perf_report_counts(perf_report.out);
    ASSERT_FALSE(expected_functions.empty()) << perf_report.out;
    const auto functions = read_csv(contents_of(work / "out" / "functions-capture-bt.csv"));
    ASSERT_FALSE(functions.empty());
    std::size_t column = functions[0].size();
    for (std::size_t i = 0; i < functions[0].size(); ++i) {
        if (functions[0][i] == periodic_column) {
            column = i;
        }
    }
    ASSERT_LT(column, functions[0].size());
    std::map<std::pair<std::string, std::string>, std::int64_t> actual_functions;
    for (std::size_t r = 1; r < functions.size(); ++r) {
        const auto& row = functions[r];
        ASSERT_GE(row.size(), 4u);
        const std::string& symbol = row[row.size() - 2];
        const std::string name = symbol.rfind("<Unknown code", 0) == 0 ? "[unknown]" : symbol;
        if (!row[column].empty() && row[column] != "0") {
            actual_functions[{row[row.size() - 3], name}] += std::stoll(row[column]);
        }
    }
    const auto outside_source = [](const auto& entry) { return !in_workload_source(entry.first.second); };
    auto named = expected_functions;
    std::erase_if(named, outside_source);
    std::erase_if(actual_functions, outside_source);
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(actual_functions, named);

    // Per call path: the self counts of the report's nodes are the samples of each stack.
    const std::string applications = contents_of(capture / "db" / "applications.xml");
    std::map<std::string, std::int64_t> tid_of_uid;
    const boost::regex thread(R"re(<thread uid="([0-9]+)" tid="(-?[0-9]+)")re");
    for (boost::sregex_iterator it(applications.begin(), applications.end(), thread), end; it != end; ++it) {
        tid_of_uid[(*it)[1]] = std::stoll((*it)[2]);
    }
    const auto call_paths = read_csv(contents_of(work / "out" / "callpaths-capture-bt.csv"));
    ASSERT_FALSE(call_paths.empty());
    const auto& header = call_paths[0];
    ASSERT_GE(header.size(), 2u);
    const std::size_t value_fields = header.size() - 2;
    std::size_t self_column = value_fields;
    for (std::size_t i = 0; i < value_fields; ++i) {
        if (header[i] == periodic_column + " (Self)") {
            self_column = i;
        }
    }
    ASSERT_LT(self_column, value_fields);
    std::map<std::pair<std::int64_t, stack_t>, std::int64_t> actual_stacks;
    std::int64_t tid = -1;
    std::vector<std::string> path;
    for (std::size_t r = 1; r < call_paths.size(); ++r) {
        const auto& row = call_paths[r];
        if (row.size() == 1 && row[0].rfind("Thread UID: ", 0) == 0) {
            const auto it = tid_of_uid.find(row[0].substr(12));
            ASSERT_NE(it, tid_of_uid.end()) << row[0];
            tid = it->second;
            path.clear();
            continue;
        }
        ASSERT_GE(row.size(), value_fields + 5);
        const std::size_t depth = row.size() - value_fields - 5;
        ASSERT_LE(depth, path.size());
        path.resize(depth);
        const std::string& symbol = row[row.size() - 2];
        path.push_back(symbol.rfind("<Unknown code", 0) == 0 ? "[unknown]" : symbol);
        if (!row[self_column].empty() && row[self_column] != "0") {
            stack_t stack;
            for (const std::string& f : path) {
                push_frame(stack, f);
            }
            actual_stacks[{tid, stack}] += std::stoll(row[self_column]);
        }
    }
    const program_result_t script =
        run_program(tool("perf"), {"script", "-i", "perf.data", "-F", "tid,ip,sym"}, work);
    ASSERT_EQ(script.exit_code, 0) << script.err;
    auto expected_stacks = perf_script_stacks(script.out);
    const auto sampled_outside_source = [](const auto& entry) {
        return entry.first.second.empty() || !in_workload_source(entry.first.second.back());
    };
    std::erase_if(expected_stacks, sampled_outside_source);
    std::erase_if(actual_stacks, sampled_outside_source);
    ASSERT_FALSE(expected_stacks.empty());
    EXPECT_EQ(actual_stacks, expected_stacks);
}

}
}
