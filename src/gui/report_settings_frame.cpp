/*
 * Builds the window where report settings are edited and writes them back on Save. The constructor
 * fills the controls from the record in m_state; edits then live only in the controls and
 * m_format_var until save_settings stores them together, runs the callback, emits saved and
 * closes. Text in the two number fields goes through read_number_field whether it is being typed,
 * stepped with the arrow keys or saved, so one rule decides what counts as a number. While a
 * report is generated Save is disabled, but the controls can still be edited.
 */
#include "gui/report_settings_frame.h"

#include "gui/generate_pdf.h"
#include "core/preview_state.h"
#include "gui/styles.h"
#include "core/text_tables.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

using namespace Qt::StringLiterals;

namespace {

// The numbering menu's options, top to bottom.
constexpr NumberingKind NUMBERING_OPTIONS[] = {NumberingKind::Decimal, NumberingKind::Roman,
                                               NumberingKind::PageXOfY};

// Beyond this a start number could overflow the page arithmetic of a queue.
constexpr long long NUMBER_LIMIT = 1'000'000'000;

// The ReportSettingsFrame rule colours the window itself and the save_button rules match by object
// name, so renaming either silently drops its look. Check boxes have no rule here because
// make_check_button colours them through the palette.
QString style_sheet() {
    const QString bg = COLOR_BACKGROUND, panel = COLOR_PANEL, button = COLOR_BUTTON,
                  active = COLOR_BUTTON_ACTIVE, text = COLOR_TEXT;
    return u"ReportSettingsFrame { background-color: "_s + bg +
           u"; }\n"
           u"QLabel { color: "_s +
           text + u"; background-color: "_s + bg +
           u"; }\n"
           u"QLineEdit { background-color: "_s +
           panel + u"; color: "_s + text +
           u"; border: none; }\n"
           u"QComboBox { background-color: "_s +
           panel + u"; color: "_s + text +
           u"; border: none; padding: 2px 6px; }\n"
           u"QComboBox QAbstractItemView { background-color: "_s +
           panel + u"; color: "_s + text + u"; selection-background-color: "_s + active +
           u"; border: none; outline: 0; }\n"
           u"QPushButton#save_button { background-color: "_s +
           button + u"; color: "_s + text +
           u"; border: none; padding: 5px 6px; }\n"
           u"QPushButton#save_button:hover, QPushButton#save_button:pressed { "
           u"background-color: "_s +
           active +
           u"; }\n"
           u"QPushButton#save_button:disabled { color: #9a9a9a; }\n"_s;
}

// The C locale writes plain digits without group separators, which read_number_field needs: "1000"
// is read back, "1,000" would be refused.
QLineEdit *make_number_field(QWidget *parent, const QString &name, int value,
                             const QString &accessible_name) {
    auto *field = new QLineEdit(QLocale::c().toString(value), parent);
    field->setObjectName(name);
    field->setFont(ui_font(11));
    // Measured with the field's own font, so setFont has to come first. Five digits fit; longer
    // numbers are still accepted and scroll inside the field.
    field->setFixedWidth(QFontMetrics(field->font()).horizontalAdvance(u'0') * 5 + 8);
    field->setAccessibleName(accessible_name);
    return field;
}

// Check buttons keep the platform's drawing (a style sheet rule would drop
// the tick box's frame): white text on the window's background. The box is
// the panel colour, as on the preview: on the background colour an empty
// box cannot be seen.
QCheckBox *make_check_button(QWidget *parent, const QString &name, const QString &text,
                             bool checked) {
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    box->setFont(ui_font(11));
    box->setCursor(Qt::PointingHandCursor);
    // Starts from the box's current palette so that roles not set here keep the platform's values.
    // setColor without a colour group covers active, inactive and disabled alike, so the box looks
    // the same when the window loses focus.
    QPalette p = box->palette();
    const QColor bg(COLOR_BACKGROUND), box_color(COLOR_PANEL), text_color(COLOR_TEXT);
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::Base, box_color);
    p.setColor(QPalette::Button, box_color);
    p.setColor(QPalette::WindowText, text_color);
    p.setColor(QPalette::Text, text_color);
    p.setColor(QPalette::ButtonText, text_color);
    box->setPalette(p);
    return box;
}

} // namespace

