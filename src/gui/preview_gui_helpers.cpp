#include "gui/preview_gui_helpers.h"

#include "gui/sheet_page_view.h"
#include "gui/styles.h"

#include <QPushButton>

#include <algorithm>

using namespace Qt::StringLiterals;

QFont FONT_MAIN() {
    return ui_font(10);
}

QFont FONT_BOLD() {
    return ui_font(11, true);
}

QPushButton *styled_button(const QString &text, QWidget *parent, const QString &object_name) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(FONT_MAIN());
    button->setFlat(true);
    const QString bg = BTN_BG, hover = BTN_HOVER, text_color = TEXT_COLOR;
    button->setStyleSheet(u"QPushButton { background-color: "_s + bg + u"; color: "_s + text_color +
                          u"; border: none; padding: 3px 8px; }"_s +
                          u"QPushButton:hover, QPushButton:pressed { background-color: "_s + hover +
                          u"; color: "_s + text_color + u"; }"_s);
    return button;
}

void auto_fit_columns(SheetPageView &table) {
    const QStringList headers = table.column_headers();
    if (headers.isEmpty())
        return;
    auto special = [](const QString &h) { return h == u"✔"_s || h == u"Strona"_s; };
    const int normal = int(std::count_if(headers.begin(), headers.end(),
                                         [&](const QString &h) { return !special(h); }));
    // The two special columns' 120 px come off whether or not they are there.
    const int normal_width =
        normal >= 1 ? std::max(50, (table.table_width() - 2 * 60) / normal) : 50;
    QList<int> widths;
    for (const QString &h : headers)
        widths.append(special(h) ? 60 : normal_width);
    table.set_column_widths(widths);
}
