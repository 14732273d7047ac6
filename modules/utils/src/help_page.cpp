/*
 * Builds the command line help from a fixed table of lines and passes it to the logger as one
 * message. help_page_text joins the entries of help_lines into a single string, and
 * write_help_page sends that string through logging::logf at info level. Nothing is kept between
 * calls: the table is constexpr and each call builds its own text. Line breaks, indents and the
 * two-column layout are part of the entries, since nothing here wraps or pads a text line, so an
 * edited description has to be broken into lines by hand.
 */
#include "utils/help_page.hpp"

#include "core/log_level.hpp"
#include "core/log_sink.hpp"
#include "core/source_location.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::trelvis {
namespace {

// The separator lines between sections are written as a full line of blanks, not empty.
constexpr std::size_t separator_width = 78;

// One entry per line; an empty entry stands for a separator line.
constexpr std::array<std::string_view, 131> help_lines = {
    "",
    "Usage: trelvis [Options] ZQC Directory(ies)...",
    "Options:",
    " Output control:",
    "  --print-results                       Enable printing the results of the",
    "                                        analysis to the console.",
    "  -o|--output <path>/--no-output        Enable/disable CSV output where",
    "                                        <path> is the directory where the",
    "                                        CSV files are written. The default",
    "                                        behaviour is to write CSV files in the",
    "                                        current directory, if --no-output isn't",
    "                                        specified.",
    "  --[no-]use-inlines                    Specify --use-inlines to use the",
    "                                        inlined symbol that the analysis finds",
    "                                        instead of the symbol that it was",
    "                                        inlined into. The default is",
    "                                        --no-use-inlines.",
    "  --[no-]all-images                     Enable/disable automatic use of all",
    "                                        image files defined in the",
    "                                        images directory of the capture.",
    "                                        Specify --no-all-images to use only",
    "                                        the images that are explicitly named",
    "                                        in the session.xml file for the",
    "                                        capture.",
    "                                        The default is --all-images.",
    "  --[no-]all-jitdumps                   Enable/disable automatic use of all",
    "                                        jitdump files defined in the jitdump",
    "                                        directory for the capture.",
    "                                        Disable using --no-all-jitdumps to use",
    "                                        only the jitdumps that are explicitly",
    "                                        named in the session.xml file for the",
    "                                        capture.",
    "                                        The default is --all-jitdumps.",
    "  --bottom-up                           Generate call-paths starting from the",
    "                                        leaf-function, instead of from the",
    "                                        root function. The default is to",
    "                                        output call-paths starting from the",
    "                                        root of the stack, such as from",
    "                                        main, descending outwards to each",
    "                                        callee. When specified, the call-path",
    "                                        instead starts with each",
    "                                        leaf-function, ascending towards",
    "                                        each caller.",
    "  --no-backtrace                        Skip processing and output of samples",
    "                                        collected from perf for periodic",
    "                                        samples, EBS samples, metrics.",
    "  --no-spe                              Skip processing and output of samples",
    "                                        collected from SPE.",
    "",
    " Filtering:",
    "  --pid <pid|name-regex>                Limit output to only processes",
    "                                        matching the specified process ID or",
    "                                        process name. To exclude a process,",
    "                                        you can prefix its ID with '!'.",
    "                                        For example '--pid !123' selects",
    "                                        everything other than PID 123.",
    "                                        You can specify --pid multiple times.",
    "  --tid <tid|name-regex>                Limit output to only threads",
    "                                        matching the specified thread ID or",
    "                                        thread name. To exclude a thread,",
    "                                        you can prefix its ID with '!'.",
    "                                        For example '--tid !123' selects",
    "                                        everything other than TID 123.",
    "                                        You can specify --tid multiple times.",
    "  --between <[from]-[to]>               Limit output to only include events",
    "                                        in the specified time range, relative",
    "                                        to the start of the capture. Time",
    "                                        stamps are stated in nanoseconds. Both",
    "                                        from and to are optional. To select",
    "                                        everything in the first second",
    "                                        use '--between -1000000000'.",
    "                                        To select everything between the",
    "                                        first second and the end of the",
    "                                        capture use '--between 1000000000-'.",
    "",
    " Other options:",
    "  --list-images                         List the executable images used for",
    "                                        samples in the capture. Use to",
    "                                        identify executable images that you",
    "                                        want to copy from the target",
    "                                        for analysis.",
    "  --collect-images                      This option is only available on",
    "                                        Linux on AArch64. Copies images directly",
    "                                        from target machine to the capture.",
    "                                        You must run on the same machine",
    "                                        as the original capture was made.",
    "                                        The tool is unable to determine if an",
    "                                        executable image was modified",
    "                                        between the time the capture was made",
    "                                        and the subsequent analysis. For",
    "                                        example, by recompilation or system",
    "                                        update. When using this option, run",
    "                                        the capture and analysis on the same",
    "                                        target one after the other.",
    "  -h|--help                             Print this help page and exit.",
    "",
    " Troubleshooting options:",
    "  --metric-nesting-threshold <n>        To improve the quality of metric data,",
    "                                        the capture daemon attempts to",
    "                                        collect some additional PMU",
    "                                        counters, specifically the",
    "                                        branch-return event, and uses them",
    "                                        to filter metric samples where the",
    "                                        collected PMU counters has calls in",
    "                                        a nested function. You can use a",
    "                                        threshold to determine whether to",
    "                                        filter a sample. The default value of",
    "                                        <n> is 1. Increasing the number",
    "                                        increases the likelihood of",
    "                                        mis-attributing metric data.",
    "                                        A reduced value increases the",
    "                                        likelihood that all samples for a",
    "                                        given function are filtered, reducing",
    "                                        the utility of the metrics. You can",
    "                                        use a larger value where an",
    "                                        application has many small leaf",
    "                                        functions, and where attributing their",
    "                                        behavior to the caller is unlikely to",
    "                                        cause a problem.",
    "  --clean                               Delete any existing analysis data",
    "                                        associated with the capture before",
    "                                        re-analysis.",
    "  --serialize                           Do not run the capture",
    "                                        post-processing and executable image",
    "                                        post processing in parallel.",
    "  --all-columns                         By default the output does not",
    "                                        include columns with all zero values,",
    "                                        or the raw PMU counters used to",
    "                                        generate metrics. This option enables",
    "                                        outputting those values.",
    "  --verbose                             Enables logging of debug information",
};

}

