#pragma once

namespace corvane::analysis {

/// The per-capture switches taken from the command line.
struct analysis_options_t {
    /// Remove and rebuild an existing capture database.
    bool clean = false;
    /// Rebuild existing report databases.
    bool clean_report = false;
    /// Analyse every file of the capture's images folder, besides the session's selection.
    bool all_images = false;
    /// Use every file of the capture's jitdumps folder, besides the session's selection.
    bool all_jitdumps = false;
    /// Build the backtrace report.
    bool backtrace = false;
    /// Build the SPE report.
    bool spe = false;
    /// Run every task of the capture on the calling thread, one after another.
    bool serialize = false;
};

}
