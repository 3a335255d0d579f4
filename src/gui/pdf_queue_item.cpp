#include "gui/pdf_queue_item.h"

#include "core/pagination.h"
#include "core/plural_rules.h"
#include "core/preview_state.h"
#include "core/sheet_pages.h"
#include "gui/dialogs.h"
#include "gui/styles.h"
#include "core/text_tables.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Width of a field holding `chars` digits, as the fields' own font sets them.
int field_width(const QLineEdit *field, int chars) {
    return QFontMetrics(field->font()).horizontalAdvance(u'0') * chars + 8;
}

QLineEdit *make_field(QWidget *parent, const QString &name, const QString &text, int chars,
                      const QString &accessible_name) {
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setFont(ui_font(11));
    field->setFixedWidth(field_width(field, chars));
    field->setCursorPosition(0); // a long text shows its beginning
    field->setAccessibleName(accessible_name);
    return field;
}

QLabel *make_label(QWidget *parent, const QString &name, const QString &text) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(ui_font(11));
    return label;
}

// Names are the user's: each keeps its own direction inside the line.
QString file_name(const QueueEntry &entry) {
    return bidi_isolated(QFileInfo(entry.file_path()).fileName());
}

} // namespace

PDFQueueItem::PDFQueueItem(QWidget *parent, QueueEntryPtr data, PreviewState &preview_state,
                           std::function<void()> update_callback)
    : QFrame(parent), m_data(std::move(data)), m_state(preview_state),
      m_update_callback(std::move(update_callback)), m_is_toc(m_data->is_toc()) {
    setObjectName(u"queue_tile"_s);
    setFrameShape(QFrame::NoFrame);

    const TextTable &t = translations(m_state.language);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6); // 5 px inner margin inside a 1 px border
    column->setSpacing(4);

    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    m_label = make_label(this, u"summary"_s, QString());
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setWordWrap(true);
    top->addWidget(m_label, 1);
    // The symbols alone say nothing to a screen reader: each button also has
    // its action as accessible name and tooltip.
    auto add_button = [&](const QString &text, const QString &name, const QString &action_key) {
        QPushButton *button = make_button(text, this, name, ButtonStyle::Menu, 2);
        button->setAccessibleName(t.text(action_key));
        button->setToolTip(t.text(action_key));
        button->setFont(ui_font(11));
        style_button(button, ButtonStyle::Menu, 2);
        top->addWidget(button);
        return button;
    };
    m_btn_top = add_button(u"⏫"_s, u"btn_top"_s, u"move_to_top"_s);
    m_btn_bottom = add_button(u"⏬"_s, u"btn_bottom"_s, u"move_to_bottom"_s);
    m_btn_up = add_button(u"↑"_s, u"btn_up"_s, u"move_up"_s);
    m_btn_down = add_button(u"↓"_s, u"btn_down"_s, u"move_down"_s);
    if (!m_is_toc) {
        m_btn_remove = add_button(u"❌"_s, u"btn_remove"_s, u"remove_section"_s);
    } else {
        // An empty place where the other tiles have "❌", so the move
        // buttons of every tile stand in one column.
        QPushButton *place = add_button(u"❌"_s, u"remove_place"_s, u"remove_section"_s);
        QSizePolicy keep = place->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        place->setSizePolicy(keep);
        place->hide();
    }
    column->addLayout(top);

    if (m_is_toc)
        return;

    // The entry keeps its variables for the run: the preview shows them, and
    // an entry that comes back (undo, a later screen) brings its texts along.
    m_data->ensure_vars();
    auto *fields = new QHBoxLayout;
    fields->setContentsMargins(0, 2, 0, 2);
    fields->setSpacing(0);
    fields->addWidget(make_label(this, u"title_label"_s, t.text(u"title"_s)));
    fields->addSpacing(5);
    m_title_entry =
        make_field(this, u"title_entry"_s, m_data->title_var->get(), 30, t.text(u"title"_s));
    fields->addWidget(m_title_entry);
    fields->addSpacing(15); // 5 px after the field and 10 px before the next label
    fields->addWidget(make_label(this, u"footer_label"_s, t.text(u"footer"_s)));
    fields->addSpacing(5);
    m_footer_entry =
        make_field(this, u"footer_entry"_s, m_data->footer_var->get(), 20, t.text(u"footer"_s));
    fields->addWidget(m_footer_entry);
    fields->addSpacing(5);
    if (UserPdfPart *pdf = m_data->user_pdf()) {
        fields->addSpacing(10);
        m_numbered_box = new QCheckBox(t.text(u"number_these_pages"_s), this);
        m_numbered_box->setObjectName(u"numbered_box"_s);
        m_numbered_box->setFont(ui_font(11));
        // White text, the box in the fields' colour so that it shows on the tile.
        QPalette palette = m_numbered_box->palette();
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, QColor(COLOR_TEXT));
        palette.setColor(QPalette::Base, QColor(COLOR_QUEUE_AREA));
        palette.setColor(QPalette::Button, QColor(COLOR_QUEUE_AREA));
        m_numbered_box->setPalette(palette);
        m_numbered_box->setChecked(pdf->numbered);
        // Whether the stamps print moves no page: nothing is renumbered.
        connect(m_numbered_box, &QCheckBox::toggled, this, [this](bool on) {
            if (UserPdfPart *part = m_data->user_pdf())
                part->numbered = on;
        });
        fields->addWidget(m_numbered_box);
    }
    fields->addStretch(1);
    column->addLayout(fields);

    ObservableText *title_var = m_data->title_var.get();
    ObservableText *footer_var = m_data->footer_var.get();
    connect(m_title_entry, &QLineEdit::textEdited, title_var, &ObservableText::set);
    connect(m_footer_entry, &QLineEdit::textEdited, footer_var, &ObservableText::set);
    // Connected with the tile as context: a destroyed tile stops listening.
    connect(title_var, &ObservableText::changed, this, [this](const QString &text) {
        if (m_title_entry->text() != text) {
            m_title_entry->setText(text);
            m_title_entry->setCursorPosition(0);
        }
        on_title_change(text);
    });
    // The entry's own listener stores the footer as typed; a footer moves no
    // page, so nothing else happens.
    connect(footer_var, &ObservableText::changed, this, [this](const QString &text) {
        if (m_footer_entry->text() != text) {
            m_footer_entry->setText(text);
            m_footer_entry->setCursorPosition(0);
        }
    });
}

