#pragma once

#include <QChar>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstring>

// Collects a display text in a small local buffer and hands it to the
// QString in one piece: a date-time text is a dozen small parts, and one
// append per part would cost more than making the parts.
class TextBuffer {
public:
    explicit TextBuffer(QString &out) : m_out(out) {}
    ~TextBuffer() { flush(); }
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;

    void append(char16_t c) {
        if (m_size == CAPACITY)
            flush();
        m_buf[m_size++] = c;
    }
    void append(QChar c) { append(c.unicode()); }
    void append(QStringView text) {
        if (m_size + text.size() > CAPACITY) {
            flush();
            if (text.size() > CAPACITY) {
                m_out.append(text);
                return;
            }
        }
        std::memcpy(m_buf + m_size, text.utf16(), size_t(text.size()) * sizeof(char16_t));
        m_size += text.size();
    }
    void append_ascii(const char *begin, const char *end) {
        while (begin < end) {
            if (m_size == CAPACITY)
                flush();
            const qsizetype n = qMin<qsizetype>(CAPACITY - m_size, end - begin);
            for (qsizetype i = 0; i < n; ++i)
                m_buf[m_size + i] = char16_t(static_cast<unsigned char>(begin[i]));
            m_size += n;
            begin += n;
        }
    }
    qsizetype size() const { return m_out.size() + m_size; }
    void truncate(qsizetype size) {
        flush();
        m_out.truncate(size);
    }
    void flush() {
        if (m_size > 0)
            m_out.append(QStringView(m_buf, m_size));
        m_size = 0;
    }

private:
    static constexpr qsizetype CAPACITY = 256;
    QString &m_out;
    char16_t m_buf[CAPACITY];
    qsizetype m_size = 0;
};
