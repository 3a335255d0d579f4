/*
 * Holds the checks that the fuzz targets run on raw input: reading a workbook file, formatting a
 * cell, parsing a job file and decrypting a package. Each check does the same work in more than
 * one way, or tests the result against rules it must keep, and returns an empty string when all
 * holds or else a text saying what broke. A target hands that text to report_broken_promise, which
 * aborts on anything but an empty one. Refusing an input is a valid outcome as long as the refusal
 * has the expected form. The checks share no state, so they can be called in any order.
 */
#include "fuzz_entries.h"

#include "core/cell_format.h"
#include "core/cell_value.h"
#include "workbook/date_format.h"
#include "workbook/office_crypto.h"
#include "workbook/xlsx_reader.h"
#include "core/job_file.h"
#include "workbook/read_options.h"
#include "core/sheet_loader.h"
#include "core/shown_format.h"
#include "workbook/workbook.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

// The space is added even without a detail, so the result is never empty and cannot be mistaken
// for success.
static QString broken(const char *what, const QString &detail = QString()) {
    return QString::fromUtf8(what) + u' ' + detail;
}

// Every cell of every sheet, its merged ranges and the warnings, for
// comparing two reads of one file.
static QStringList describe_read(const WorkbookResult &result) {
    // Warnings and the error go in first, so that two failed reads are compared as well and not
    // just two successful ones.
    QStringList lines = result.warnings;
    lines << result.error;
    if (!result.workbook)
        return lines;
    for (const Sheet &sheet : result.workbook->sheets) {
        lines << sheet.name() + u' ' + QString::number(sheet.row_count()) + u'x' +
                     QString::number(sheet.column_count());
        // Only cells with a value get a line, and each line carries its row and column, so a value
        // that moved shows as a difference. Seventeen significant digits tell any two different
        // doubles apart, and as text a NaN equals a NaN, which a comparison of the numbers would
        // deny.
        for (int r = 0; r < sheet.row_count(); ++r)
            for (int c = 0; c < sheet.column_count(); ++c)
                if (const auto cell = sheet.cell(r, c))
                    lines << QString::number(r) + u',' + QString::number(c) + u' ' +
                                 QString::number(int(cell->type)) + u' ' +
                                 QString::number(cell->whole) + u' ' +
                                 QString::number(cell->number, 'g', 17) + u' ' +
                                 cell->text.toString() + u" | "_s + cell->format;
        for (const CellRange &m : sheet.merged_ranges())
            lines << u"merged %1,%2:%3,%4"_s.arg(m.first_row)
                         .arg(m.first_column)
                         .arg(m.last_row)
                         .arg(m.last_column);
    }
    return lines;
}

// Reads the file three times, with default threads, serially and in small pieces, and requires the
// same description from each. Only then is the first result tested against the rules for errors,
// sheet sizes and used ranges.
QString check_workbook_file(const QString &path) {
    ReadOptions options;
    // Set before serial and pieces are copied from options, so all three reads work under the same
    // limits and a file that hits one is judged alike in each.
    options.limits.max_part_bytes = qint64(8) << 20;
    options.limits.max_total_bytes = qint64(32) << 20;
    options.limits.max_cells = 200'000;
    options.limits.max_sheet_area = 1'000'000;
    options.limits.max_text_bytes = qint64(8) << 20;
    const WorkbookResult result = read_workbook(path, options);
    // One thread, every part in one go: the reference for the reads that
    // share the work among threads (sheets at once, big parts in pieces).
    ReadOptions serial = options;
    serial.threads = 1;
    ReadOptions pieces = options;
    pieces.threads = 3;
    // A threshold of 0 with pieces of 64 bytes lets even small inputs be split, so that cuts fall
    // in the middle of the data.
    pieces.pieces_from = 0;
    pieces.piece_bytes = 64;
    const QStringList expected = describe_read(read_workbook(path, serial));
    // Compared before looking at whether the read succeeded, so a file refused by one way of
    // reading and accepted by another is caught here.
    if (describe_read(result) != expected)
        return broken("reading sheets at once differs from reading them one after another");
    if (describe_read(read_workbook(path, pieces)) != expected)
        return broken("reading sheets in pieces differs from reading them in one go");
    if (!result.workbook) {
        if (!result.error.startsWith(u"Cannot read "_s + path + u": "_s))
            return broken("a failure text does not name the file:", result.error);
        return {};
    }
    const Workbook &book = *result.workbook;
    if (book.sheets.isEmpty())
        return broken("a workbook without sheets was read as a success");
    for (const Sheet &sheet : book.sheets) {
        // Held in 64 bits because the product may not fit an int: 100,000 rows by 100,000 columns
        // is 10,000,000,000.
        const qint64 rows = sheet.row_count();
        const qint64 columns = sheet.column_count();
        if (rows < 0 || columns < 0 || rows * columns > options.limits.max_sheet_area)
            return broken("a sheet's size is out of bounds:", sheet.name());
        // An empty sheet has to be 0 x 0; a size such as 5 x 0 is a broken result.
        if ((rows == 0) != (columns == 0))
            return broken("a sheet has rows without columns or columns without rows:",
                          sheet.name());
        // The used range ends at the last row and the last column that hold a value.
        if (rows > 0) {
            bool last_row_used = false;
            for (int c = 0; c < columns && !last_row_used; ++c)
                last_row_used = sheet.cell(int(rows - 1), c).has_value();
            if (!last_row_used)
                return broken("the last row of the used range is empty:", sheet.name());
            bool last_column_used = false;
            for (int r = 0; r < rows && !last_column_used; ++r)
                last_column_used = sheet.cell(r, int(columns - 1)).has_value();
            if (!last_column_used)
                return broken("the last column of the used range is empty:", sheet.name());
        }
        // The last argument asks for one thread. Only a null result counts as broken; the texts
        // themselves are not examined.
        if (!make_sheet_texts(sheet, book.date1904, 1))
            return broken("no texts for a sheet:", sheet.name());
    }
    return {};
}

