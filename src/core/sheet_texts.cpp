#include "core/sheet_texts.h"

#include <limits>

SheetTexts::SheetTexts(QString sheet_name, QStringList headers, QString chars,
                       std::vector<quint32> offsets)
    : m_sheet_name(std::move(sheet_name)), m_headers(std::move(headers)), m_chars(std::move(chars)),
      m_offsets(std::move(offsets)) {
    if (m_offsets.empty())
        m_offsets.push_back(0);
    m_rows = m_headers.isEmpty() ? 0 : int((m_offsets.size() - 1) / size_t(m_headers.size()));
}

SheetTextsBuilder::SheetTextsBuilder(QString sheet_name, QStringList headers)
    : m_sheet_name(std::move(sheet_name)), m_headers(std::move(headers)) {}

void SheetTextsBuilder::reserve(qsizetype chars, size_t cells) {
    m_chars.reserve(chars);
    m_offsets.reserve(cells + 1);
}

void SheetTextsBuilder::add(QStringView text) {
    m_chars.append(text);
    if (quint64(m_chars.size()) > std::numeric_limits<quint32>::max())
        m_ok = false;
    m_offsets.push_back(quint32(m_chars.size()));
}

void SheetTextsBuilder::append(const SheetTextsBuilder &other) {
    const quint32 base = quint32(m_chars.size());
    m_chars.append(other.m_chars);
    if (quint64(m_chars.size()) > std::numeric_limits<quint32>::max())
        m_ok = false;
    m_offsets.reserve(m_offsets.size() + other.m_offsets.size() - 1);
    for (size_t i = 1; i < other.m_offsets.size(); ++i)
        m_offsets.push_back(base + other.m_offsets[i]);
    m_ok = m_ok && other.m_ok;
}

SheetTexts SheetTextsBuilder::finish() {
    return SheetTexts(std::move(m_sheet_name), std::move(m_headers), std::move(m_chars),
                      std::move(m_offsets));
}
