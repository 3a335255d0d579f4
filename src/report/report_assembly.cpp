#include "report/report_assembly.h"

#include "report/document_metadata.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report/page_content.h"
#include "report/page_numbers.h"
#include "report/page_stamp.h"
#include "core/constants.h"
#include "core/pagination.h"
#include "report/pdf_navigation.h"
#include "report/pdf_update.h"
#include "report/pdfa.h"
#include "report/render_ahead.h"
#include "report/render_context.h"
#include "report/rendered_page.h"
#include "report/report_writer.h"
#include "report/sheet_renderer.h"
#include "report/structure_tree.h"
#include "report/text_shaper.h"
#include "core/text_tables.h"
#include "report/toc_renderer.h"
#include "report/user_pdf.h"
#include "report/user_pdf_links.h"

#include <QDateTime>
#include <QFileInfo>

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

// Where the user PDF number stands: RIGHT_MARGIN from the shown right edge,
// baseline BOTTOM_MARGIN above the shown bottom, 10 pt.
static constexpr double STAMP_SIZE = 10;

// One page of the working list, in report order.
struct WorkPage {
    int section_index = -1;
    // Sheet and contents pages: the rendered page (owned by the run).
    const RenderedPage *rendered = nullptr;
    // User PDF pages: which opened file, the page's 0-based position in it
    // and the section's start page when the file was loaded.
    int pdf_slot = -1;
    int pdf_index = 0;
    int pdf_start = 1;
    // Set by add_numbers_to_user_pdfs: the number's drawing in the page's
    // shown coordinates, its frame, and the report faces it uses (embedded like
    // every other text of the report).
    QByteArray stamp;
    VisibleFrame frame;
    std::vector<int> stamp_font_ids;

    bool is_user_pdf() const { return pdf_slot >= 0; }
};
using PageList = std::vector<WorkPage>;

// Pages done: half a page when it is made, half when it is written. Calls
// the caller's callback one at a time, with values that only grow.
class ProgressCounter {
public:
    ProgressCounter(ReportProgress &progress, int total) : m_progress(progress), m_total(total) {}
    void made(int pages) {
        std::lock_guard lock(m_mutex);
        m_made += pages;
        report();
    }
    void written_percent(int percent) {
        std::lock_guard lock(m_mutex);
        m_written = std::max(m_written, int(qint64(m_total) * std::clamp(percent, 0, 100) / 100));
        report();
    }

private:
    void report() {
        const int done = std::min(m_total, (std::min(m_made, m_total) + m_written) / 2);
        if (done <= m_reported || !m_progress.on_progress)
            return;
        m_reported = done;
        m_progress.on_progress(done, m_total);
    }

    ReportProgress &m_progress;
    const int m_total;
    std::mutex m_mutex;
    int m_made = 0;
    int m_written = 0;
    int m_reported = -1;
};

// The state of one run.
struct ReportRun {
    ReportRun(const ReportJob &j, const QString &path, ReportProgress &p, const ReportOptions &o)
        : job(j), output_path(path), progress(p), options(o) {}

    const ReportJob &job;
    // The same job when the run was given it to keep: each sheet section's
    // texts and plan then go as soon as its pages are made. Null otherwise.
    ReportJob *own_job = nullptr;
    QString output_path;
    ReportProgress &progress;
    const ReportOptions &options;
    ReportResult result;

    std::vector<UserPdf> pdfs;                            // by slot
    std::vector<int> pdf_slot_of;                         // by section; -1 for other kinds
    std::vector<int> expected_pages;                      // by section, before rendering
    std::vector<int> section_pages;                       // by section, as put into the list
    std::vector<std::shared_ptr<const PagePlan>> plans;   // by section, sheets only
    std::vector<RenderedPage> toc_storage;                // the contents pages
    std::vector<std::vector<RenderedPage>> sheet_storage; // by section
    FontSet fonts;
    std::unique_ptr<ProgressCounter> counter;
    PageNumbering numbering;
    int toc_section = -1;
    // Hands freed memory back to the system during the write; joined when
    // the run ends.
    std::jthread trimmer;
    // What the run is doing, for the message when memory runs out.
    QString stage = u"counting the pages"_s;

    void trace(const QString &line) const {
        if (progress.trace)
            progress.trace(line);
    }
    bool cancelled() const { return progress.cancel.load(); }
};