namespace {
// The display text of `value` by every entry point, which must agree.
QString format_every_way(const CellValue &value, const QString &code, const CellFormat &format) {
    // This result is the reference for the others: the overload that takes the code as a string
    // and the one that appends must both match it.
    const QString by_format = format_excel_cell(value, format);
    if (format_excel_cell(value, code) != by_format)
        return broken("format_excel_cell differs between a code and its CellFormat:", code);
    // Starts with a character already in place, so that an append which overwrites its target is
    // noticed: for "1.5" the result must be "x1.5".
    QString appended = u"x"_s;
    append_excel_cell(appended, value, format);
    if (appended != u"x"_s + by_format)
        return broken("append_excel_cell differs from format_excel_cell:", code);
    if (value.kind == CellValue::Kind::Absent && !by_format.isEmpty())
        return broken("an absent value shows text:", code);
    if (value.kind == CellValue::Kind::Float && std::isnan(value.number) && !by_format.isEmpty())
        return broken("not-a-number shows text:", code);
    // Plain text takes no format, so it is checked for agreement with its appending form alone.
    // safe_value and header_text after it are called only to see that they return; their results
    // are dropped.
    const QString plain = plain_text(value);
    QString plain_appended;
    append_plain_text(plain_appended, value);
    if (plain_appended != plain)
        return broken("append_plain_text differs from plain_text:", plain);
    (void)safe_value(value);
    (void)header_text(value);
    return {};
}
} // namespace

// The as-shown mode: any code parses, and shows each kind of cell without a
// crash and within a length the code's own size bounds (a fraction's or
// exponent's digits, a month name per code letter, 310 digits of a double).
static QString check_shown_format(Cell cell, const QString &code, double number, bool date1904) {
    // The cell comes by value because it is reworked below into one kind after another, each
    // stored in the list as a copy.
    const ShownFormat shown(code);
    // There may be 0 to 4 number sections. The text section is an index up to 3, and a negative
    // one means that the code has none.
    if (shown.number_sections() < 0 || shown.number_sections() > 4 || shown.text_section() > 3)
        return broken("sections out of range:", code);
    // A code of 10 characters may show at most 16 * 10 + 800 = 960 characters.
    const qsizetype limit = 16 * code.size() + 800;
    QList<Cell> cells;
    cells.append(cell);
    cell.type = CellType::Number;
    // Covers both signs, zero, a scaled-down value and the whole part: 43200 also gives 0.5
    // through the division. NaN and infinity go through the same list.
    for (double v : {number, -number, 0.0, number / 86400.0, std::trunc(number)}) {
        cell.number = v;
        cells.append(cell);
    }
    cell.type = CellType::Text;
    cell.text = u"text"_s;
    cells.append(cell);
    cell.type = CellType::Error;
    cell.text = u"#N/A"_s;
    cells.append(cell);
    for (const Cell &c : std::as_const(cells)) {
        QString out;
        // Goes through the code parsed once above, while shown_cell_text is given only the cell
        // and takes the code from its format, so the two paths must agree.
        append_shown_cell(out, c, shown, date1904);
        if (out.size() > limit)
            return broken("an as-shown text longer than its code allows:", code);
        if (out != shown_cell_text(c, date1904))
            return broken("the parsed and the one-off as-shown texts differ:", code);
    }
    // Without a text section a text shows unchanged.
    QString text;
    append_shown_text(text, u"plain"_s, shown);
    if (shown.text_section() < 0 && text != u"plain"_s)
        return broken("a text changed under a code without a text section:", code);
    return {};
}

