/*
 * Keeps which columns and rows of one sheet are chosen and turns that choice into printed pages. A
 * change drops the cached plan and signals the listeners; the next page query builds the plan
 * again from the texts and the current choice. Text measuring is cached apart from the plan,
 * because it depends on the language and the measuring generation but not on the choice.
 */
#include "core/sheet_pages.h"

#include <new>


SheetPages::SheetPages(SheetKey key, std::shared_ptr<const SheetTexts> texts, QObject *parent)
    : QObject(parent), m_key(std::move(key)), m_texts(std::move(texts)) {
    // Later code dereferences the texts without asking, so a null pointer becomes an empty sheet
    // here.
    if (!m_texts)
        m_texts = std::make_shared<SheetTexts>();
    m_col_vars.reserve(m_texts->column_count());
    for (const QString &header : m_texts->headers()) {
        auto *flag = new ObservableFlag(true, this);
        connect(flag, &ObservableFlag::changed, this, [this] {
            // The plan goes even inside a batch; only the signal waits, so listeners hear one
            // change instead of one per column.
            m_plan.reset();
            if (!m_batch)
                Q_EMIT choice_changed();
        });
        m_col_vars.append({header, flag});
    }
    m_row_vars.fill(true, m_texts->row_count());
}

void SheetPages::set_all_columns(bool value) {
    m_batch = true;
    for (const ColumnChoice &c : m_col_vars)
        c.flag->set(value);
    m_batch = false;
    Q_EMIT choice_changed();
}

QList<int> SheetPages::chosen_columns() const {
    QList<int> out;
    for (int i = 0; i < m_col_vars.size(); ++i)
        if (m_col_vars[i].flag->get())
            out.append(i);
    return out;
}

QStringList SheetPages::chosen_headers() const {
    QStringList out;
    for (const ColumnChoice &c : m_col_vars)
        if (c.flag->get())
            out.append(c.header);
    return out;
}

void SheetPages::set_row_shown(int data_row, bool shown) {
    if (data_row < 0 || data_row >= m_row_vars.size() || m_row_vars[data_row] == shown)
        return;
    m_row_vars[data_row] = shown;
    // Both caches must be dropped before the signal, since a listener may ask for pages at once.
    m_shown_valid = false;
    m_plan.reset();
    Q_EMIT choice_changed();
}

void SheetPages::set_rows_shown(const QList<bool> &flags) {
    // A short list hides the rows it does not reach, and surplus flags are ignored.
    for (int r = 0; r < m_row_vars.size(); ++r)
        m_row_vars[r] = r < flags.size() ? flags[r] : false;
    m_shown_valid = false;
    m_plan.reset();
    Q_EMIT choice_changed();
}

const QList<int> &SheetPages::shown_rows() const {
    if (!m_shown_valid) {
        m_shown_rows.clear();
        m_shown_rows.reserve(m_row_vars.size());
        for (int r = 0; r < m_row_vars.size(); ++r)
            if (m_row_vars[r])
                m_shown_rows.append(r);
        m_shown_valid = true;
    }
    return m_shown_rows;
}

std::shared_ptr<const PagePlan> SheetPages::plan(Orientation orientation,
                                                 const QString &language) const {
    const int generation = text_measure_generation();
    if (m_plan && m_plan_orientation == orientation && m_plan_language == language &&
        m_plan_generation == generation)
        return m_plan;
    const TextMeasureFactory factory = text_measure_factory();
    // Must run before the new generation is stored below; a measure of an older generation would
    // otherwise pass the language test and be kept.
    if (m_plan_generation != generation)
        m_measure.reset();
    const PlanRequest request{m_texts.get(), chosen_columns(), shown_rows(), orientation,
                              reads_right_to_left(language)};
    try {
        // Choice and orientation do not matter here, so changing them reuses the measure.
        if (factory && (!m_measure || m_measure->language() != language))
            m_measure = std::make_shared<const SheetMeasure>(*m_texts, language, factory);
        std::unique_ptr<TextMeasure> wrap = factory ? factory(language) : nullptr;
        m_plan = std::make_shared<const PagePlan>(
            make_page_plan(request, factory ? m_measure.get() : nullptr, wrap.get()));
    } catch (const std::bad_alloc &) {
        // Too little memory to measure: count pages as if every text fit; the
        // report measures again and says so when it cannot either.
        m_measure.reset();
        m_plan = std::make_shared<const PagePlan>(make_page_plan(request, nullptr, nullptr));
    }
    m_plan_orientation = orientation;
    m_plan_language = language;
    m_plan_generation = generation;
    return m_plan;
}

int SheetPages::page_count(Orientation orientation, const QString &language) const {
    return plan(orientation, language)->page_count();
}

QList<int> SheetPages::page_rows(int page, Orientation orientation,
                                 const QString &language) const {
    return plan(orientation, language)->page_rows(page);
}

void SheetPages::keep_choices_of(const SheetPages &before) {
    // Equal headers also mean equal column counts, which lets the loop below index both lists
    // alike.
    if (before.m_key != m_key || before.m_texts->headers() != m_texts->headers())
        return;
    m_batch = true;
    for (int i = 0; i < m_col_vars.size(); ++i)
        m_col_vars[i].flag->set(before.m_col_vars[i].flag->get());
    m_batch = false;
    // With another row count the flags could not be matched to rows, so the row choice stays as it
    // was.
    if (before.m_row_vars.size() == m_row_vars.size()) {
        m_row_vars = before.m_row_vars;
        m_shown_valid = false;
        m_plan.reset();
    }
    Q_EMIT choice_changed();
}
