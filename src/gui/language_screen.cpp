/*
 * Offers a list of language names that shrinks as the user types and reports the choice through
 * language_chosen. Every text change rebuilds the list from the full set in m_names, so deleting
 * letters brings names back. Enter in the field, Enter in the list and a double click all end in
 * choose, while the event filter lets the arrow keys move the selection without taking the focus
 * from the field.
 */
#include "gui/language_screen.h"

#include "gui/styles.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// Matches the text anywhere in a name, ignoring case, and keeps order and spelling: "AN" picks
// "German" and "Spanish" but not "Polish". An empty text matches every name.
QStringList filter_languages(const QStringList &names, const QString &text) {
    const QString needle = text.toLower();
    QStringList out;
    for (const QString &name : names)
        if (name.toLower().contains(needle))
            out.append(name);
    return out;
}

LanguageScreen::LanguageScreen(const QStringList &language_names, QWidget *parent)
    : QWidget(parent), m_names(language_names) {
    setObjectName(u"language_screen"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(0);

    layout->addSpacing(20);
    QLabel *heading = make_heading(u"Select language"_s, this, u"language_heading"_s);
    layout->addWidget(heading);
    layout->addSpacing(20);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(u"language_filter"_s);
    m_filter->setAccessibleName(u"Select language"_s);
    m_filter->setFont(ui_font(11));
    layout->addSpacing(5);
    layout->addWidget(m_filter);
    layout->addSpacing(5);

    m_list = new QListWidget(this);
    m_list->setObjectName(u"language_list"_s);
    m_list->setAccessibleName(u"Select language"_s);
    m_list->setFont(ui_font(11));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    layout->addSpacing(5);
    layout->addWidget(m_list);
    layout->addSpacing(5);
    layout->addStretch(1);

    // textChanged rather than key releases: a paste with the mouse filters too.
    connect(m_filter, &QLineEdit::textChanged, this, &LanguageScreen::apply_filter);
    connect(m_filter, &QLineEdit::returnPressed, this, &LanguageScreen::choose);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &LanguageScreen::choose);
    // The arrows in the field move through the list; Enter on a line of the
    // list chooses it too.
    m_filter->installEventFilter(this);
    m_list->installEventFilter(this);

    // Fills the list before its height is set, since sizeHintForRow(0) measures the first row. A
    // row of 20 pixels and a frame width of 0 give 100.
    apply_filter();
    // Five lines high: the rest is reached by scrolling or filtering.
    m_list->setFixedHeight(m_list->sizeHintForRow(0) * 5 + 2 * m_list->frameWidth());
}

void LanguageScreen::apply_filter() {
    // Clearing also drops the selection, so after typing nothing is selected until an arrow key or
    // a click selects a line.
    m_list->clear();
    m_list->addItems(filter_languages(m_names, m_filter->text()));
}

// Does nothing when several names, or none, are left and no line is selected.
void LanguageScreen::choose() {
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (!selected.isEmpty())
        Q_EMIT language_chosen(selected.first()->text());
    else if (m_list->count() == 1) // the filter left one name: that is the choice
        Q_EMIT language_chosen(m_list->item(0)->text());
}

bool LanguageScreen::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (watched == m_list && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        choose();
        // Returning true consumes the key, so the list does not handle it as well.
        return true;
    }
    if (watched == m_filter) {
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && m_list->count() > 0) {
            // With three lines and none selected, Down starts at row 0 and Up at row 2. From row
            // 2, Down gives 3, which is clamped back to 2, so the selection stops at the ends. The
            // count check above keeps the upper bound from becoming -1.
            const int row = m_list->selectedItems().isEmpty()
                                ? (key == Qt::Key_Down ? 0 : m_list->count() - 1)
                                : std::clamp(m_list->currentRow() + (key == Qt::Key_Down ? 1 : -1),
                                             0, m_list->count() - 1);
            m_list->setCurrentRow(row);
            // choose reads the selected items, not the current row, so the line must be selected
            // too.
            m_list->item(row)->setSelected(true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