void PDFQueueItem::detach() {
    m_update_callback = {};
    if (m_data->title_var)
        disconnect(m_data->title_var.get(), nullptr, this, nullptr);
    if (m_data->footer_var)
        disconnect(m_data->footer_var.get(), nullptr, this, nullptr);
    if (m_title_entry)
        disconnect(m_title_entry, &QLineEdit::textEdited, nullptr, nullptr);
    if (m_footer_entry)
        disconnect(m_footer_entry, &QLineEdit::textEdited, nullptr, nullptr);
    if (m_numbered_box)
        disconnect(m_numbered_box, &QCheckBox::toggled, nullptr, nullptr);
}

void PDFQueueItem::update_label() {
    m_start_page = m_data->start_page.value_or(1);
    m_end_page = m_data->end_page.value_or(m_start_page);
    m_label->setText(summary_text(*m_data, m_state));
}

void PDFQueueItem::on_title_change(const QString &text) {
    m_data->title = text.trimmed();
    if (m_update_callback)
        m_update_callback();
}

QString PDFQueueItem::summary_text(const QueueEntry &entry, const PreviewState &state) {
    const TextTable &t = translations(state.language);
    const QLocale c = QLocale::c();
    const int start = entry.start_page.value_or(1);
    const int end = entry.end_page.value_or(start);
    // The range reads left to right in every language ("2-4", never "4-2").
    const QString range = t.text(u"page"_s) + u' ' +
                          bidi_isolated(c.toString(start) + u'-' + c.toString(end)) + u": "_s;
    const SheetPart *sheet = entry.sheet();
    const QString sheet_name = sheet ? bidi_isolated(sheet->sheet_name) : QString();
    if (entry.is_toc())
        return range + t.text(u"toc"_s);
    if (!sheet)
        return range + u"PDF "_s + file_name(entry);

    const int rows = int(sheet->rows.size());
    const int cols = int(sheet->cols.size());
    const PageEstimate estimate = calculate_pages(rows, state.orientation);
    const int pages = section_page_count(rows, cols, state.orientation);
    // A section without pages has no page range to show (it would run backwards).
    const QString shown_range = end < start ? QString() : range;
    const SheetPages *previewed = state.find_sheet({entry.file_path(), sheet->sheet_name});
    if (pages == 0 && previewed && previewed->texts()->column_count() == 0)
        return file_name(entry) + u" – "_s + sheet_name + u" | "_s +
               t.text(u"tile_sheet_empty"_s);
    QString line = shown_range + file_name(entry) + u" – "_s + sheet_name +
                   u" | "_s + counted_text(state.language, u"rows_count"_s, rows) + u" / "_s +
                   counted_text(state.language, u"columns_count"_s, cols) + u" | "_s +
                   c.toString(estimate.rows_per_page) + u" / "_s + t.text(u"page"_s).toLower() +
                   u" | "_s + counted_text(state.language, u"pages_count"_s, pages);
    if (pages == 0)
        line += u" | "_s + t.text(u"page_count_zero"_s);
    return line;
}
