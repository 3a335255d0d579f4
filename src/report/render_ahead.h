#pragma once

#include "core/job_state.h"
#include "core/pagination.h"
#include "core/report_job.h"
#include "report/font_set.h"
#include "report/rendered_page.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class PreviewState;

// Sheet sections rendered while later workbooks of the job are still being
// read. The caller hands over, after each workbook, the sections that can be
// numbered by then (job_known_sections); they render on a thread of this
// object, all cores, while the caller reads on. run_report (given this in
// ReportOptions::ahead) takes their pages when every section rendered ahead
// is exactly its own section (same texts, choice, plan, place in the
// numbering, job settings) and renders everything itself otherwise, so the
// file is the one a run without it makes.
class RenderAhead {
public:
    // `threads` as ReportOptions::threads; rendering stops soon after
    // `cancel` (when given) is set.
    explicit RenderAhead(int threads = 0, const std::atomic<bool> *cancel = nullptr);
    // Stops what is still rendering and waits for it.
    ~RenderAhead();
    RenderAhead(const RenderAhead &) = delete;
    RenderAhead &operator=(const RenderAhead &) = delete;

    // `known` is the job's first sections, all of whose workbooks are in
    // `workbooks`; builds their queue into `state` (which then holds their
    // page models, reused by the whole job's queue) and queues the sheet
    // sections not handed over before. Call on the thread that builds the
    // whole job's queue into `state` later (the page models are its
    // objects), with registered fonts; the
    // sections' pages are numbered as the whole job numbers them only when
    // `known` is a prefix that job_known_sections allows.
    void add(const JobFile &known, const JobWorkbooks &workbooks, PreviewState &state,
             const PdfPageCounter &count_pdf);

    // For run_report: waits for what was queued, then, when every section
    // rendered ahead matches `job`'s section of the same index and
    // `plans[i]` (the plan the report prints section i by), gives their
    // results by section index and adds their glyphs to `fonts`; otherwise
    // nothing (all empty). Once only: later calls give nothing.
    std::vector<std::optional<RenderResult>>
    take(const ReportJob &job, const std::vector<std::shared_ptr<const PagePlan>> &plans,
         FontSet &fonts);

    // Sections whose pages the report took (for tests and the trace).
    int taken() const { return m_taken; }

private:
    struct Batch {
        ReportJob job; // the known sections' job; only sections from `first` render
        int first = 0;
    };
    struct Done {
        ReportSection section; // as rendered, for the check
        std::shared_ptr<const PagePlan> plan;
        RenderResult result;
    };
    void work();
    void render(Batch &batch);

    const int m_threads;
    const std::atomic<bool> *m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Batch> m_queue;
    bool m_closed = false;
    bool m_failed = false; // a batch could not render: nothing is taken
    std::atomic<bool> m_stop{false};
    std::vector<std::optional<Done>> m_done; // by section index
    ReportJob m_settings;                    // the job settings all batches share (no sections)
    int m_given = 0;                         // sections handed over so far
    int m_taken = 0;
    FontSet m_fonts;
    std::thread m_thread;
};
