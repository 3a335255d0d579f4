#include "report/user_pdf.h"

#include "report/page_stamp.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <map>
#include <new>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;

static QString quoted(const QString &path) {
    return u"\""_s + path + u"\""_s;
}

QString user_pdf_missing_text(const QString &path) {
    return u"The PDF file "_s + quoted(path) + u" does not exist."_s;
}

QString user_pdf_password_text(const QString &path) {
    return u"The PDF file "_s + quoted(path) +
           u" is protected by a password. Save it without the password and add it again."_s;
}

static QString unreadable_text(const QString &path, const std::string &reason) {
    return u"The PDF file "_s + quoted(path) + u" cannot be read: "_s +
           QString::fromStdString(reason) + u"."_s;
}

static QString damaged_text(const QString &path, const QString &reason) {
    return u"The PDF file "_s + quoted(path) + u" is damaged: "_s + reason + u"."_s;
}

static QString first_warning(QPDF &pdf) {
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (warnings.empty())
        return QString();
    const QPDFExc &w = warnings.front();
    QString text = QString::fromStdString(w.getMessageDetail());
    if (!w.getObject().empty())
        text = QString::fromStdString(w.getObject()) + u": "_s + text;
    return text;
}

namespace {

// Thrown when a page's decoded content passes its budget.
struct ContentTooLarge {
    qint64 limit;
};

// Counts decoded bytes and stops the decoding as soon as they pass the
// budget: a small file whose content inflates to gigabytes (a flate bomb)
// costs no more than the budget.
class BudgetPipeline : public Pipeline {
public:
    BudgetPipeline(qint64 page_budget, qint64 &file_left)
        : Pipeline("content budget", nullptr), m_page_left(page_budget), m_file_left(file_left),
          m_page_budget(page_budget) {}
    void write(unsigned char const *, size_t len) override {
        m_page_left -= qint64(len);
        m_file_left -= qint64(len);
        if (m_page_left < 0)
            throw ContentTooLarge{m_page_budget};
        if (m_file_left < 0)
            throw ContentTooLarge{USER_PDF_FILE_CONTENT_BUDGET};
    }
    void finish() override {}

private:
    qint64 m_page_left;
    qint64 &m_file_left;
    qint64 m_page_budget;
};

} // namespace

// Reads the page's whole content (so that decoding errors show as warnings)
// and counts the graphics states it leaves open. The content is first
// measured on its way through the decoder, stream by stream, since both
// qpdf's joined content and the tokenizer hold it all at once (a 2 MB file
// whose page unpacks to 2 GiB took 4 GB before it was refused). Throws
// qpdf's exceptions and ContentTooLarge.
static int read_page_content(QPDFObjectHandle page, qint64 &file_budget_left) {
    BudgetPipeline budget(USER_PDF_PAGE_CONTENT_BUDGET, file_budget_left);
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isStream()) {
        streams.push_back(contents);
    } else if (contents.isArray()) {
        for (int i = 0; i < contents.getArrayNItems(); ++i)
            if (QPDFObjectHandle item = contents.getArrayItem(i); item.isStream())
                streams.push_back(item);
    }
    // A stream that does not decode warns here and fails below.
    for (QPDFObjectHandle &stream : streams)
        stream.pipeStreamData(&budget, 0, qpdf_dl_specialized);
    SaveDepthCounter counter;
    Pl_Discard discard;
    QPDFPageObjectHelper(page).filterContents(&counter, &discard);
    return counter.depth();
}

std::string user_pdf_size_problem(QPDF &pdf) {
    const std::map<QPDFObjGen, QPDFXRefEntry> &xref = pdf.getXRefTable();
    if (xref.size() > size_t(USER_PDF_OBJECT_LIMIT))
        return "it is made of " + std::to_string(xref.size()) + " objects; at most " +
               std::to_string(USER_PDF_OBJECT_LIMIT) + " can be added";
    std::set<int> object_streams;
    for (const auto &[id, entry] : xref)
        if (entry.getType() == 2)
            object_streams.insert(entry.getObjStreamNumber());
    if (object_streams.size() > size_t(USER_PDF_OBJECT_STREAM_LIMIT))
        return "it has " + std::to_string(object_streams.size()) + " object streams; at most " +
               std::to_string(USER_PDF_OBJECT_STREAM_LIMIT) + " can be read";
    return {};
}

