#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

struct CellView;

// A number-format code worked out once, for showing many cells the way the
// spreadsheet shows them: up to four sections (positive; negative; zero;
// text) with conditions, digit placeholders, grouping and scaling commas,
// percent, exponents, fractions, literal text, padding, fill, "@", every date
// and time code, locale tags and General. Colours are read and not drawn: the
// report prints black on white, where white or yellow text would vanish.
// Never fails: whatever a code holds, it parses into something that shows.
class ShownFormat {
public:
    ShownFormat(); // General
    explicit ShownFormat(const QString &code);
    ~ShownFormat();
    ShownFormat(ShownFormat &&) noexcept;
    ShownFormat &operator=(ShownFormat &&) noexcept;

    struct Section;
    const std::vector<Section> &sections() const { return m_sections; }
    int number_sections() const { return m_number_sections; }
    int text_section() const { return m_text_section; } // -1: texts show unchanged

private:
    std::vector<Section> m_sections;
    int m_number_sections = 0;
    int m_text_section = -1;
};

// The text of a number under `format` (dates from the workbook's date system).
void append_shown_number(QString &out, double value, const ShownFormat &format, bool date1904);
// The text of a text value: the format's text section, or the text itself.
void append_shown_text(QString &out, QStringView text, const ShownFormat &format);
// Any cell: absent "", numbers and texts as above, booleans TRUE or FALSE,
// errors as stored.
void append_shown_cell(QString &out, const CellView &cell, const ShownFormat &format, bool date1904);
QString shown_cell_text(const CellView &cell, bool date1904);
QString shown_number_text(double value, const QString &code, bool date1904 = false);
