#pragma once

#include "base/outcome.h"

#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>
#include <vector>

// A user PDF opened for copying its pages into a report. Keep it alive until
// the report is written: qpdf copies page streams lazily from this file.
// An opened user PDF; on failure the error is an English text naming the file.
struct UserPdf : Outcome {
    QString path;
    std::shared_ptr<QPDF> pdf;
    // Page dictionaries in file order, each carrying its own media box, crop
    // box, rotation and resources (inherited values are pushed down).
    std::vector<QPDFObjectHandle> pages;
    // Per page: graphics states its content leaves open (see page_stamp.h).
    std::vector<int> open_states;
};

// What one user PDF may cost: the decoded content of one page and of all its
// pages together (content is decoded to check it and to find the graphics
// states it leaves open, which qpdf's tokenizer does at some 9 MiB a second
// and with up to nine times the page's size in memory, so the budgets keep a
// file under 20 s on one core and a page under 600 MB; a page of text or
// tables is a few kilobytes), its page count and its object count. Copying costs
// memory by object and by page (about 2.5 KB an object, 17 KB a stamped
// page): the counts keep one file well under a gigabyte, while an exported
// 4,000-page table has some 20,000 objects.
inline constexpr qint64 USER_PDF_PAGE_CONTENT_BUDGET = qint64(64) << 20;
inline constexpr qint64 USER_PDF_FILE_CONTENT_BUDGET = qint64(128) << 20;
inline constexpr int USER_PDF_PAGE_LIMIT = 50000;
inline constexpr int USER_PDF_OBJECT_LIMIT = 250000;
// Writers pack a hundred or more objects into one object stream; a file of
// many small ones (a flood) makes every object read decode a stream.
inline constexpr int USER_PDF_OBJECT_STREAM_LIMIT = 10000;

// Why the opened `pdf` is too big to add (its objects or object streams pass
// the limits above, counted in the cross-reference table before any object
// is read), or empty. Throws nothing for a file qpdf opened.
std::string user_pdf_size_problem(QPDF &pdf);

// Opens `path` (an empty user password is tried, so files that open without
// asking are accepted). Only regular files are read. Fails with a clear text
// when the file is missing, is not a regular file, passes a budget above, is
// unreadable, needs a password or yields a damaged page (a missing page
// object, a content stream that cannot be decoded). Every page's content is
// read once here, so the damage shows before anything is written. qpdf's
// warnings are collected, never printed; warnings from repairs (of the
// cross-reference table, of the page tree) are accepted when every page is
// then a page and its content decodes.
UserPdf open_user_pdf(const QString &path);

// After the pages were copied and written: the damage text when reading the
// file reported a problem meanwhile (for example a stream that could not be
// read), empty otherwise. Clears the collected warnings.
QString user_pdf_late_damage(UserPdf &pdf);

// The damage text for a warning that qpdf gave while copying a user PDF's
// data into another document (the warning names the file).
QString user_pdf_damage_text(const QPDFExc &warning);

// The texts of the reader's failures, shared with the tests.
QString user_pdf_missing_text(const QString &path);
QString user_pdf_password_text(const QString &path);