// Byte 0 holds the switches, bytes 1 to 8 a double in the machine's own layout, and the rest the
// format code as UTF-8. Exactly 9 bytes give an empty code, which is checked like any other.
QString check_cell_format_input(const std::uint8_t *data, std::size_t size) {
    if (size < 9)
        return {};
    // Bit 1 sets the cell's whole flag, bit 2 the 1904 date system and bit 4 a Boolean cell. A
    // value of 6 is thus a Boolean under 1904 dates; higher bits are ignored.
    const std::uint8_t switches = data[0];
    double number;
    // Copied because data + 1 need not be aligned for a double. Every bit pattern is let through,
    // so NaN and the infinities reach the checks below.
    std::memcpy(&number, data + 1, sizeof number);
    const QString code =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 9), qsizetype(size - 9));

    const CellFormat format(code);
    if (format.decimals() < 0 || format.exponent_digits() < 0)
        return broken("negative decimals or exponent digits:", code);
    // Three readers of the code, date_format_info, is_date_format and CellFormat, must agree on
    // whether it shows a date or time.
    const DateFormatInfo info = date_format_info(code);
    if (is_date_format(code) != info.is_date_or_time())
        return broken("is_date_format disagrees with date_format_info:", code);
    if (format.is_date() != info.is_date_or_time())
        return broken("CellFormat::is_date disagrees with date_format_info:", code);
    if (info.second_decimals < 0 || info.second_decimals > 3)
        return broken("second decimals out of range:", code);

    // The value as a workbook cell brings it: a date kind under a date code.
    Cell cell;
    cell.type = (switches & 4) ? CellType::Boolean : CellType::Number;
    cell.whole = (switches & 1) != 0;
    // A Boolean cell holds just 0 or 1. NaN compares unequal to 0 and so becomes 1.
    cell.number = (switches & 4) ? (number != 0 ? 1.0 : 0.0) : number;
    cell.format = code;
    const bool date1904 = (switches & 2) != 0;
    const CellValue from_cell = cell_value(cell, date1904);
    // The overload given the parsed date information must choose the same kind as the one that
    // works from the cell's code alone.
    if (cell_value(cell, date1904, info).kind != from_cell.kind)
        return broken("cell_value overloads disagree:", code);

    // The format meets every one of these kinds, not only the one the cell would bring. The code
    // doubles as the text value, which feeds arbitrary characters through the text path.
    QList<CellValue> values = {from_cell,
                               CellValue::absent(),
                               CellValue::floating(number),
                               CellValue::boolean(number != 0),
                               CellValue::from_text(code),
                               CellValue::error(u"#N/A"_s)};
    // The test for finite is needed because trunc leaves an infinity unchanged, so it would pass
    // as a whole number.
    if (std::isfinite(number) && std::trunc(number) == number)
        values.append(CellValue::whole(number));
    for (const CellValue &value : values) {
        const QString problem = format_every_way(value, code, format);
        if (!problem.isEmpty())
            return problem;
    }
    return check_shown_format(cell, code, number, date1904);
}

// Parses the bytes, writes the job out and parses that again; the two jobs must be equal. The
// input itself need not be a valid job.
QString check_job_file_input(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString base = u"/fuzz/jobs"_s;
    const QString name = u"job.json"_s;
    const JobFileResult read = parse_job_file(bytes, base, name);
    if (!read.job) {
        if (!read.error.startsWith(name))
            return broken("a refusal does not name the file:", read.error);
        return {};
    }
    for (const JobSection &section : read.job->sections) {
        // Not QDir::isAbsolutePath, which counts Qt's ":" resource paths too.
        if (section.kind != JobSectionKind::Toc && !section.path.startsWith(u'/'))
            return broken("a section's path was not made absolute:", section.path);
    }
    // Written and read back against the same base folder as the first parse, so that a path stored
    // relative to it leads to the same place again.
    const QByteArray written = job_file_json(*read.job, base);
    const JobFileResult again = parse_job_file(written, base, name);
    if (!again.job)
        return broken("a written job does not read back:", again.error);
    // "meta" by its text, read once more: Qt keeps a key's leading U+FEFF
    // inside the object (where it sorts and compares) but drops it from the
    // key's text, so two objects that write the same text can differ.
    JobFile first = *read.job;
    JobFile second = *again.job;
    const auto meta_text = [](const QJsonObject &meta) {
        const QByteArray once = QJsonDocument(meta).toJson(QJsonDocument::Compact);
        return QJsonDocument::fromJson(once).toJson(QJsonDocument::Compact);
    };
    if (meta_text(first.meta) != meta_text(second.meta))
        return broken("a written job reads back with other meta:", QString::fromUtf8(written));
    // Already compared by text above, meta is emptied in both copies so that == judges only the
    // remaining fields.
    first.meta = second.meta = QJsonObject();
    if (!(first == second))
        return broken("a written job reads back different:", QString::fromUtf8(written));
    return {};
}