static QString unexplained_failure(const QString &output_path) {
    return u"The report \""_s + output_path + u"\" could not be made; nothing was written."_s;
}

static bool fail(ReportRun &run, const QString &error) {
    run.trace(u"Błąd podczas generowania PDF: "_s + error);
    // A failure must never read as success, also when a library gave no text.
    run.result.error = error.isEmpty() ? unexplained_failure(run.output_path) : error;
    return false;
}

static bool cancel(ReportRun &run) {
    run.result.cancelled = true;
    run.result.error.clear();
    return false;
}

static RenderContext render_context(ReportRun &run) {
    RenderContext ctx;
    ctx.job = &run.job;
    ctx.numbering = run.numbering;
    ctx.fonts = &run.fonts;
    ProgressCounter *counter = run.counter.get();
    ctx.pages_done = [counter](int pages) { counter->made(pages); };
    ctx.cancel = &run.progress.cancel;
    ctx.threads = run.options.threads;
    return ctx;
}

// Opens every user PDF and counts every section's pages before the walk, so
// that the report's page total (progress, "page x of y") is known up front.
// Reader failures are kept and reported when the walk reaches the section.
// Stops early when the report is cancelled.
static void count_sections(ReportRun &run) {
    const ReportJob &job = run.job;
    const int n = int(job.sections.size());
    run.pdf_slot_of.assign(size_t(n), -1);
    run.expected_pages.assign(size_t(n), 0);
    run.section_pages.assign(size_t(n), 0);
    run.sheet_storage.resize(size_t(n));
    run.plans.assign(size_t(n), nullptr);
    for (int i = 0; i < n && !run.cancelled(); ++i) {
        const ReportSection &s = job.sections[i];
        switch (s.kind) {
        case EntryKind::Toc:
            if (run.toc_section < 0)
                run.toc_section = i;
            break;
        case EntryKind::UserPdf:
            run.pdf_slot_of[size_t(i)] = int(run.pdfs.size());
            run.pdfs.push_back(open_user_pdf(s.file_path));
            run.expected_pages[size_t(i)] = int(run.pdfs.back().pages.size());
            break;
        case EntryKind::Sheet:
            // The plan counts the pages, so "page x of y" and the contents
            // agree with what is rendered.
            if (s.texts && !s.columns.isEmpty()) {
                run.plans[size_t(i)] = plan_for_section(s, job);
                run.expected_pages[size_t(i)] = section_page_count(*run.plans[size_t(i)]);
            }
            break;
        }
    }
}

static std::vector<TocRow> listed_rows(const ReportRun &run) {
    return toc_rows(run.job, [&run](int i) { return run.expected_pages[size_t(i)] > 0; });
}

// The global number of the report's last page, by the queue's ranges:
// {total} of "page x of y".
static int last_page_number(const ReportRun &run, int toc_pages) {
    int last = run.job.start_page - 1;
    for (int i = 0; i < int(run.job.sections.size()); ++i) {
        const ReportSection &s = run.job.sections[i];
        const int pages = i == run.toc_section ? toc_pages : run.expected_pages[size_t(i)];
        if (pages > 0)
            last = s.start_page + pages - 1;
    }
    return last;
}

static void append_rendered(PageList &pages, const std::vector<RenderedPage> &rendered) {
    for (const RenderedPage &p : rendered) {
        WorkPage w;
        w.section_index = p.section_index;
        w.rendered = &p;
        pages.push_back(std::move(w));
    }
}

// A rendered sheet section needs its texts and plan no more: the pages
// hold all that is written. Dropped here, they go at once when the run holds
// the only reference (the command line's job), before the write's peak.
static void release_section_inputs(ReportRun &run, int i) {
    run.plans[size_t(i)].reset();
    if (!run.own_job)
        return;
    ReportSection &s = run.own_job->sections[i];
    s.texts.reset();
    s.plan.reset();
    s.rows = {};
}

// The texts were made and freed by helper threads, in their own malloc
// arenas: the writing thread cannot reuse that room, so it is handed back to
// the system as the write begins instead of staying resident beside it. On a
// thread of its own: it takes tens of milliseconds at a million rows.
static void give_back_free_memory(ReportRun &run) {
#ifdef __GLIBC__
    try {
        run.trimmer = std::jthread([] { malloc_trim(0); });
    } catch (const std::system_error &) {
        // No thread: the memory stays with the process, which is no failure.
    }
#else
    (void)run;
#endif
}

