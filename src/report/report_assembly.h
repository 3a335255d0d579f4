#pragma once

#include "base/outcome.h"

#include "core/report_job.h"
#include "report/toc_placement.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class RenderAhead;

// What a running report tells its caller, and how the caller stops it.
struct ReportProgress {
    // (pages done, pages total). Called from worker threads, so it must be
    // thread-safe and quick. `total` is the report's page count; a page
    // counts half when it is made and half when it is written, so `done`
    // reaches `total` when the file is complete. Never decreases.
    std::function<void(int done, int total)> on_progress;
    // Set it from any thread to stop the report; it is checked between
    // pages. A cancelled report writes nothing.
    std::atomic<bool> cancel{false};
    // Receives the trace lines, one call per line, in the program's order
    // (the GUI passes standard output, the command line only with --trace).
    // Called on the thread that runs run_report.
    std::function<void(const QString &line)> trace;
};

// ok(): the file was written. cancelled: stopped by ReportProgress::cancel,
// nothing written. error: the failure's own text, for the error box (English
// texts naming the file for reader and writer failures; the language's
// `pdf_queue_empty` for an empty queue).
struct ReportResult : Outcome {
    int pages_written = 0;
    // Characters that no installed face has: drawn as replacement boxes
    // (reading as U+FFFD), so the caller can say so.
    int missing_characters = 0;
    // Header and body texts of sheet pages cut with "…" because they needed
    // more lines than a cell holds.
    int shortened_cells = 0;
    // The ranges the contents step gave: the contents entry's and every later
    // section's, by section index of the job. Empty without a contents
    // entry. Set as soon as that step ran, also when a later step failed.
    std::vector<SectionRange> rewritten_ranges;
};

// Switches for tests and benchmarks.
struct ReportOptions {
    bool deterministic = false;         // static /ID and no creation date
    qint64 fail_write_after_bytes = -1; // >= 0: writing fails after so many bytes
    int threads = 0;                    // sheet rendering threads; 0: all cores
    // Sheet sections rendered while the job was still being read: taken
    // when they are the job's own (see RenderAhead), else rendered anew.
    RenderAhead *ahead = nullptr;
};

// Builds the report of `job` into one PDF at `output_path`: the sections in
// queue order (sheet pages, user PDF pages, the contents pages at the
// contents entry's place), global numbers by the job's numbering settings
// (also stamped on user PDF pages), an outline, links from the contents rows,
// page labels and the document title. The file is written atomically: on
// failure or cancel no new file appears and an existing one is untouched.
// Runs on any thread; touches no widget and never throws.
ReportResult run_report(const ReportJob &job, const QString &output_path, ReportProgress &progress);
ReportResult run_report(const ReportJob &job, const QString &output_path, ReportProgress &progress,
                        const ReportOptions &options);
// The same for a job handed over: each sheet section's texts and page plan
// are let go as soon as its pages are rendered, so a caller that keeps no
// other reference to them (the command line) does not hold every sheet's
// texts while the file is written.
ReportResult run_report(ReportJob &&job, const QString &output_path, ReportProgress &progress,
                        const ReportOptions &options = ReportOptions());
