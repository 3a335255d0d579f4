#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// A merged range of a sheet in the texts' numbering: row -1 is the header
// row, data rows count from 0; inclusive, at most the texts' columns and
// rows. The text is its first cell's.
struct MergedRange {
    int first_row = 0;
    int first_column = 0;
    int last_row = 0;
    int last_column = 0;
    friend bool operator==(const MergedRange &, const MergedRange &) = default;
};

// The display texts of one sheet, made once when the workbook is read and
// never changed afterwards, so the report may read them on worker threads.
// Texts live in a few big buffers, each for a run of rows (a 100,000-row
// sheet costs one allocation per run, not one per cell); the runs are the
// blocks the texts were built in, kept as they are so a big sheet never
// holds its texts twice to join them.
class SheetTexts {
public:
    SheetTexts() = default;
    // `chars` holds every cell text of the data rows, row by row, column by
    // column; `offsets` has row_count * column_count + 1 entries, the start of
    // each text in `chars` and the end of the last. `headers` has
    // column_count entries (the header rule's texts of the first row).
    SheetTexts(QString sheet_name, QStringList headers, QString chars,
               std::vector<quint32> offsets);

    const QString &sheet_name() const { return m_sheet_name; }
    // The workbook hides the sheet (hidden or very hidden): it is read and
    // previewed, but stays out of a report unless asked for.
    bool hidden() const { return m_hidden; }
    void set_hidden(bool hidden) { m_hidden = hidden; }
    // The sheet's merged ranges whose first cell holds a text, in the file's
    // order; a damaged file's may overlap (users let the first listed win).
    const std::vector<MergedRange> &merged() const { return m_merged; }
    void set_merged(std::vector<MergedRange> merged) { m_merged = std::move(merged); }
    const QStringList &headers() const { return m_headers; }
    int column_count() const { return int(m_headers.size()); }
    int row_count() const { return m_rows; } // data rows: every row after the first
    QStringView text(int data_row, int column) const {
        const Run &run = m_runs[size_t(data_row) >> m_run_bits];
        const size_t i = (size_t(data_row) & m_run_mask) * size_t(m_headers.size()) + size_t(column);
        return QStringView(run.chars).mid(run.offsets[i], run.offsets[i + 1] - run.offsets[i]);
    }

    // Frees the texts of the runs of rows that lie wholly before data row
    // `data_row` and gives the bytes freed. Only for the one holder that
    // knows no thread reads those rows any more (the command line's report,
    // the texts' only owner, once their pages are drawn): the texts are
    // otherwise never changed. Rows at or after `data_row` stay readable
    // while it runs.
    size_t forget_rows_before(int data_row) const;

private:
    friend class SheetTextsBuilder;
    struct Run {
        QString chars;
        std::vector<quint32> offsets;
    };

    QString m_sheet_name;
    QStringList m_headers;
    // Mutable only for forget_rows_before.
    mutable std::vector<Run> m_runs{Run{QString(), {0}}};
    int m_run_bits = 31; // every run but the last holds 2^m_run_bits rows
    size_t m_run_mask = (size_t(1) << 31) - 1;
    int m_rows = 0;
    bool m_hidden = false;
    std::vector<MergedRange> m_merged;
};

// Collects texts row by row for a SheetTexts.
class SheetTextsBuilder {
public:
    SheetTextsBuilder(QString sheet_name, QStringList headers);
    // Appends one text to the current row; call column_count() times per row.
    void add(QStringView text);
    // Takes over every text of another builder's rows (for blocks built in
    // parallel). Every builder taken but the last must hold 2^run_bits rows,
    // and this builder none of its own.
    void take_run(SheetTextsBuilder &&other, int run_bits);
    void reserve(qsizetype chars, size_t cells);
    // False when the texts outgrew the 32-bit offsets (4 G characters).
    bool ok() const { return m_ok; }
    SheetTexts finish();

private:
    QString m_sheet_name;
    QStringList m_headers;
    QString m_chars;
    std::vector<quint32> m_offsets{0};
    std::vector<SheetTexts::Run> m_runs;
    int m_run_bits = 31;
    bool m_ok = true;
};