// Appends the entries in table order, so moving a line on the page means moving its entry. The
// array has a fixed size of 131, which must change with the number of entries: one entry too many
// does not compile, while one too few compiles and leaves an empty last element, which comes out
// here as an extra separator line at the foot of the page. For instance, raising the size to 133
// without adding text would end the page with two lines of 78 blanks.
std::string help_page_text()
{
    // Starts empty and grows with each append, to roughly ten thousand characters for the whole
    // page.
    std::string text;
    // The views point at string literals, so taking one by value copies no text and its data stays
    // valid for the whole run. A view made from a literal ends at the first null character, so no
    // entry can carry one into the page, where it would cut the %s output in write_help_page
    // short.
    for (const std::string_view line : help_lines) {
        // Emptiness is the only mark of a separator: an entry of a single blank would come out one
        // blank wide. The table has four empty entries, the first one above the usage line and one
        // before each of the headings Filtering, Other options and Troubleshooting options.
        if (line.empty()) {
            // This overload takes the count first and the character second; swapped, the call
            // would still compile, but append 32 copies of the character with code 78 in ASCII.
            text.append(separator_width, ' ');
        }
        else {
            // Copied unchanged, leading blanks included. Option names start after two blanks and
            // their descriptions at offset 40, so a new option has to keep to these offsets to
            // line up. For example, the --verbose entry has 11 characters up to the end of the
            // name, then 29 blanks before its description.
            text.append(line);
        }
        // Runs for both kinds of entry, so the last line is ended too. A separator thus adds 79
        // characters, 78 blanks and the line feed. An entry must not bring a line feed of its own
        // at its end, or an empty line without blanks would follow it.
        text.push_back('\n');
    }
    return text;
}

// Passes the page as an argument to a fixed %s format and not as the format itself, so that a
// percent sign in a help line is printed as it is instead of being read as a conversion. The
// temporary string from help_page_text lives until the logf call has returned; a pointer from
// c_str() kept beyond that would dangle. Nothing here ends the program, so the exit that the
// --help entry promises is up to the caller.
void write_help_page()
{
    // Through logf so that the page is shown whatever the log threshold.
    logging::logf(logging::log_level_t::info, CORVANE_HERE, "%s", help_page_text().c_str());
}

}