// Qt::Dialog gives the frame a window of its own although it has a parent. Building goes top to
// bottom, and the order matters at the end: toggle_numbering_options and set_generation_busy use
// controls that must exist by then.
ReportSettingsFrame::ReportSettingsFrame(QWidget *master, PreviewState &preview_state,
                                         std::function<void()> on_save_callback)
    : QWidget(master, Qt::Dialog), m_state(preview_state),
      m_on_save_callback(std::move(on_save_callback)) {
    setObjectName(u"report_settings_window"_s);
    // Closing the window also destroys it, so code that keeps a pointer to it must expect it to
    // vanish after a save or a close.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without this attribute a plain QWidget subclass does not paint the background its style
    // sheet rule gives it.
    setAttribute(Qt::WA_StyledBackground);
    const TextTable &t = translations(m_state.language);
    setWindowTitle(t.text(u"report_settings_title"_s));
    resize(400, 350);
    setFont(ui_font(11));
    setStyleSheet(style_sheet());

    // Read once: later changes of the record do not reach an open window.
    const ReportSettings &settings = m_state.report_settings;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(15, 5, 15, 5);
    column->setSpacing(0);
    auto add = [column](QWidget *widget, int above, int below) {
        column->addSpacing(above);
        column->addWidget(widget, 0, Qt::AlignLeft);
        column->addSpacing(below);
    };

    m_toc_checkbox = make_check_button(this, u"toc_checkbox"_s, t.text(u"add_toc"_s), settings.toc);
    add(m_toc_checkbox, 5, 5);

    m_numbering_checkbox = make_check_button(
        this, u"numbering_checkbox"_s, t.text(u"add_page_numbers"_s), settings.page_numbering);
    add(m_numbering_checkbox, 5, 5);
    // Connected after the box got its stored state, so that first state sends no signal here; the
    // constructor calls the slot itself once the fields exist.
    connect(m_numbering_checkbox, &QCheckBox::toggled, this,
            &ReportSettingsFrame::toggle_numbering_options);

    // Each number field: its label, the field, the line that says what it
    // takes (only after it was refused) and a one-line hint, so the two
    // numbers are not confused.
    auto add_number = [&](const QString &name, const QString &label_key, const QString &hint_key,
                          int value, QLabel *&error) {
        auto *label = new QLabel(t.text(label_key), this);
        label->setObjectName(name + u"_label"_s);
        add(label, 0, 0);
        QLineEdit *field = make_number_field(this, name, value, t.text(label_key));
        field->setAccessibleDescription(t.text(hint_key));
        // Sends the field's key presses through eventFilter, which does the stepping.
        field->installEventFilter(this);
        label->setBuddy(field);
        error = new QLabel(t.text(u"number_field_error"_s), this);
        error->setObjectName(name + u"_error"_s);
        error->setWordWrap(true);
        // The label's own sheet wins over the window's QLabel rule for the text colour; the
        // background still comes from the window's sheet.
        error->setStyleSheet(u"color: #ff9e80;"_s);
        error->hide();
        column->addSpacing(2);
        column->addWidget(field, 0, Qt::AlignLeft);
        // Added without an alignment, unlike the field, so the line gets the full column width to
        // wrap in. While hidden it takes no room in the layout.
        column->addWidget(error);
        auto *hint = new QLabel(t.text(hint_key), this);
        hint->setObjectName(name + u"_hint"_s);
        hint->setFont(ui_font(9));
        hint->setStyleSheet(u"color: #b4b4b4;"_s);
        column->addWidget(hint, 0, Qt::AlignLeft);
        column->addSpacing(4);
        // The error goes as soon as the field holds a number again.
        connect(field, &QLineEdit::textChanged, error, [this, error](const QString &text) {
            if (read_number_field(text))
                show_error_line(error, false);
        });
        // An unreadable text is reported only when editing ends (Return or loss of focus), so
        // passing through "-" or an empty field on the way to a number shows no error. The
        // captures are copies of the pointers, because these handlers run long after add_number's
        // arguments are gone.
        connect(field, &QLineEdit::editingFinished, error, [this, field, error] {
            show_error_line(error, !read_number_field(field->text()));
        });
        return field;
    };
    m_start_entry = add_number(u"start_entry"_s, u"start_number"_s, u"start_number_hint"_s,
                               settings.start_page, m_start_error);
    m_start_from_entry =
        add_number(u"start_from_entry"_s, u"start_from_page"_s, u"start_from_page_hint"_s,
                   settings.start_from_page, m_start_from_error);

    auto *format_label = new QLabel(t.text(u"numbering_format"_s), this);
    format_label->setObjectName(u"numbering_format_label"_s);
    add(format_label, 10, 0);
    m_format_optionmenu = new QComboBox(this);
    m_format_optionmenu->setObjectName(u"format_optionmenu"_s);
    m_format_optionmenu->setAccessibleName(t.text(u"numbering_format"_s));
    // Focus comes by Tab or click, not by turning the wheel over the menu.
    m_format_optionmenu->setFocusPolicy(Qt::StrongFocus);
    // The options in the order of NUMBERING_OPTIONS; the kind is stored, so a
    // choice survives a change of interface language.
    for (const NumberingKind kind : NUMBERING_OPTIONS)
        m_format_optionmenu->addItem(t.text(numbering_option_key(kind)));
    m_format_var = settings.numbering;
    // The position in NUMBERING_OPTIONS is the menu index because both have the same order: Roman
    // is found at 1 and selects the second item.
    m_format_optionmenu->setCurrentIndex(int(std::find(std::begin(NUMBERING_OPTIONS),
                                                       std::end(NUMBERING_OPTIONS), m_format_var) -
                                             std::begin(NUMBERING_OPTIONS)));
    // activated fires for the user's choice only, not for setCurrentIndex above, so m_format_var
    // keeps the stored kind until the user picks one.
    connect(m_format_optionmenu, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(std::size(NUMBERING_OPTIONS)))
            m_format_var = NUMBERING_OPTIONS[index];
    });
    add(m_format_optionmenu, 5, 5);

    auto *title_label = new QLabel(t.text(u"report_title"_s), this);
    title_label->setObjectName(u"report_title_label"_s);
    add(title_label, 5, 0);
    m_report_title_entry = new QLineEdit(settings.report_title, this);
    m_report_title_entry->setObjectName(u"report_title_entry"_s);
    m_report_title_entry->setFont(ui_font(11));
    m_report_title_entry->setAccessibleName(t.text(u"report_title"_s));
    m_report_title_entry->setMinimumWidth(300);
    title_label->setBuddy(m_report_title_entry);
    column->addSpacing(2);
    column->addWidget(m_report_title_entry);
    column->addSpacing(2);

    m_pdfa_checkbox = make_check_button(this, u"pdfa_checkbox"_s, t.text(u"pdfa"_s), settings.pdfa);
    add(m_pdfa_checkbox, 5, 5);
    auto *cell_text_label = new QLabel(t.text(u"cell_text_label"_s), this);
    cell_text_label->setObjectName(u"cell_text_label"_s);
    add(cell_text_label, 10, 0);
    m_cell_text_optionmenu = new QComboBox(this);
    m_cell_text_optionmenu->setObjectName(u"cell_text_optionmenu"_s);
    m_cell_text_optionmenu->setAccessibleName(t.text(u"cell_text_label"_s));
    m_cell_text_optionmenu->setFocusPolicy(Qt::StrongFocus);
    // Item data: the mode, so the choice never depends on the texts' language.
    m_cell_text_optionmenu->addItem(t.text(u"cell_text_simple"_s), int(CellTextMode::Simple));
    m_cell_text_optionmenu->addItem(t.text(u"cell_text_as_shown"_s), int(CellTextMode::AsShown));
    // The mode is looked up as an int because it was added as an int; save_settings converts the
    // selected item's data back the same way.
    m_cell_text_optionmenu->setCurrentIndex(
        m_cell_text_optionmenu->findData(int(settings.cell_text)));
    cell_text_label->setBuddy(m_cell_text_optionmenu);
    add(m_cell_text_optionmenu, 5, 5);

    m_save_button = new QPushButton(t.text(u"save"_s), this);
    m_save_button->setObjectName(u"save_button"_s);
    m_save_button->setCursor(Qt::PointingHandCursor);
    m_save_button->setFixedWidth(QFontMetrics(m_save_button->font()).horizontalAdvance(u'0') * 20 +
                                 12);
    connect(m_save_button, &QPushButton::clicked, this, &ReportSettingsFrame::save_settings);
    column->addSpacing(15);
    column->addWidget(m_save_button, 0, Qt::AlignHCenter);
    column->addSpacing(15);
    // Takes up spare height, so the rows stay together at the top when the window is enlarged.
    column->addStretch(1);

    toggle_numbering_options();

    // A report runs from a job built before this window could save; saving
    // now would renumber the queue under it.
    connect(&ReportGenerationMonitor::instance(), &ReportGenerationMonitor::busy_changed, this,
            &ReportSettingsFrame::set_generation_busy);
    // The signal tells only of changes, so a window opened while a report already runs has to ask
    // for the current state.
    set_generation_busy(report_generation_busy());
}