// The walk over the sections in queue order.
static bool walk_sections(ReportRun &run, PageList &pages) {
    const ReportJob &job = run.job;
    const RenderContext ctx = render_context(run);
    // Every sheet section renders up front, all on one pool of threads; the
    // walk then takes each result in queue order.
    // Sections rendered while the job was read need no rendering now.
    std::vector<std::optional<RenderResult>> ahead(size_t(job.sections.size()));
    if (run.options.ahead)
        ahead = run.options.ahead->take(job, run.plans, run.fonts);
    std::vector<SectionToRender> to_render;
    std::vector<int> rendered_at(size_t(job.sections.size()), -1);
    for (int i = 0; i < int(job.sections.size()); ++i)
        if (job.sections[i].kind == EntryKind::Sheet && !ahead[size_t(i)]) {
            rendered_at[size_t(i)] = int(to_render.size());
            // A job handed over whose section is the only holder of its
            // texts: rows go as their pages are drawn.
            const ReportSection &s = job.sections[i];
            const bool forget = run.own_job && s.texts && s.texts.use_count() == 1;
            to_render.push_back({&s, i, run.plans[size_t(i)], forget});
        }
    std::vector<RenderResult> rendered = render_sheet_sections(to_render, ctx);
    for (int i = 0; i < int(job.sections.size()); ++i) {
        if (run.cancelled())
            return cancel(run);
        const ReportSection &s = job.sections[i];
        const QString sheet = s.kind == EntryKind::Toc       ? QString()
                              : s.kind == EntryKind::UserPdf ? u"PDF"_s
                                                             : s.sheet_name;
        run.trace(u"["_s + QString::number(i) + u"] Generowanie elementu: '"_s + s.title +
                  u"' / "_s + sheet);
        switch (s.kind) {
        case EntryKind::Toc:
            run.trace(u"TOC będzie wygenerowany później..."_s);
            break;
        case EntryKind::UserPdf: {
            run.trace(u"Wczytywanie pliku PDF: "_s + s.file_path);
            const int slot = run.pdf_slot_of[size_t(i)];
            if (slot < 0) // not opened: the count stopped for a cancel
                return cancel(run);
            const UserPdf &pdf = run.pdfs[size_t(slot)];
            if (!pdf.ok())
                return fail(run, pdf.error);
            if (job.pdfa) {
                const QString obstacle = pdfa_obstacle(pdf);
                if (!obstacle.isEmpty())
                    return fail(run, obstacle);
            }
            const int count = int(pdf.pages.size());
            for (int p = 0; p < count; ++p) {
                if (run.cancelled())
                    return cancel(run);
                WorkPage w;
                w.section_index = i;
                w.pdf_slot = slot;
                w.pdf_index = p;
                w.pdf_start = s.start_page;
                pages.push_back(std::move(w));
            }
            run.section_pages[size_t(i)] = count;
            run.counter->made(count);
            if (count > 0)
                run.trace(u"Dodano stronę PDF "_s + QString::number(count) + u" z "_s +
                          QString::number(count) + u" do globalnej kolejki"_s);
            break;
        }
        case EntryKind::Sheet: {
            RenderResult r = ahead[size_t(i)] ? std::move(*ahead[size_t(i)])
                                              : std::move(rendered[size_t(rendered_at[size_t(i)])]);
            if (ahead[size_t(i)])
                run.counter->made(int(r.pages.size()));
            run.result.shortened_cells += r.shortened_cells;
            for (const QString &line : r.trace)
                run.trace(line);
            if (r.cancelled)
                return cancel(run);
            if (!r.error.isEmpty())
                return fail(run, r.error);
            release_section_inputs(run, i);
            run.sheet_storage[size_t(i)] = std::move(r.pages);
            append_rendered(pages, run.sheet_storage[size_t(i)]);
            run.section_pages[size_t(i)] = int(run.sheet_storage[size_t(i)].size());
            break;
        }
        }
    }
    return true;
}

