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
    // Only the special columns there take their 60 px; the others share the
    // rest to the last pixel (the first ones get the remainder), so the table
    // is filled to its right edge unless the 50 px minimum makes it wider.
    const int rest = table.table_width() - 60 * (int(headers.size()) - normal);
    const int share = normal >= 1 ? rest / normal : 50;
    const bool at_minimum = share < 50;
    int remainder = normal >= 1 && !at_minimum ? rest - share * normal : 0;
    QList<int> widths;
    for (const QString &h : headers) {
        if (special(h)) {
            widths.append(60);
            continue;
        }
        widths.append(at_minimum ? 50 : share + (remainder > 0 ? 1 : 0));
        if (remainder > 0)
            --remainder;
    }
    table.set_column_widths(widths);
}
