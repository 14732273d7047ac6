#pragma once

// A generated capture database as `trelvis-capturetool streams` prints it, for the tests of the
// channel captures through generation: the lines by key and kind, and the database and its
// records for a channel cut at any byte.

#include "streams_command.hpp"

#include "core/cancellation_predicate.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <boost/filesystem/path.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test::db_streams {

/// One line of the streams command: "<key> <path> <time> <kind> <field>=<value>...", or a warning.
struct line_t {
    std::uint64_t key = 0;
    std::string path;
    std::int64_t time = 0;
    std::string kind;
    std::map<std::string, std::string> fields;

    const std::string& operator[](const std::string& name) const
    {
        static const std::string none = "<none>";
        const auto it = fields.find(name);
        return it == fields.end() ? none : it->second;
    }
};

inline std::string unquoted(const std::string& value)
{
    if (value.size() < 2 || value.front() != '"') {
        return value;
    }
    std::string text;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        text.push_back(value[i]);
    }
    return text;
}

inline std::vector<line_t> streams(const boost::filesystem::path& root)
{
    std::ostringstream out;
    EXPECT_EQ(tools::run_streams_command(root, std::nullopt, out), 0);
    static const boost::regex record(R"(^(\d+) (\S+) (-?\d+) (\w+)(.*)$)");
    static const boost::regex warning(R"(^warning(.*)$)");
    static const boost::regex field(R"( (\w+)=("(?:[^"\\]|\\.)*"|\S+))");
    std::vector<line_t> lines;
    std::istringstream in(out.str());
    std::string text;
    while (std::getline(in, text)) {
        boost::smatch m;
        line_t line;
        std::string rest;
        if (boost::regex_match(text, m, record)) {
            line.key = std::stoull(m[1]);
            line.path = m[2];
            line.time = std::stoll(m[3]);
            line.kind = m[4];
            rest = m[5];
        } else if (boost::regex_match(text, m, warning)) {
            line.kind = "warning";
            rest = m[1];
        } else {
            ADD_FAILURE() << "not a streams line: " << text;
            continue;
        }
        for (boost::sregex_iterator f(rest.begin(), rest.end(), field), end; f != end; ++f) {
            line.fields[(*f)[1]] = unquoted((*f)[2]);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

inline std::vector<line_t> of_kind(const std::vector<line_t>& lines, std::uint64_t key, const std::string& kind)
{
    std::vector<line_t> result;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(result),
                 [&](const line_t& l) { return l.key == key && l.kind == kind; });
    return result;
}

inline zqcformat::capture::analysis_result_t generate(const boost::filesystem::path& root)
{
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    return zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress);
}

/// A channel stream of `size` bytes cut at every byte and, three times, at seeded random places.
inline std::vector<std::vector<std::size_t>> cut_sets(std::size_t size)
{
    std::vector<std::vector<std::size_t>> sets(1);
    for (std::size_t i = 1; i < size; ++i) {
        sets[0].push_back(i);
    }
    std::mt19937 random(20261216);
    for (int run = 0; run < 3; ++run) {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < size; ++i) {
            if (random() % 37 == 0) {
                cuts.push_back(i);
            }
        }
        sets.push_back(cuts);
    }
    return sets;
}

/// The database of a capture with its channel cut somewhere: every file but state.xml, which holds
/// the time of its creation, and the records as the streams command prints them.
struct generated_t {
    std::map<std::string, std::string> files;
    std::string records;
};

/// `write` writes the capture into the folder with its channel cut at the positions.
inline generated_t generated(
    const std::function<void(const boost::filesystem::path&, const std::vector<std::size_t>&)>& write,
    const std::vector<std::size_t>& cuts)
{
    scratch_directory_t scratch;
    write(scratch.path(), cuts);
    EXPECT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    generated_t result{folder_snapshot(scratch.path() / "db"), {}};
    result.files.erase("state.xml");
    std::ostringstream out;
    tools::run_streams_command(scratch.path(), std::nullopt, out);
    result.records = out.str();
    return result;
}

/// A list of uids as the streams command prints it: "[1,2]".
inline std::vector<std::string> uid_list(const std::string& text)
{
    std::vector<std::string> uids;
    std::string uid;
    for (const char c : text) {
        if (c == ',' || c == ']') {
            if (!uid.empty()) {
                uids.push_back(uid);
            }
            uid.clear();
        } else if (c != '[') {
            uid.push_back(c);
        }
    }
    return uids;
}

inline bool contains(const std::vector<std::string>& values, const std::string& value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

}