// Renders the contents pages and puts them at the contents entry's place;
// returns the new list through `pages`.
static bool generate_toc(ReportRun &run, PageList &pages) {
    const ReportSection &toc = run.job.sections[run.toc_section];
    RenderResult r =
        render_toc_pages(listed_rows(run), toc.start_page, run.toc_section, render_context(run));
    for (const QString &line : r.trace)
        run.trace(line);
    if (r.cancelled)
        return cancel(run);
    if (!r.error.isEmpty())
        return fail(run, r.error);
    run.toc_storage = std::move(r.pages);
    const int c = int(run.toc_storage.size());
    run.section_pages[size_t(run.toc_section)] = c;

    const TocPlacement placement = place_toc(run.job, run.toc_section, c, run.section_pages);
    run.result.rewritten_ranges = placement.ranges;
    PageList toc_pages;
    append_rendered(toc_pages, run.toc_storage);
    pages.insert(pages.begin() + std::min<size_t>(size_t(placement.insertion_point), pages.size()),
                 toc_pages.begin(), toc_pages.end());
    return true;
}

// Sheet and contents pages carry their numbers from rendering: this pass
// only announces itself and hands the list on.
static PageList add_page_numbers(ReportRun &run, const PageList &pages) {
    run.trace(u"=== START DODAWANIA NUMERACJI – WYŁĄCZENIE DLA WSZYSTKICH STRON ==="_s);
    PageList copy = pages;
    run.trace(u"=== KONIEC – NUMERACJA POMINIĘTA DLA WSZYSTKICH STRON ==="_s);
    return copy;
}

// Prepares each user PDF page's foot line in the page's shown coordinates,
// as a sheet page has it: the number (by the job's numbering settings,
// unless the section is unnumbered; its place in the numbering stays) at
// the right, the section's footer centred and kept clear of the number. The
// drawing is added when the document is built, once the fonts exist.
static bool add_numbers_to_user_pdfs(ReportRun &run, PageList &pages) {
    run.trace(u"=== NUMEROWANIE PDF (FINALNE) ==="_s);
    GlyphUsage usage;
    std::unique_ptr<TextShaper> shaper;
    std::shared_ptr<const FontFace> face;
    for (WorkPage &w : pages) {
        if (!w.is_user_pdf())
            continue;
        const ReportSection &section = run.job.sections[w.section_index];
        const int g = w.pdf_start + w.pdf_index;
        const QString text = section.numbered ? run.numbering.page_text(g) : QString();
        const QString footer = section.footer.trimmed();
        if (text.isEmpty() && footer.isEmpty())
            continue;
        const UserPdf &pdf = run.pdfs[size_t(w.pdf_slot)];
        w.frame = visible_frame(pdf.pages[size_t(w.pdf_index)]);
        const double right = w.frame.width - RIGHT_MARGIN;
        if (!face) {
            const QString name = get_font_for_language(run.job.language);
            face = find_font(name);
            if (!face)
                return fail(run,
                            u"Font "_s + name + u" is not available: its font files are missing"_s);
            shaper = std::make_unique<TextShaper>(usage, run.job.language);
        }
        PageContent content(256);
        // Footer, then number: the order readers list them in.
        ShapedText number; // a copy: the next shape reuses the shaper's result
        if (!text.isEmpty())
            number = shaper->shape(text, face, STAMP_SIZE);
        const double room = w.frame.width - LEFT_MARGIN - RIGHT_MARGIN -
                            (number.width > 0 ? 2 * (number.width + TEXT_GAP) : 0);
        if (!footer.isEmpty() && room > STAMP_SIZE)
            content.draw_text(shaper->shape_fitted(footer, face, STAMP_SIZE, room),
                              w.frame.width / 2, BOTTOM_MARGIN, TextAlign::Center);
        if (!text.isEmpty())
            content.draw_text(number, right, BOTTOM_MARGIN, TextAlign::Right);
        run.result.missing_characters += content.take_missing();
        w.stamp = content.finish_plain(&w.stamp_font_ids);
    }
    shaper.reset();
    run.fonts.merge(usage);
    run.trace(u"=== KONIEC NUMEROWANIA PDF ==="_s);
    return true;
}

// The document title: the report title, else the first section title, else
// the file's name.
static QString document_title(const ReportRun &run) {
    if (!run.job.report_title.trimmed().isEmpty())
        return run.job.report_title.trimmed();
    for (const ReportSection &s : run.job.sections)
        if (!s.title.trimmed().isEmpty())
            return s.title.trimmed();
    return QFileInfo(run.output_path).completeBaseName();
}