// The first four bytes give the length of the encryption info, lowest byte first; the info
// follows, and what is left is the encrypted package, possibly empty.
QString check_decryption_input(const std::uint8_t *data, std::size_t size) {
    if (size < 4)
        return {};
    // Each byte is widened before its shift, since a byte promoted to int could run into the sign
    // bit at 24. Bytes 16, 1, 0, 0 give 16 + 256 = 272.
    const std::size_t info_size = std::size_t(data[0]) | std::size_t(data[1]) << 8 |
                                  std::size_t(data[2]) << 16 | std::size_t(data[3]) << 24;
    // Compared with size - 4, which cannot wrap after the test above, whereas adding 4 to a huge
    // length might.
    if (info_size > size - 4)
        return {};
    const QByteArray info(reinterpret_cast<const char *>(data) + 4, qsizetype(info_size));
    const QByteArray package(reinterpret_cast<const char *>(data) + 4 + info_size,
                             qsizetype(size - 4 - info_size));
    ReadLimits limits;
    limits.max_part_bytes = qint64(8) << 20;
    limits.max_total_bytes = qint64(32) << 20;
    // Few key rounds, so that the fuzzer spends its time on the formats.
    constexpr quint32 ROUNDS = 5000;
    // The list holds a password meant to fail ahead of the default one, so more than a single
    // candidate is passed in.
    const OfficeDecryption opened = decrypt_office_package(
        info, package, {u"wrong"_s, QString::fromUtf16(DEFAULT_PASSWORD)}, limits, ROUNDS);
    switch (opened.status) {
    case OfficeDecryption::Status::Opened: {
        // The result must be at least 8 bytes shorter than its stream: 4104 bytes allow up to
        // 4096. The sizes are signed, so a stream under 8 bytes gives a negative limit instead of
        // wrapping.
        if (opened.package.isEmpty() || opened.package.size() > package.size() - 8)
            return broken("a decrypted package is longer than its stream or empty");
        if (!opened.reason.isEmpty())
            return broken("a decrypted package comes with a failure:", opened.reason);
        // What comes out is read like any package, also when it is noise.
        ReadOptions options;
        // Takes over the decryption's size limits and adds bounds on cells, sheet area and text,
        // as noise may still parse as a large sheet.
        options.limits = limits;
        options.limits.max_cells = 200'000;
        options.limits.max_sheet_area = 1'000'000;
        options.limits.max_text_bytes = qint64(8) << 20;
        const QString path = u"/fuzz/decrypted.xlsx"_s;
        // The contents come from memory; the path is here to be found again in the failure text.
        const WorkbookResult read = read_xlsx_package(path, opened.package, options);
        if (!read.workbook && !read.error.startsWith(u"Cannot read "_s + path + u": "_s))
            return broken("a failure text does not name the file:", read.error);
        return {};
    }
    // No password fitting is a normal outcome for fuzzed bytes, but contents must then stay empty,
    // just as they must after a failure.
    case OfficeDecryption::Status::NoPassword:
        if (!opened.package.isEmpty())
            return broken("a package that no password opens has contents");
        return {};
    case OfficeDecryption::Status::Failed:
        if (opened.reason.isEmpty() || !opened.package.isEmpty())
            return broken("a failed decryption has no reason or has contents");
        return {};
    }
    // Reached only when the status is none of the three cases, each of which returns.
    return broken("an unknown decryption status");
}

// The text is printed before abort(), which libFuzzer takes as a crash and so keeps the input that
// caused it.
void report_broken_promise(const QString &problem) {
    if (problem.isEmpty())
        return;
    std::fprintf(stderr, "broken promise: %s\n", problem.toUtf8().constData());
    std::abort();
}
