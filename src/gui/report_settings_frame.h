#pragma once

#include "core/report_values.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class PreviewState;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The report settings window: a separate, non-modal window over the main
// window that edits the five report options and the cell text mode. It reads
// report_settings once, when it opens; Save writes all of them (also the report
// title and the archival choice) at once, runs the callback and closes
// the window; closing it any other way stores nothing. While a report is
// being generated Save is disabled (the job was built from the settings as
// they stood). The window deletes itself when closed.
class ReportSettingsFrame : public QWidget {
    Q_OBJECT
public:
    // `master` is the main window (may be null in tests); `on_save_callback`
    // runs after each successful Save and may be empty.
    ReportSettingsFrame(QWidget *master, PreviewState &preview_state,
                        std::function<void()> on_save_callback = {});

    // Enables the two number fields and the format menu exactly while "Add
    // Page Numbers" is ticked; they keep their contents when disabled.
    void toggle_numbering_options();
    // Stores the five options and closes the window. Returns false, storing
    // nothing and keeping the window open, when a number field holds no
    // number or a report is being generated.
    bool save_settings();

    // A number field's value: a whole number with or without a sign, or a
    // decimal number cut toward zero (2.9 gives 2, -2.9 gives -2); blanks
    // around it are ignored. Anything else, an empty field included, and
    // numbers beyond +-1,000,000,000 (page arithmetic must not overflow) give
    // no value.
    static std::optional<int> read_number_field(const QString &text);

    QCheckBox *toc_checkbox() const { return m_toc_checkbox; }
    QCheckBox *numbering_checkbox() const { return m_numbering_checkbox; }
    QLineEdit *start_entry() const { return m_start_entry; }
    QLineEdit *start_from_entry() const { return m_start_from_entry; }
    QComboBox *format_optionmenu() const { return m_format_optionmenu; }
    QLineEdit *report_title_entry() const { return m_report_title_entry; }
    QCheckBox *pdfa_checkbox() const { return m_pdfa_checkbox; }
    // How cell values become texts: "Simple" or "As in the workbook".
    QComboBox *cell_text_optionmenu() const { return m_cell_text_optionmenu; }
    QPushButton *save_button() const { return m_save_button; }
    // The numbering kind Save would store: the chosen option's, or the
    // stored one until the user chooses.
    NumberingKind format_value() const { return m_format_var; }

    // The line under a number field that says what it takes; on show after
    // a Save it refused and when the field is left holding no number.
    QLabel *start_error() const { return m_start_error; }
    QLabel *start_from_error() const { return m_start_from_error; }

Q_SIGNALS:
    // After each successful Save, once the callback has run.
    void saved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void set_generation_busy(bool busy);
    void show_error_line(QLabel *line, bool on);

    PreviewState &m_state;
    std::function<void()> m_on_save_callback;
    NumberingKind m_format_var = NumberingKind::Decimal;
    QCheckBox *m_toc_checkbox = nullptr;
    QCheckBox *m_numbering_checkbox = nullptr;
    QLineEdit *m_start_entry = nullptr;
    QLineEdit *m_start_from_entry = nullptr;
    QLabel *m_start_error = nullptr;
    QLabel *m_start_from_error = nullptr;
    QComboBox *m_format_optionmenu = nullptr;
    QLineEdit *m_report_title_entry = nullptr;
    QCheckBox *m_pdfa_checkbox = nullptr;
    QComboBox *m_cell_text_optionmenu = nullptr;
    QPushButton *m_save_button = nullptr;
};
