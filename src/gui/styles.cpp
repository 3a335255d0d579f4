#include "gui/styles.h"

#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace {

// The property the style sheet keys the button looks on.
constexpr char BUTTON_STYLE_PROPERTY[] = "rowcraftButton";

QString style_sheet() {
    const QString bg = COLOR_BACKGROUND, panel = COLOR_PANEL, button = COLOR_BUTTON,
                  active = COLOR_BUTTON_ACTIVE, text = COLOR_TEXT;
    return u"QPushButton { background-color: "_s + button + u"; color: "_s + text +
           u"; border: none; padding: 4px 6px; }\n"
           u"QPushButton[rowcraftButton=\"shell\"] { padding: 6px 10px; }\n"
           u"QPushButton:hover, QPushButton:pressed { background-color: "_s +
           active +
           u"; }\n"
           u"QPushButton:disabled { color: #9a9a9a; }\n"
           u"QLineEdit { background-color: "_s +
           panel + u"; color: "_s + text +
           u"; border: none; padding: 3px; selection-background-color: "_s + active +
           u"; }\n"
           u"QListWidget { background-color: "_s +
           panel + u"; color: "_s + text +
           u"; border: none; outline: 0; }\n"
           u"QListWidget::item:selected { background-color: "_s +
           active + u"; color: "_s + text + u"; }\n";
}

} // namespace

QFont ui_font(int point_size, bool bold) {
    QFont font;
    font.setFamilies({u"Segoe UI"_s, u"Noto Sans"_s, u"DejaVu Sans"_s});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

void apply_app_style() {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QPalette palette;
    const QColor bg(COLOR_BACKGROUND), panel(COLOR_PANEL), button(COLOR_BUTTON),
        active(COLOR_BUTTON_ACTIVE), text(COLOR_TEXT);
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, panel);
    palette.setColor(QPalette::AlternateBase, bg);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, active);
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::ToolTipBase, panel);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    QApplication::setPalette(palette);
    QApplication::setFont(ui_font(11));
    app->setStyleSheet(style_sheet());
}

void style_button(QPushButton *button, ButtonStyle style, int width_chars) {
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty(BUTTON_STYLE_PROPERTY,
                        style == ButtonStyle::Shell ? u"shell"_s : u"menu"_s);
    // Re-polish so the style sheet sees the property set after construction.
    button->style()->unpolish(button);
    button->style()->polish(button);
    if (width_chars > 0) {
        const QFontMetrics metrics(button->font());
        button->setFixedWidth(metrics.horizontalAdvance(u'0') * width_chars + 12);
    }
}

QPushButton *make_button(const QString &text, QWidget *parent, const QString &object_name,
                         ButtonStyle style, int width_chars) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    style_button(button, style, width_chars);
    return button;
}

QLabel *make_heading(const QString &text, QWidget *parent, const QString &object_name,
                     int point_size) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(object_name);
    label->setFont(ui_font(point_size, true));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void bind_shortcuts(QAbstractButton *button, const QList<QKeySequence> &keys) {
    QStringList names;
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, button);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled() && button->isVisible())
                button->click();
        });
        names.append(key.toString(QKeySequence::NativeText));
    }
    const QString shown = names.join(u", "_s);
    button->setToolTip(button->toolTip().isEmpty() ? shown
                                                   : button->toolTip() + u" ("_s + shown + u')');
}
