/*
 * Builds small report jobs, runs them through run_report() and reads the finished PDF back as
 * plain values a test can compare. A test makes its sections, joins them with make_job(), lets
 * number_sections() fill in the page ranges and then calls run_job(). The readers need only the
 * path of the written file and share no state: some open it with QPDF, others parse what
 * pdftotext, qpdf or pdffonts print. The sections must be complete before number_sections() runs,
 * because the ranges come from their page counts.
 */
#include "test_data.h"
#include "test_assembly_support.h"

#include "report/page_stamp.h"
#include "core/pagination.h"
#include "report/pdf_page_counter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <map>

using namespace Qt::StringLiterals;

ReportSection sheet_section(int rows, const QString &title, int columns) {
    QStringList headers;
    for (int c = 0; c < columns; ++c)
        headers.append(u"Col%1"_s.arg(c));
    return make_section(headers, numbered_rows(rows, columns), title, u"Footer"_s);
}

// Starts from a one-column section and clears columns and headers, so the three rows stay while
// there is nothing to lay them out in.
ReportSection no_column_section(const QString &title) {
    ReportSection s = make_section({u"A"_s}, numbered_rows(3, 1), title);
    s.columns.clear();
    s.headers.clear();
    return s;
}

ReportSection pdf_section(const QString &path, const QString &title) {
    ReportSection s;
    s.kind = EntryKind::UserPdf;
    s.file_path = path;
    s.sheet_name = u"PDF"_s;
    s.title = title;
    return s;
}

ReportSection toc_section() {
    ReportSection s;
    s.kind = EntryKind::Toc;
    return s;
}

ReportJob make_job(const QList<ReportSection> &sections, const QString &language) {
    ReportJob job;
    job.language = language;
    job.sections = sections;
    return job;
}

// Pages a section prints by itself. The contents give 0 here because their length depends on the
// other sections, and number_sections() works it out. A sheet without texts counts 0 as well.
static int section_pages(const ReportJob &job, const ReportSection &s) {
    switch (s.kind) {
    case EntryKind::UserPdf:
        return count_pdf_pages(s.file_path);
    case EntryKind::Sheet:
        return s.texts
                   ? section_page_count(int(s.rows.size()), int(s.columns.size()), job.orientation)
                   : 0;
    case EntryKind::Toc:
        break;
    }
    return 0;
}

void number_sections(ReportJob &job) {
    // Titles are counted in a pass of their own: the contents may stand before the sections they
    // list, and their length must be known before the next start page is. Blank titles and
    // sections without pages do not count.
    int titled = 0;
    for (const ReportSection &s : job.sections)
        if (s.kind != EntryKind::Toc && !s.title.trimmed().isEmpty() && section_pages(job, s) > 0)
            ++titled;
    int current = job.start_page;
    for (ReportSection &s : job.sections) {
        const int count = s.kind == EntryKind::Toc ? toc_pages(titled) : section_pages(job, s);
        if (s.kind == EntryKind::Toc)
            s.toc_pages = count;
        s.start_page = current;
        // The end page is inclusive. From start page 1, counts of 1, 2 and 0 give 1-1, 2-3 and
        // 4-3, so a section without pages ends before it starts and the next one also starts at 4.
        s.end_page = current + count - 1;
        current += count;
    }
}

ReportOptions deterministic_options() {
    ReportOptions o;
    o.deterministic = true;
    return o;
}

RunOutput run_job(const ReportJob &job, const QString &output_path, const ReportOptions &options) {
    RunOutput out;
    QMutex mutex;
    ReportProgress progress;
    // Both callbacks hold references to locals of this function, so they must not be called after
    // it returns.
    progress.trace = [&out](const QString &line) { out.trace.append(line); };
    progress.on_progress = [&out, &mutex](int done, int total) {
        // The lock lets progress arrive from more than one thread; pairs are kept in the order in
        // which calls gain it.
        QMutexLocker lock(&mutex);
        out.progress.append({done, total});
    };
    out.result = run_report(job, output_path, progress, options);
    return out;
}

QList<std::pair<double, double>> shown_sizes(const QString &path) {
    QList<std::pair<double, double>> sizes;
    QPDF pdf;
    // Set before processFile(), which already warns while parsing. processFile() throws on a file
    // it cannot open.
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        const VisibleFrame f = visible_frame(page);
        sizes.append({f.width, f.height});
    }
    return sizes;
}

