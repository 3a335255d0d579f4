#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// What the fuzz targets do with one input, shared with the regression test
// that replays the inputs they found. Each check returns an empty text, or
// the promise of the code under test that the input broke; a crash or a
// sanitizer report is a finding too.

// Reads the workbook at `path` with small limits (so that the fuzzer spends
// its time on structure, not on size), checks what the result promises and
// makes the display texts of every sheet.
QString check_workbook_file(const QString &path);

// Input: one byte of switches (bit 0: the number is stored as a whole number,
// bit 1: the 1904 date system, bit 2: the cell is a boolean), eight bytes of a
// double, then a number-format code in UTF-8. Works the code out, formats the
// cell and the plain kinds of value under it, and checks that the overloads
// agree.
QString check_cell_format_input(const std::uint8_t *data, std::size_t size);

// Input: the bytes of a job file. A job that reads has absolute paths and
// writes back to bytes that read as the same job; a refusal names the file.
QString check_job_file_input(const std::uint8_t *data, std::size_t size);

// Input: the size of an EncryptionInfo stream (4 bytes, little-endian), the
// stream, then an EncryptedPackage stream. Decrypts them with a wrong and the
// default password under few key rounds, checks what the result promises
// and reads a decrypted package as an .xlsx archive.
QString check_decryption_input(const std::uint8_t *data, std::size_t size);

// Ends the fuzzer's run with the broken promise, when there is one.
void report_broken_promise(const QString &problem);
