#include "report/render_ahead.h"

#include "core/preview_state.h"
#include "report/page_numbers.h"
#include "report/render_context.h"
#include "report/sheet_renderer.h"

#include <exception>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// How much lower than the reading the rendering ahead runs (nice steps).
constexpr int AHEAD_NICENESS = 10;

// The job settings a sheet page is drawn with.
bool same_settings(const ReportJob &a, const ReportJob &b) {
    return a.language == b.language && a.orientation == b.orientation &&
           a.page_numbering == b.page_numbering && a.numbering == b.numbering &&
           a.start_page == b.start_page && a.start_from_page == b.start_from_page &&
           a.pdfa == b.pdfa && a.report_title == b.report_title;
}

// Everything of a sheet section its pages are made from. The plans are
// made by one function from the same texts, choice and settings, so their
// kind and page count stand for the rest.
bool same_section(const ReportSection &a, const PagePlan *plan_a, const ReportSection &b,
                  const PagePlan *plan_b) {
    if (a.kind != EntryKind::Sheet || b.kind != EntryKind::Sheet || a.texts != b.texts ||
        a.file_path != b.file_path || a.sheet_name != b.sheet_name || a.title != b.title ||
        a.footer != b.footer || a.start_page != b.start_page || a.end_page != b.end_page ||
        a.columns != b.columns || a.headers != b.headers || a.rows != b.rows)
        return false;
    if (!plan_a || !plan_b)
        return plan_a == plan_b;
    return plan_a == plan_b ||
           (plan_a->measured == plan_b->measured && plan_a->step == plan_b->step &&
            plan_a->page_count() == plan_b->page_count() && plan_a->columns == plan_b->columns &&
            plan_a->rows == plan_b->rows && plan_a->body_size == plan_b->body_size &&
            plan_a->header_size == plan_b->header_size &&
            plan_a->table_width == plan_b->table_width);
}

} // namespace

RenderAhead::RenderAhead(int threads, const std::atomic<bool> *cancel)
    : m_threads(threads), m_cancel(cancel) {}

RenderAhead::~RenderAhead() {
    m_stop = true;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RenderAhead::add(const JobFile &known, const JobWorkbooks &workbooks, PreviewState &state,
                      const PdfPageCounter &count_pdf) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed || m_failed)
            return;
    }
    const JobStateResult built = job_to_preview_state(known, workbooks, state, count_pdf);
    Batch batch;
    batch.job = make_report_job(state);
    batch.first = m_given;
    if (!built.missing.isEmpty() || batch.job.sections.size() < m_given) {
        const std::lock_guard lock(m_mutex);
        m_failed = true;
        return;
    }
    if (batch.job.sections.size() == m_given)
        return;
    m_given = int(batch.job.sections.size());
    {
        const std::lock_guard lock(m_mutex);
        if (batch.first == 0) {
            m_settings = batch.job;
            m_settings.sections.clear();
        } else if (!same_settings(m_settings, batch.job)) {
            m_failed = true;
            return;
        }
        m_done.resize(size_t(m_given));
        m_queue.push_back(std::move(batch));
    }
    m_wake.notify_one();
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { work(); });
        } catch (const std::system_error &) {
            // No thread: the report renders these sections itself.
            const std::lock_guard lock(m_mutex);
            m_failed = true;
            m_queue.clear();
        }
    }
}

void RenderAhead::work() {
#ifdef __linux__
    // Reading the next workbook comes first: its one XML thread paces the
    // read, and rendering ahead is only worth the cores it leaves idle. The
    // threads this one starts inherit the lower priority.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), AHEAD_NICENESS);
#endif
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closed || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            render(batch);
        } catch (...) {
            // Out of memory or a library failure: the report renders these
            // sections itself and meets the failure there.
            const std::lock_guard lock(m_mutex);
            m_failed = true;
            m_queue.clear();
            return;
        }
    }
}

void RenderAhead::render(Batch &batch) {
    const ReportJob &job = batch.job;
    std::vector<SectionToRender> to_render;
    std::vector<std::shared_ptr<const PagePlan>> plans;
    for (int i = batch.first; i < int(job.sections.size()); ++i) {
        const ReportSection &s = job.sections[i];
        if (s.kind != EntryKind::Sheet)
            continue;
        std::shared_ptr<const PagePlan> plan =
            s.texts && !s.columns.isEmpty() ? plan_for_section(s, job) : nullptr;
        to_render.push_back({&s, i, plan});
        plans.push_back(std::move(plan));
    }
    if (to_render.empty())
        return;
    RenderContext ctx;
    ctx.job = &job;
    // Without a contents entry or "page x of y" no page text needs the
    // report's last number.
    ctx.numbering = PageNumbering::from_job(job, job.start_page);
    ctx.fonts = &m_fonts;
    ctx.cancel = &m_stop;
    // The caller's cancel is looked at after every chunk of pages.
    ctx.pages_done = [this](int) {
        if (m_cancel && m_cancel->load())
            m_stop = true;
    };
    ctx.threads = m_threads;
    std::vector<RenderResult> results = render_sheet_sections(to_render, ctx);
    const std::lock_guard lock(m_mutex);
    for (size_t k = 0; k < to_render.size(); ++k) {
        if (results[k].cancelled) {
            m_failed = true;
            return;
        }
        m_done[size_t(to_render[k].section_index)] =
            Done{*to_render[k].section, std::move(plans[k]), std::move(results[k])};
    }
}

std::vector<std::optional<RenderResult>>
RenderAhead::take(const ReportJob &job, const std::vector<std::shared_ptr<const PagePlan>> &plans,
                  FontSet &fonts) {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::vector<std::optional<RenderResult>> out(size_t(job.sections.size()));
    std::vector<std::optional<Done>> done = std::move(m_done);
    m_done.clear();
    if (m_failed || done.empty() || done.size() > size_t(job.sections.size()) ||
        !same_settings(m_settings, job))
        return out;
    for (size_t i = 0; i < done.size(); ++i) {
        const ReportSection &own = job.sections[qsizetype(i)];
        if (!done[i]) {
            // Not a sheet section when it was handed over (a user PDF).
            if (own.kind == EntryKind::Sheet)
                return out;
            continue;
        }
        const PagePlan *plan = i < plans.size() ? plans[i].get() : nullptr;
        if (!same_section(done[i]->section, done[i]->plan.get(), own, plan))
            return out;
    }
    for (size_t i = 0; i < done.size(); ++i) {
        if (!done[i])
            continue;
        out[i] = std::move(done[i]->result);
        ++m_taken;
    }
    fonts.merge(m_fonts);
    return out;
}
