#pragma once

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;

// The names among `names` whose lower-case form contains the lower-cased
// `text`, in the order of `names`. Full Unicode lower-casing; accented letters
// stay distinct ("isl" does not find "Íslenska"). An empty text keeps all.
QStringList filter_languages(const QStringList &names, const QString &text);

// The first screen: the fixed heading "Select language", a filter field and
// the list of language names. A choice is a double click in the list or
// Return in the field with a line selected; Return inside the list and a
// choice with nothing selected do nothing.
class LanguageScreen : public QWidget {
    Q_OBJECT
public:
    explicit LanguageScreen(const QStringList &language_names, QWidget *parent = nullptr);

    QLineEdit *filter_field() const { return m_filter; }
    QListWidget *language_list() const { return m_list; }
    // Shows the names matching the field's text (run on every edit).
    void apply_filter();

Q_SIGNALS:
    void language_chosen(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose();

    QStringList m_names;
    QLineEdit *m_filter;
    QListWidget *m_list;
};