// Builds the output document from the working list and writes it.
static bool write_report_into(QPDF &out, ReportRun &run, const PageList &pages) {
    out.setSuppressWarnings(true);
    out.emptyPDF();
    const FontResources fonts = run.fonts.write(out);
    if (!fonts.error.isEmpty())
        return fail(run, fonts.error);

    QPDFPageDocumentHelper doc(out);
    std::vector<QPDFObjectHandle> contents(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const WorkPage &w = pages[i];
        if (run.cancelled())
            return cancel(run);
        if (w.rendered)
            doc.addPage(
                QPDFPageObjectHelper(make_page_object(out, *w.rendered, fonts, &contents[i])),
                false);
        else
            doc.addPage(
                QPDFPageObjectHelper(run.pdfs[size_t(w.pdf_slot)].pages[size_t(w.pdf_index)]),
                false);
    }
    // addPage copies user pages: take the pages as the document holds them.
    const std::vector<QPDFObjectHandle> out_pages = out.getAllPages();
    if (out_pages.size() != pages.size())
        return fail(run, u"The report's pages could not be assembled."_s);

    std::map<int, int> first_page; // section -> page index
    std::vector<int> numbers;
    numbers.reserve(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const WorkPage &w = pages[i];
        first_page.emplace(w.section_index, int(i));
        // A page's label is the number it prints; one that prints none has none.
        const int g = w.rendered ? w.rendered->global_number : w.pdf_start + w.pdf_index;
        const bool prints = w.rendered || run.job.sections[w.section_index].numbered;
        numbers.push_back(prints && !run.numbering.page_text(g).isEmpty() ? g : 0);
        if (w.stamp.isEmpty())
            continue;
        QPDFObjectHandle font_dict = QPDFObjectHandle::newDictionary();
        for (int id : w.stamp_font_ids) {
            const auto it = fonts.fonts.find(id);
            if (it == fonts.fonts.end())
                return fail(run, u"The page number font could not be embedded."_s);
            font_dict.replaceKey("/F" + std::to_string(id), it->second);
        }
        const UserPdf &pdf = run.pdfs[size_t(w.pdf_slot)];
        stamp_page(out, out_pages[i], w.frame, pdf.open_states[size_t(w.pdf_index)], w.stamp,
                   font_dict);
    }

    // Links from the contents rows to the sections' first pages.
    std::vector<TaggedPage> tagged(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        tagged[i].rendered = pages[i].rendered;
        tagged[i].object = out_pages[i];
        tagged[i].contents = contents[i];
        if (!pages[i].rendered)
            continue;
        for (const PageLink &link : pages[i].rendered->links) {
            const auto it = first_page.find(link.target_section);
            tagged[i].links.push_back(
                it == first_page.end()
                    ? QPDFObjectHandle::newNull()
                    : add_page_link(out, out_pages[i], link.x0, link.y0, link.x1, link.y1,
                                    out_pages[size_t(it->second)], link.description));
        }
    }

    // Each user PDF's own links, names and bookmarks, moved onto its copies.
    std::map<int, std::vector<OutlineEntry>> imported_outline; // by section
    std::map<std::string, PageDestination> names;
    for (size_t i = 0; i < pages.size();) {
        size_t end = i + 1;
        if (!pages[i].is_user_pdf()) {
            i = end;
            continue;
        }
        while (end < pages.size() && pages[end].section_index == pages[i].section_index)
            ++end;
        const std::vector<QPDFObjectHandle> copies(out_pages.begin() + qsizetype(i),
                                                   out_pages.begin() + qsizetype(end));
        const int s = pages[i].section_index;
        imported_outline[s] = carry_user_pdf_navigation(
            out, run.pdfs[size_t(pages[i].pdf_slot)], copies, int(i),
            "section" + std::to_string(s + 1) + "/", names);
        i = end;
    }
    write_named_destinations(out, out_pages, names);
    if (run.job.pdfa) {
        for (size_t i = 0; i < pages.size(); ++i)
            if (pages[i].is_user_pdf())
                make_page_archival(out_pages[i]);
        const QString intent_error = add_srgb_output_intent(out);
        if (!intent_error.isEmpty())
            return fail(run, intent_error);
    }

    // One bookmark per titled section that prints pages, and one for the
    // contents, in page order; a user PDF's own bookmarks below its
    // section's, or in its place when the section has no title.
    std::vector<OutlineEntry> outline;
    for (size_t i = 0; i < pages.size(); ++i) {
        const int s = pages[i].section_index;
        if (first_page[s] != int(i))
            continue;
        const QString title =
            s == run.toc_section
                ? translations(run.job.language).value(u"toc"_s, u"Table of Contents"_s)
                : run.job.sections[s].title.trimmed();
        std::vector<OutlineEntry> own = std::move(imported_outline[s]);
        if (title.isEmpty()) {
            for (OutlineEntry &e : own)
                outline.push_back(std::move(e));
            continue;
        }
        OutlineEntry e;
        e.title = title;
        e.page_index = int(i);
        e.children = std::move(own);
        outline.push_back(std::move(e));
    }
    write_outline(out, out_pages, outline);
    // Labels say what the pages print: with numbering off there are none,
    // and a viewer counts the pages itself.
    write_page_labels(out, numbers, run.job.numbering);
    DocumentMetadata meta;
    meta.title = document_title(run);
    meta.language = run.job.language;
    if (!run.options.deterministic)
        meta.created = QDateTime::currentDateTimeUtc();
    meta.pdfa = run.job.pdfa;
    write_document_metadata(out, meta);
    const StructurePlan structure = prepare_structure(out, tagged);

    // Copying the pages may have repaired objects (a stream's length, say):
    // that is fine. What fails is data that cannot be read while writing.
    out.getWarnings();
    for (UserPdf &pdf : run.pdfs)
        if (pdf.pdf)
            pdf.pdf->getWarnings();

    PdfWriteOptions wo;
    wo.deterministic = run.options.deterministic;
    wo.fail_after_bytes = run.options.fail_write_after_bytes;
    wo.pdfa = run.job.pdfa;
    wo.cancel = &run.progress.cancel;
    ProgressCounter *counter = run.counter.get();
    wo.progress = [counter](int percent) { counter->written_percent(percent); };
    wo.update = [&structure, &tagged, threads = run.options.threads](
                    PdfUpdate &update, const std::function<int(QPDFObjectHandle)> &number_of) {
        // Our pages' content streams, as the renderers made them: written
        // here rather than by qpdf, which would handle each one as a stream
        // of its own (half of its writing time).
        for (const TaggedPage &page : tagged)
            if (page.rendered)
                update.put_stream(number_of(page.contents), page.rendered->content.constData(),
                                  size_t(page.rendered->content.size()));
        write_structure(update, structure, tagged, number_of, threads);
    };
    wo.before_commit = [&run, &out]() {
        // User PDF streams are read only now: one that cannot be read fails.
        // qpdf reports it on the document being written, naming the file.
        const std::vector<QPDFExc> warnings = out.getWarnings();
        if (!warnings.empty())
            return user_pdf_damage_text(warnings.front());
        for (UserPdf &pdf : run.pdfs) {
            const QString damage = user_pdf_late_damage(pdf);
            if (!damage.isEmpty())
                return damage;
        }
        return QString();
    };
    const PdfWriteResult written = write_pdf_atomically(out, run.output_path, wo);
    if (written.cancelled)
        return cancel(run);
    if (!written.ok())
        return fail(run, written.error);
    counter->written_percent(100);
    run.result.pages_written = int(pages.size());
    for (const WorkPage &w : pages)
        if (w.rendered)
            run.result.missing_characters += w.rendered->missing_chars;
    return true;
}