static UserPdf open_user_pdf_or_throw(const QString &path) {
    UserPdf result;
    result.path = path;
    const QFileInfo info(path);
    if (!info.exists()) {
        result.error = user_pdf_missing_text(path);
        return result;
    }
    if (info.isDir()) {
        result.error = unreadable_text(path, "it is a folder");
        return result;
    }
    // A pipe, a device or a /proc entry could block the read or never end.
    if (!info.isFile()) {
        result.error = unreadable_text(path, "it is not a regular file");
        return result;
    }
    auto pdf = std::make_shared<QPDF>();
    try {
        pdf->setSuppressWarnings(true);
        pdf->processFile(QFile::encodeName(path).constData(), "");
    } catch (const QPDFExc &e) {
        result.error = e.getErrorCode() == qpdf_e_password
                           ? user_pdf_password_text(path)
                           : unreadable_text(path, e.getMessageDetail());
        return result;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        result.error = unreadable_text(path, e.what());
        return result;
    }
    // Repairing a broken cross-reference table warns; that alone is fine when
    // the pages read correctly afterwards.
    pdf->getWarnings();
    try {
        const std::string too_big = user_pdf_size_problem(*pdf);
        if (!too_big.empty()) {
            result.error = unreadable_text(path, too_big);
            return result;
        }
        pdf->pushInheritedAttributesToPage();
        std::vector<QPDFObjectHandle> pages = pdf->getAllPages();
        for (size_t i = 0; i < pages.size(); ++i) {
            if (!pages[i].isDictionary()) {
                result.error =
                    damaged_text(path, u"page "_s + QString::number(i + 1) + u" is missing"_s);
                return result;
            }
        }
        // The page tree may have been repaired (a page listed twice is
        // copied, a wrong /Type set right): fine, as every page is there.
        pdf->getWarnings();
        if (pages.size() > size_t(USER_PDF_PAGE_LIMIT)) {
            result.error = unreadable_text(
                path, "it has " + std::to_string(pages.size()) + " pages; at most " +
                          std::to_string(USER_PDF_PAGE_LIMIT) + " can be added");
            return result;
        }
        qint64 file_budget_left = USER_PDF_FILE_CONTENT_BUDGET;
        for (size_t i = 0; i < pages.size(); ++i) {
            const QString page = u"page "_s + QString::number(i + 1);
            try {
                result.open_states.push_back(read_page_content(pages[i], file_budget_left));
            } catch (const ContentTooLarge &e) {
                result.error = unreadable_text(
                    path, page.toStdString() + ": its content unpacks to more than " +
                              std::to_string(e.limit >> 20) + " MiB");
                return result;
            } catch (const std::bad_alloc &) {
                throw;
            } catch (const std::exception &e) {
                result.error = damaged_text(path, page + u": "_s + QString::fromUtf8(e.what()));
                return result;
            }
            if (pdf->anyWarnings()) {
                result.error = damaged_text(path, page + u": "_s + first_warning(*pdf));
                return result;
            }
        }
        result.pages = std::move(pages);
    } catch (const QPDFExc &e) {
        result.error = damaged_text(path, QString::fromStdString(e.getMessageDetail()));
        return result;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        result.error = damaged_text(path, QString::fromUtf8(e.what()));
        return result;
    }
    result.pdf = std::move(pdf);
    return result;
}

UserPdf open_user_pdf(const QString &path) {
    try {
        return open_user_pdf_or_throw(path);
    } catch (const std::bad_alloc &) {
        // What was read is freed on the way out, so the text can be made.
        UserPdf result;
        result.path = path;
        result.error = unreadable_text(path, "there is not enough memory to read it");
        result.out_of_memory = true;
        return result;
    }
}

QString user_pdf_damage_text(const QPDFExc &warning) {
    const QString detail = QString::fromStdString(warning.getMessageDetail());
    if (warning.getFilename().empty())
        return u"The report could not be written: "_s + detail + u"."_s;
    return damaged_text(QFile::decodeName(warning.getFilename().c_str()), detail);
}

QString user_pdf_late_damage(UserPdf &pdf) {
    if (!pdf.pdf || !pdf.pdf->anyWarnings())
        return QString();
    return damaged_text(pdf.path, first_warning(*pdf.pdf));
}
