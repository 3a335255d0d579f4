/*
 * Holds the run's shared state: the language, the queue's titles and page ranges, and the lookup
 * of a sheet's page model by key. find_sheet keeps an index over the public sheets list, which
 * other code can change directly, so a lookup checks that the index still fits before relying on
 * it. The methods that take an index expect a valid position in pdf_queue.
 */
#include "core/preview_state.h"

using namespace Qt::StringLiterals;

const QStringList PreviewState::SUPPORTED_LANGUAGES = {
    u"Polski"_s,   u"English"_s,   u"Deutsch"_s,  u"Español"_s,   u"Français"_s,   u"Italiano"_s,
    u"Русский"_s,  u"中文"_s,      u"日本語"_s,   u"한국어"_s,    u"Svenska"_s,    u"Norsk"_s,
    u"Dansk"_s,    u"Suomi"_s,     u"Íslenska"_s, u"Português"_s, u"Nederlands"_s, u"Türkçe"_s,
    u"Ελληνικά"_s, u"العربية"_s,   u"ภาษาไทย"_s,  u"Hindi"_s,     u"Indonesian"_s, u"Vietnamese"_s,
    u"Filipino"_s, u"Українська"_s};

const QString PreviewState::DEFAULT_LANGUAGE = u"Polski"_s;

PreviewState::PreviewState() = default;

SheetPages *PreviewState::find_sheet(const SheetKey &key) const {
    // A stored position counts only if the sheet there still has the key; the list may have shrunk
    // or been replaced since.
    const auto valid = [&](qsizetype i) {
        return i >= 0 && i < sheets.size() && sheets[i]->key() == key;
    };
    if (const auto it = m_sheet_index.constFind(key); it != m_sheet_index.constEnd() && valid(*it))
        return sheets[*it].get();
    const SheetPages *first = sheets.isEmpty() ? nullptr : sheets.constFirst().get();
    const SheetPages *last = sheets.isEmpty() ? nullptr : sheets.constLast().get();
    // A miss is final only while the size and both end pointers match; the remembered pointers are
    // compared, never followed.
    if (m_indexed_size == sheets.size() && m_indexed_first == first && m_indexed_last == last)
        return nullptr; // indexed as it is: not there
    // `sheets` changed since it was indexed: index it again (the first of
    // equal keys wins, as a walk from the front would find it).
    m_indexed_size = sheets.size();
    m_indexed_first = first;
    m_indexed_last = last;
    m_sheet_index.clear();
    // Walking backwards lets the lowest position win: with equal keys at 2 and 5, 5 goes in first
    // and 2 replaces it.
    for (qsizetype i = sheets.size() - 1; i >= 0; --i)
        m_sheet_index.insert(sheets[i]->key(), i);
    const auto it = m_sheet_index.constFind(key);
    return it != m_sheet_index.constEnd() ? sheets[*it].get() : nullptr;
}

void PreviewState::set_language(const QString &lang) {
    language = SUPPORTED_LANGUAGES.contains(lang) ? lang : u"English"_s;
}

QString PreviewState::get_pdf_title(int index) const {
    const QueueEntry &e = *pdf_queue.at(index);
    if (e.title_var)
        return e.title_var->get();
    return e.title;
}

void PreviewState::set_pdf_title(int index, const QString &value) {
    QueueEntry &e = *pdf_queue.at(index);
    e.title = value;
    if (e.title_var)
        e.title_var->set(value);
}

int PreviewState::get_pdf_start_page(int index) const {
    return pdf_queue.at(index)->start_page.value_or(1);
}

// An unnumbered entry reads as 1 to 1 here, while make_report_job gives it the empty range 1 to 0.
int PreviewState::get_pdf_end_page(int index) const {
    return pdf_queue.at(index)->end_page.value_or(1);
}

void PreviewState::set_pdf_pages(int index, int start, int end) {
    QueueEntry &e = *pdf_queue.at(index);
    e.start_page = start;
    e.end_page = end;
}