QList<PdfWord> shown_words(const QString &path) {
    // pdftotext (within the crop box) places words in shown coordinates but
    // states the page's unrotated size, so the shown height comes from the
    // file itself.
    const QList<std::pair<double, double>> sizes = shown_sizes(path);
    const QString html =
        QString::fromUtf8(run_program(u"pdftotext"_s, {u"-bbox"_s, u"-cropbox"_s, path, u"-"_s}));
    // The callback ignores the height it is offered and looks up the shown one; a page beyond the
    // list gets -1.0.
    return bbox_words(html, [&sizes](int page, double) {
        return page < sizes.size() ? sizes[page].second : -1.0;
    });
}

QString bottom_right_text(const QList<PdfWord> &words, int page, double shown_width) {
    QList<PdfWord> line;
    for (const PdfWord &w : words_at(words, page, 22))
        if (w.x0 > shown_width / 2)
            line.append(w);
    return line_text(line);
}

// Takes the largest value that still fits, over and over. The subtractive pairs are in the table,
// so 14 becomes x, then iv: "xiv". Zero gives an empty string.
static QString roman_lower(int n) {
    static const std::pair<int, const char *> table[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    QString out;
    for (const auto &[value, text] : table)
        for (; n >= value; n -= value)
            out += QLatin1String(text);
    return out;
}

PdfStructure pdf_structure(const QString &path) {
    bool ok = false;
    const QByteArray json = run_program(
        u"qpdf"_s, {u"--json"_s, u"--json-key=pages"_s, u"--json-key=outlines"_s, path}, &ok);
    PdfStructure s;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonArray pages = root.value(u"pages"_s).toArray();
    s.pages = int(pages.size());
    for (const QJsonValue &p : pages) {
        const QJsonObject label = p.toObject().value(u"label"_s).toObject();
        const QString style = label.value(u"/S"_s).toString();
        // A label without /St starts at 1. Styles other than /D and /r, and pages without a label,
        // give an empty string, so labels keeps one entry per page.
        const int start = label.value(u"/St"_s).toInt(1);
        s.labels.append(style == u"/D"_s   ? QString::number(start)
                        : style == u"/r"_s ? roman_lower(start)
                                           : QString());
    }
    for (const QJsonValue &o : root.value(u"outlines"_s).toArray()) {
        const QJsonObject item = o.toObject();
        // qpdf counts destination pages from 1. An item without a page becomes 0 - 1 = -1, the
        // same as the default of OutlineItem.
        s.outline.append(
            {item.value(u"title"_s).toString(), item.value(u"destpageposfrom1"_s).toInt(0) - 1});
    }
    return s;
}

QList<QList<int>> link_targets(const QString &path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    // Destinations name a page by its object, so this maps object ids back to page positions.
    std::map<QPDFObjGen, int> index;
    for (size_t i = 0; i < pages.size(); ++i)
        index[pages[i].getObjGen()] = int(i);
    QList<QList<int>> out;
    for (QPDFObjectHandle page : pages) {
        QList<int> targets;
        QPDFObjectHandle annots = page.getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle dest = annots.getArrayItem(i).getKey("/Dest");
            // Annotations without an explicit destination array are passed over; a destination
            // outside the page list is recorded as -1.
            if (dest.isArray() && dest.getArrayNItems() > 0) {
                const auto it = index.find(dest.getArrayItem(0).getObjGen());
                targets.append(it == index.end() ? -1 : it->second);
            }
        }
        out.append(targets);
    }
    return out;
}

QString info_entry(const QString &path, const char *key) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    QPDFObjectHandle value = pdf.getTrailer().getKey("/Info").getKey(key);
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

QStringList font_names(const QString &path) {
    const QString out = QString::fromUtf8(run_program(u"pdffonts"_s, {path}));
    QStringList names;
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    // The first two lines of pdffonts are the column heads and the dashes below them.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        QString name = lines[i].section(u' ', 0, 0);
        // A subset prefix is six letters and a plus sign, so "ABCDEF+NotoSans" becomes "NotoSans".
        if (name.size() > 7 && name[6] == u'+')
            name = name.mid(7);
        names.append(name);
    }
    return names;
}

// A file that cannot be opened reads the same as an empty one.
QByteArray read_all(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write_all(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

QStringList folder_entries(const QString &folder) {
    // Sorting by name makes the list comparable with a fixed one; subfolders are listed too.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}
