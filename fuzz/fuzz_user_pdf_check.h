#pragma once

#include <QString>

// What the user PDF fuzz target does with one file, apart from libFuzzer so
// that a regression test can replay what it found. Returns an empty text, or
// the promise of the code under test that the file broke.

// Counts the pages of the PDF at `path` as the queue does, opens it as the
// report does, and when it opens copies every page into a new document,
// stamps a page number on each, carries its links, bookmarks and named
// destinations, writes the document to memory and reads it back.
QString check_user_pdf_file(const QString &path);
