#include "report/user_pdf.h"

#include "report/page_stamp.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>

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

// Reads the page's whole content (so that decoding errors show as warnings)
// and counts the graphics states it leaves open. Throws qpdf's exceptions.
static int read_page_content(QPDFObjectHandle page) {
    SaveDepthCounter counter;
    Pl_Discard discard;
    QPDFPageObjectHelper(page).filterContents(&counter, &discard);
    return counter.depth();
}

UserPdf open_user_pdf(const QString &path) {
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
    auto pdf = std::make_shared<QPDF>();
    try {
        pdf->setSuppressWarnings(true);
        pdf->processFile(QFile::encodeName(path).constData(), "");
    } catch (const QPDFExc &e) {
        result.error = e.getErrorCode() == qpdf_e_password
                           ? user_pdf_password_text(path)
                           : unreadable_text(path, e.getMessageDetail());
        return result;
    } catch (const std::exception &e) {
        result.error = unreadable_text(path, e.what());
        return result;
    }
    // Repairing a broken cross-reference table warns; that alone is fine when
    // the pages read correctly afterwards.
    pdf->getWarnings();
    try {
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
        for (size_t i = 0; i < pages.size(); ++i) {
            const QString page = u"page "_s + QString::number(i + 1);
            try {
                result.open_states.push_back(read_page_content(pages[i]));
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
    } catch (const std::exception &e) {
        result.error = damaged_text(path, QString::fromUtf8(e.what()));
        return result;
    }
    result.pdf = std::move(pdf);
    return result;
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