// qpdf's destructor allocates: when memory ran out while the document was
// built, destroying it would throw again and end the process. A reserve
// given back first leaves it the room.
static bool write_report(ReportRun &run, const PageList &pages) {
    std::unique_ptr<char[]> reserve(new char[std::size_t(8) << 20]); // untouched: address space only
    auto out = std::make_unique<QPDF>();
    try {
        return write_report_into(*out, run, pages);
    } catch (const std::bad_alloc &) {
        reserve.reset();
        out.reset();
        throw;
    }
}

static bool generate(ReportRun &run) {
    const ReportJob &job = run.job;
    run.trace(u"=== START GENEROWANIA PDF ==="_s);
    const TextTable &texts = translations(job.language);
    if (job.sections.isEmpty()) {
        run.trace(u"Błąd: kolejka PDF jest pusta!"_s);
        run.result.error = texts.text(u"pdf_queue_empty"_s);
        return false;
    }
    run.trace(u"Liczba elementów w kolejce PDF: "_s + QString::number(job.sections.size()));

    count_sections(run);
    const int toc_pages_count = run.toc_section >= 0 ? toc_pages(int(listed_rows(run).size())) : 0;
    qint64 planned = toc_pages_count;
    for (int pages : run.expected_pages)
        planned += pages;
    // Refused before anything is rendered: every page is held until the file
    // is written (some 7 KB each), and a sparse sheet can plan hundreds of
    // thousands of nearly empty pages.
    if (planned > MAX_REPORT_PAGES) {
        const auto biggest = std::max_element(run.expected_pages.begin(), run.expected_pages.end());
        const ReportSection &s = job.sections[int(biggest - run.expected_pages.begin())];
        QString what = u"The report would have "_s + QString::number(planned) + u" pages"_s;
        if (*biggest > MAX_REPORT_PAGES && s.kind == EntryKind::Sheet)
            what = u"The sheet \""_s + s.sheet_name + u"\" of "_s + s.file_path +
                   u" would print "_s + QString::number(*biggest) + u" pages"_s;
        return fail(run, what + u"; a report may have at most "_s +
                             QString::number(MAX_REPORT_PAGES) +
                             u". Choose fewer sheets or columns; nothing was written."_s);
    }
    const int total = int(planned);
    run.counter = std::make_unique<ProgressCounter>(run.progress, total);
    run.numbering = PageNumbering::from_job(job, last_page_number(run, toc_pages_count));

    PageList pages;
    run.stage = u"laying out the pages"_s;
    if (!walk_sections(run, pages))
        return false;
    if (run.toc_section >= 0) {
        run.trace(u"Generowanie TOC..."_s);
        if (!generate_toc(run, pages))
            return false;
    }
    if (run.own_job)
        give_back_free_memory(run);
    run.stage = u"numbering the pages"_s;
    run.trace(u"Dodawanie numeracji globalnej stron..."_s);
    pages = add_page_numbers(run, pages);
    run.trace(u"Numeracja globalna zakończona."_s);
    if (!add_numbers_to_user_pdfs(run, pages))
        return false;
    if (run.cancelled())
        return cancel(run);

    if (pages.empty()) {
        // A file of no pages is no PDF that readers open: keep what is there.
        run.trace(u"Błąd: brak stron do zapisania"_s);
        return fail(run, u"Nothing to print: the report has no pages; nothing was written."_s);
    }
    run.stage = u"writing the file"_s;
    run.trace(u"Zapis końcowego PDF do: "_s + run.output_path);
    if (!write_report(run, pages))
        return false;
    run.trace(u"PDF zapisany pomyślnie."_s);
    run.trace(u"=== KONIEC GENEROWANIA PDF ==="_s);
    return true;
}

