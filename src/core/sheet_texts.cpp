/*
 * Packs the texts of a sheet into character runs with offset tables and frees them again run by
 * run. A builder appends texts or takes over whole blocks from other builders, and finish() moves
 * its buffers into a SheetTexts, after which the builder is spent. The row count comes from the
 * number of offsets, so an incomplete row at the end does not count.
 */
#include "core/sheet_texts.h"

#include <algorithm>
#include <limits>

SheetTexts::SheetTexts(QString sheet_name, QStringList headers, QString chars,
                       std::vector<quint32> offsets)
    : m_sheet_name(std::move(sheet_name)), m_headers(std::move(headers)) {
    // One entry is the least a table can have; without it size() - 1 would wrap around.
    if (offsets.empty())
        offsets.push_back(0);
    m_rows = m_headers.isEmpty() ? 0 : int((offsets.size() - 1) / size_t(m_headers.size()));
    m_runs.front() = Run{std::move(chars), std::move(offsets)};
}

size_t SheetTexts::forget_rows_before(int data_row) const {
    size_t freed = 0;
    // Whole runs only: with 10 run bits, row 2500 gives 2500 >> 10 = 2, so rows 0 to 2047 go and
    // the rest stay.
    const size_t whole = size_t(std::clamp(data_row, 0, m_rows)) >> m_run_bits;
    for (size_t i = 0; i < whole && i < m_runs.size(); ++i) {
        Run &run = m_runs[i];
        freed += size_t(run.chars.capacity()) * sizeof(QChar) + run.offsets.capacity() * 4;
        run.chars = QString();
        run.offsets = std::vector<quint32>();
    }
    return freed;
}

SheetTextsBuilder::SheetTextsBuilder(QString sheet_name, QStringList headers)
    : m_sheet_name(std::move(sheet_name)), m_headers(std::move(headers)) {}

void SheetTextsBuilder::reserve(qsizetype chars, size_t cells) {
    m_chars.reserve(chars);
    m_offsets.reserve(cells + 1);
}

void SheetTextsBuilder::add(QStringView text) {
    m_chars.append(text);
    // The offset stored below is cut to 32 bits then, so ok() has to be asked before the texts are
    // used.
    if (quint64(m_chars.size()) > std::numeric_limits<quint32>::max())
        m_ok = false;
    m_offsets.push_back(quint32(m_chars.size()));
}

void SheetTextsBuilder::take_run(SheetTextsBuilder &&other, int run_bits) {
    m_run_bits = run_bits;
    m_ok = m_ok && other.m_ok;
    other.m_chars.squeeze(); // kept as it is: room reserved for more would stay unused
    m_runs.push_back({std::move(other.m_chars), std::move(other.m_offsets)});
    other.m_chars = QString();
    other.m_offsets = {0};
}

SheetTexts SheetTextsBuilder::finish() {
    if (m_runs.empty())
        return SheetTexts(std::move(m_sheet_name), std::move(m_headers), std::move(m_chars),
                          std::move(m_offsets));
    SheetTexts texts(std::move(m_sheet_name), std::move(m_headers), QString(), {0});
    size_t cells = 0;
    for (const SheetTexts::Run &run : m_runs)
        cells += run.offsets.size() - 1;
    texts.m_rows = texts.m_headers.isEmpty() ? 0 : int(cells / size_t(texts.m_headers.size()));
    texts.m_runs = std::move(m_runs);
    texts.m_run_bits = m_run_bits;
    texts.m_run_mask = (size_t(1) << m_run_bits) - 1;
    return texts;
}
