/*
 * Gives report tests a way to write rendered pages to a PDF and to read back what a PDF or content
 * stream holds. Writing goes through qpdf and reports failure as text. Reading starts pdftotext as
 * a child process, parses its markup into words with bottom-up coordinates, and then picks out and
 * joins the words of one line. The remaining code inflates a page's content stream and builds
 * made-up sheet sections, so that tests need no workbook file.
 */
#include "report_test_support.h"

#include "report/font_registry.h"
#include "core/resource_paths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <qpdf/QPDFWriter.hh>

#include <zlib.h>

using namespace Qt::StringLiterals;

void register_test_fonts() {
    set_resource_base_dir(QStringLiteral(ROWCRAFT_RESOURCE_DIR));
    register_fonts();
}

QString write_test_pdf(const std::vector<RenderedPage> &pages, const FontSet &fonts,
                       const QString &path) {
    try {
        QPDF pdf;
        pdf.emptyPDF();
        const FontResources res = fonts.write(pdf);
        // Font errors come back inside the result rather than as an exception, so they are checked
        // before any page refers to the fonts.
        if (!res.error.isEmpty())
            return res.error;
        for (const RenderedPage &page : pages)
            pdf.addPage(make_page_object(pdf, page, res), false);
        const QByteArray local = path.toLocal8Bit();
        QPDFWriter w(pdf, local.constData());
        w.setStaticID(true);
        w.write();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QByteArray run_program(const QString &program, const QStringList &args, bool *ok) {
    QProcess p;
    p.start(program, args);
    const bool started = p.waitForStarted(10000);
    p.waitForFinished(120000);
    if (ok)
        *ok = started && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

QList<PdfWord> bbox_words(const QString &html,
                          const std::function<double(int page, double stated_height)> &height_of) {
    static const QRegularExpression page_re(uR"re(<page width="([\d.]+)" height="([\d.]+)">)re"_s);
    static const QRegularExpression word_re(
        uR"re(<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">(.*?)</word>)re"_s);
    QList<PdfWord> out;
    int page = -1;
    double height = -1;
    for (const QString &line : html.split(u'\n')) {
        if (auto m = page_re.match(line); m.hasMatch()) {
            // The counter starts at -1, so the first page tag makes it 0. Word lines before any
            // page tag are dropped.
            ++page;
            height = height_of(page, m.captured(2).toDouble());
            continue;
        }
        const QRegularExpressionMatch m = word_re.match(line);
        if (!m.hasMatch() || page < 0 || height < 0)
            continue;
        PdfWord w;
        w.page = page;
        w.x0 = m.captured(1).toDouble();
        // The markup measures down from the top, so yMin is the upper edge and becomes y1. At
        // height 792, yMin 762 and yMax 774 give y1 = 30 and y0 = 18.
        w.y1 = height - m.captured(2).toDouble();
        w.x1 = m.captured(3).toDouble();
        w.y0 = height - m.captured(4).toDouble();
        QString t = m.captured(5);
        t.replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s).replace(u"&quot;"_s, u"\""_s);
        // The ampersand is decoded last. Otherwise "&amp;lt;" would first become "&lt;" and then
        // wrongly "<".
        t.replace(u"&apos;"_s, u"'"_s).replace(u"&amp;"_s, u"&"_s);
        w.text = t;
        out.append(w);
    }
    return out;
}

QList<PdfWord> pdf_words(const QString &path) {
    // The "-" sends the text to standard output. If the program yields nothing, the list is simply
    // empty.
    const QString html = QString::fromUtf8(run_program(u"pdftotext"_s, {u"-bbox"_s, path, u"-"_s}));
    return bbox_words(html, [](int, double stated_height) { return stated_height; });
}

QList<PdfWord> words_at(const QList<PdfWord> &words, int page, double y) {
    QList<PdfWord> out;
    for (const PdfWord &w : words)
        if (w.page == page && w.y0 <= y && y <= w.y1)
            out.append(w);
    std::sort(out.begin(), out.end(),
              [](const PdfWord &a, const PdfWord &b) { return a.x0 < b.x0; });
    return out;
}

QString line_text(const QList<PdfWord> &words) {
    QStringList parts;
    for (const PdfWord &w : words)
        parts.append(w.text);
    return parts.join(u' ');
}

QByteArray page_stream(const RenderedPage &page) {
    // The inflated size is not known beforehand, so this starts with a guess: 100 compressed bytes
    // give a 3024-byte buffer. Each Z_BUF_ERROR doubles it and inflates again from the start,
    // while other errors return an empty array.
    QByteArray out(page.content.size() * 20 + 1024, Qt::Uninitialized);
    for (;;) {
        uLongf len = uLongf(out.size());
        const int rc = uncompress(reinterpret_cast<Bytef *>(out.data()), &len,
                                  reinterpret_cast<const Bytef *>(page.content.constData()),
                                  uLong(page.content.size()));
        if (rc == Z_OK) {
            out.resize(qsizetype(len));
            return out;
        }
        if (rc != Z_BUF_ERROR)
            return {};
        out.resize(out.size() * 2);
    }
}

QList<QStringList> numbered_rows(int count, int columns) {
    QList<QStringList> rows;
    for (int r = 0; r < count; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row.append(u"r%1c%2"_s.arg(r).arg(c));
        rows.append(row);
    }
    return rows;
}

ReportSection make_section(const QStringList &headers, const QList<QStringList> &rows,
                           const QString &title, const QString &footer, int start_page) {
    ReportSection s;
    s.kind = EntryKind::Sheet;
    s.file_path = u"book.xlsx"_s;
    s.sheet_name = u"Sheet"_s;
    s.title = title;
    s.footer = footer;
    s.start_page = start_page;
    s.texts = make_texts(headers, rows);
    // Columns and rows are lists of indices into the texts. Listing each index in order selects
    // the whole sheet unchanged.
    for (int c = 0; c < headers.size(); ++c)
        s.columns.append(c);
    s.headers = headers;
    for (int r = 0; r < rows.size(); ++r)
        s.rows.append(r);
    // The range is a single page whatever the row count.
    s.end_page = start_page;
    return s;
}
