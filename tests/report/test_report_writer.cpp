// Two reports written to one path at the same moment: each must write a
// file of its own, so whichever takes the path last leaves a whole PDF.

#include "report/report_writer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <barrier>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// A document of `pages` empty A4 pages.
std::shared_ptr<QPDF> document(int pages) {
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    QPDFPageDocumentHelper helper(*pdf);
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse(
            "<< /Type /Page /MediaBox [0 0 595.2756 841.8898] /Resources << >> >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf.get(), "0 0 m 10 10 l S"));
        helper.addPage(pdf->makeIndirectObject(page), false);
    }
    return pdf;
}

int page_count(const QString &path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
    return int(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

} // namespace

class TestReportWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void two_writers_on_one_path() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"report.pdf"_s);
        auto small = document(1), big = document(40);
        // Both writers finish every byte before either takes the path.
        std::barrier both_written(2);
        PdfWriteOptions options;
        options.before_commit = [&both_written] {
            both_written.arrive_and_wait();
            return QString();
        };
        PdfWriteResult first, second;
        std::thread a([&] { first = write_pdf_atomically(*small, path, options); });
        std::thread b([&] { second = write_pdf_atomically(*big, path, options); });
        a.join();
        b.join();
        QVERIFY2(first.ok(), qPrintable(first.error));
        QVERIFY2(second.ok(), qPrintable(second.error));
        const int pages = page_count(path);
        QVERIFY2(pages == 1 || pages == 40, qPrintable(QString::number(pages)));
        QVERIFY(leftover_partial_files(path).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestReportWriter)
#include "test_report_writer.moc"