ReportResult run_report(const ReportJob &job, const QString &output_path,
                        ReportProgress &progress) {
    return run_report(job, output_path, progress, ReportOptions());
}

static ReportResult run_guarded(ReportRun &run, const QString &output_path) {
    try {
        if (!generate(run) && run.result.ok())
            run.result.error = unexplained_failure(output_path);
    } catch (const std::bad_alloc &) {
        run.result.cancelled = false;
        run.result.out_of_memory = true;
        run.result.error = u"Not enough memory to make the report \""_s + output_path +
                           u"\" (while "_s + run.stage + u"); nothing was written."_s;
    } catch (const QPDFExc &e) {
        fail(run, QString::fromStdString(e.getMessageDetail()));
    } catch (const std::exception &e) {
        fail(run, QString::fromUtf8(e.what()));
    }
    return std::move(run.result);
}

ReportResult run_report(const ReportJob &job, const QString &output_path, ReportProgress &progress,
                        const ReportOptions &options) {
    ReportRun state(job, output_path, progress, options);
    return run_guarded(state, output_path);
}

ReportResult run_report(ReportJob &&job, const QString &output_path, ReportProgress &progress,
                        const ReportOptions &options) {
    ReportJob own = std::move(job);
    ReportRun state(own, output_path, progress, options);
    state.own_job = &own;
    return run_guarded(state, output_path);
}