// Disabling leaves the values in place: they are still saved, and return when numbering is
// switched on again.
void ReportSettingsFrame::toggle_numbering_options() {
    const bool on = m_numbering_checkbox->isChecked();
    m_start_entry->setEnabled(on);
    m_start_from_entry->setEnabled(on);
    m_format_optionmenu->setEnabled(on);
}

void ReportSettingsFrame::set_generation_busy(bool busy) {
    m_save_button->setEnabled(!busy);
}

// Reads an optional sign, digits and an optional fraction, ignoring surrounding spaces, and
// returns nothing for other text or for a size beyond NUMBER_LIMIT. "007" gives 7, "-3.9" gives
// -3, ".5" gives 0 and "5." gives 5.
std::optional<int> ReportSettingsFrame::read_number_field(const QString &text) {
    static const QRegularExpression number(u"^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"_s);
    const QRegularExpressionMatch match = number.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString whole = match.captured(2);
    if (whole.isEmpty() && match.captured(3).isEmpty())
        return std::nullopt; // no digit at all: "", "+", "."
    // Leading zeros cannot overflow; anything longer than the limit can.
    QString digits = whole;
    while (digits.size() > 1 && digits.front() == u'0')
        digits.remove(0, 1);
    if (digits.isEmpty())
        digits = u"0"_s;
    // The limit itself has ten digits, so a longer number must exceed it, and ten digits always
    // fit a long long.
    if (digits.size() > 10)
        return std::nullopt;
    const QByteArray latin = digits.toLatin1();
    long long value = 0;
    const auto [end, error] =
        std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // Catches ten-digit values above the limit: "1000000000" passes, "1000000001" does not. The
    // limit is also what makes the conversion to int below lossless for either sign.
    if (error != std::errc() || end != latin.constData() + latin.size() || value > NUMBER_LIMIT)
        return std::nullopt;
    // Cutting the fraction off the digits is cutting toward zero.
    return int(match.captured(1) == u"-"_s ? -value : value);
}

