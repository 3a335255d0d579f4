#include "gui/language_screen.h"

#include "gui/styles.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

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
    // Only a double click chooses from the list; Return there (activated) does not.
    connect(m_list, &QListWidget::itemDoubleClicked, this, &LanguageScreen::choose);

    apply_filter();
    // Five lines high: the rest is reached by scrolling or filtering.
    m_list->setFixedHeight(m_list->sizeHintForRow(0) * 5 + 2 * m_list->frameWidth());
}

void LanguageScreen::apply_filter() {
    m_list->clear();
    m_list->addItems(filter_languages(m_names, m_filter->text()));
}

void LanguageScreen::choose() {
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    Q_EMIT language_chosen(selected.first()->text());
}
