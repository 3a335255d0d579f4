#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Turning a fuzzer's bytes into the workbook file a reader opens. Inputs that
// already are a file (they start with its signature) are written as they are;
// other inputs are the contents of a file that the function assembles, so
// that the fuzzer mutates the XML or the records directly instead of the
// compressed or containered bytes around them.

// A path of this process for the file of one input (in /dev/shm when there
// is one), ending in `suffix`.
QString fuzz_input_path(const QString &suffix);

// An .xlsx archive, or the parts of one separated by NUL bytes, in this
// order: xl/workbook.xml, xl/_rels/workbook.xml.rels, xl/sharedStrings.xml,
// xl/styles.xml, xl/worksheets/sheet1.xml, xl/worksheets/sheet2.xml (stored
// uncompressed beside a fixed [Content_Types].xml and _rels/.rels; missing
// and empty parts are left out). False when the file could not be written.
bool write_xlsx_input(const QString &path, const std::uint8_t *data, std::size_t size);

// A compound document (.xls), or the bytes of its workbook stream, put
// into a new compound document under `stream_name` ("Workbook" for BIFF8,
// "Book" for Excel 5.0/95). False when the file could not be written.
bool write_xls_input(const QString &path, const std::uint8_t *data, std::size_t size,
                     const char *stream_name = "Workbook");

// An .ods archive, a flat OpenDocument file (input starting with "<"), or
// the parts of an archive separated by a NUL byte: content.xml, then
// styles.xml (stored beside a fixed mimetype entry). False when the file
// could not be written.
bool write_ods_input(const QString &path, const std::uint8_t *data, std::size_t size);

// The bytes as they are: bare BIFF2-4 sheets need no container.
bool write_raw_input(const QString &path, const std::uint8_t *data, std::size_t size);

// When ROWCRAFT_FUZZ_KEEP names a path, copies the file there: the file an
// input became, to keep as a regression fixture.
void keep_input_file(const QString &path);