void ReportSettingsFrame::show_error_line(QLabel *line, bool on) {
    // isVisibleTo ignores whether the window itself is on screen, so the comparison also works
    // before it is shown. Returning early spares a layout pass on each keystroke.
    if (line->isVisibleTo(this) == on)
        return;
    line->setVisible(on);
    // The window grows to keep the wrapped line and everything under it.
    if (QLayout *column = layout()) {
        // The layout must take in the changed line before its height is asked for. The window is
        // only ever enlarged here; hiding the line does not shrink it.
        column->activate();
        const int needed = column->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
}

bool ReportSettingsFrame::eventFilter(QObject *watched, QEvent *event) {
    // Up and Down (Page Up and Page Down by ten) step a number field, as in
    // a spin box, within the fields' range.
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (event->type() == QEvent::KeyPress && field &&
        (field == m_start_entry || field == m_start_from_entry)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        int step = 0;
        switch (key->key()) {
        case Qt::Key_Up:
            step = 1;
            break;
        case Qt::Key_Down:
            step = -1;
            break;
        case Qt::Key_PageUp:
            step = 10;
            break;
        case Qt::Key_PageDown:
            step = -10;
            break;
        default:
            break;
        }
        // With a modifier held, the key goes on to the field as usual.
        if (step != 0 && key->modifiers() == Qt::NoModifier) {
            // A fraction is dropped before stepping: "12.9" and Up give 13. Near the end of the
            // range the step is cut short, so 999999995 and Page Up give 1000000000. An unreadable
            // text stays as it is, but the key is still consumed.
            if (const std::optional<int> value = read_number_field(field->text())) {
                const long long next =
                    std::clamp<long long>(*value + step, -NUMBER_LIMIT, NUMBER_LIMIT);
                field->setText(QLocale::c().toString(next));
                field->selectAll();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true once the settings are stored and the window is closing, false when nothing was
// stored.
bool ReportSettingsFrame::save_settings() {
    // The disabled button already stops clicks; this stops a call that does not come through the
    // button.
    if (report_generation_busy())
        return false;
    const std::optional<int> start = read_number_field(m_start_entry->text());
    const std::optional<int> start_from = read_number_field(m_start_from_entry->text());
    // Both lines are updated before the decision, so two bad fields show both errors at once. The
    // numbers must be readable even with numbering off, since both are stored regardless.
    show_error_line(m_start_error, !start);
    show_error_line(m_start_from_error, !start_from);
    if (!start || !start_from) {
        // Nothing is stored and no box shows: the text beside the field says
        // what it takes, and the field to correct gets the focus where it
        // can take it.
        QLineEdit *bad = !start ? m_start_entry : m_start_from_entry;
        if (bad->isEnabled()) {
            bad->setFocus();
            bad->selectAll();
        }
        return false;
    }
    // Reached only with both numbers valid, so the record is never left half updated.
    ReportSettings &settings = m_state.report_settings;
    settings.toc = m_toc_checkbox->isChecked();
    settings.page_numbering = m_numbering_checkbox->isChecked();
    settings.start_page = *start;
    settings.start_from_page = *start_from;
    settings.numbering = m_format_var;
    settings.report_title = m_report_title_entry->text().trimmed();
    settings.pdfa = m_pdfa_checkbox->isChecked();
    settings.cell_text = CellTextMode(m_cell_text_optionmenu->currentData().toInt());
    // The callback may be empty, and calling an empty std::function throws. It runs after the
    // whole record is stored and before the window closes, so it sees the new settings.
    if (m_on_save_callback)
        m_on_save_callback();
    Q_EMIT saved();
    // Deletion on close is deferred to the event loop, so the object is still there for the
    // return.
    close();
    return true;
}
