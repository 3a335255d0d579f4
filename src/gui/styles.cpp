/*
 * Gives the application one dark look and adds what a style sheet can't do alone. apply_app_style
 * sets the palette, font and style sheet, then installs a single event filter on the application.
 * That filter sees the events of all widgets, moves the focus ring as focus changes and repaints
 * disabled symbol buttons under a veil. The button helpers set a property that the style sheet's
 * selectors read, so their looks depend on apply_app_style having run.
 */
#include "gui/styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace {

// The property the style sheet keys the button looks on.
constexpr char BUTTON_STYLE_PROPERTY[] = "rowcraftButton";

// The plain QPushButton rule is also the menu look; the more specific "shell" selector only
// overrides its padding. Because the plain rule sets a text colour, disabled buttons need their
// own rule to turn grey.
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

// Pictographs and arrows (the buttons' symbols); letters, digits and
// punctuation are drawn in the text colour and grey out by themselves.
bool has_symbol(const QString &text) {
    // The lower bound matters because '+', '<' and '=' are Symbol_Math too. The arrow U+2192
    // counts as a symbol, while '+' (U+002B) does not.
    for (const QChar c : text)
        if (c.unicode() >= 0x2190 &&
            (c.category() == QChar::Symbol_Other || c.category() == QChar::Symbol_Math))
            return true;
    return false;
}

// The colour face draws a heavy plus dark grey, which vanishes on a dark
// button; the text faces that have it draw it in the text colour.
void prefer_text_plus(QAbstractButton *button) {
    if (!button->text().contains(QChar(0x2795)))
        return;
    QFont font = button->font();
    QStringList families = font.families();
    // With an empty list the symbol faces would come first and draw the letters as well.
    if (families.isEmpty())
        families = ui_font().families();
    // Appended last, so they serve only characters the earlier faces lack. DejaVu Sans is already
    // among the interface families and is not added twice.
    for (const QString &face : {u"Segoe UI Symbol"_s, u"Symbola"_s, u"DejaVu Sans"_s})
        if (!families.contains(face))
            families.append(face);
    font.setFamilies(families);
    button->setFont(font);
}

// The ring around the widget with the keyboard focus. A sibling of that
// widget, 2 px larger on every side, drawn above it and letting the mouse
// through; it follows the widget's moves and hides with it.
class FocusRing : public QWidget {
public:
    // The target needs a parent: the ring shares it, so both use the same coordinates. Without
    // one, the ring would be a window of its own.
    explicit FocusRing(QWidget *target) : QWidget(target->parentWidget()), m_target(target) {
        setObjectName(u"focus_ring"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        follow();
    }
    QWidget *target() const { return m_target; }
    // Hidden for good and deleted later (the event being handled may be
    // its target's).
    void retire() {
        // The target may have been destroyed already, which empties the QPointer.
        if (m_target)
            m_target->removeEventFilter(this);
        m_target = nullptr;
        // deleteLater waits for the event loop, so the ring must be hidden now to vanish at once.
        hide();
        deleteLater();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            // If the target is raised it would cover the ring, so the ring is raised again. That
            // sends the event to the ring and not the target, so it doesn't loop.
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
            }
        }
        // The filter only observes; the target still gets its event.
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen{QColor(COLOR_FOCUS)};
        pen.setWidth(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen is centred on its path, so the 1 px inset keeps the stroke inside the ring
        // and exactly outside the target.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }

private:
    void follow() {
        if (!m_target)
            return hide();
        // A target at (10, 20) of 100 by 30 gets a ring at (8, 18) of 104 by 34.
        setGeometry(m_target->geometry().adjusted(-2, -2, 2, 2));
        setVisible(m_target->isVisible());
        raise();
    }
    // The target can be deleted before the ring; a QPointer then reads null and follow() hides the
    // ring.
    QPointer<QWidget> m_target;
};

// One per application: moves the ring to each newly focused widget (not
// after a mouse click, where the pointer shows what was chosen) and fades
// symbol buttons while they are disabled.
class AppStyleWatcher : public QObject {
public:
    using QObject::QObject;
    QWidget *ring_target() const {
        return m_ring && m_ring->isVisible() ? m_ring->target() : nullptr;
    }

protected:
    // Runs before the receiver handles its event, for every object of the GUI thread, so the work
    // outside the few cases must stay small.
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
            // Native window objects receive focus events too, and those are not widgets.
            if (watched->isWidgetType())
                focus_in(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event));
            break;
        case QEvent::FocusOut:
            // A popup takes the focus only for a while, so the ring stays for the widget that
            // opened it.
            if (m_ring && m_ring->target() == watched &&
                static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
                drop_ring();
            break;
        case QEvent::Paint:
            if (auto *button = qobject_cast<QAbstractButton *>(watched);
                button && !button->isEnabled() && has_symbol(button->text())) {
                paint_dimmed(button, event);
                // The button has already been painted; passing the event on would draw it again
                // over the veil.
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void focus_in(QWidget *widget, const QFocusEvent *event) {
        const Qt::FocusReason reason = event->reason();
        if (reason == Qt::PopupFocusReason && m_ring && m_ring->target() == widget)
            return; // back from its own drop-down list: as it was
        // The old ring goes even if the new widget gets none, as after a mouse click.
        drop_ring();
        // Windows have no sibling to carry the ring, and a widget with a focus proxy hands its
        // focus to another one.
        if (reason == Qt::MouseFocusReason || widget->isWindow() || !widget->parentWidget() ||
            widget->focusProxy())
            return;
        m_ring = new FocusRing(widget);
    }
    void drop_ring() {
        if (m_ring)
            m_ring->retire();
        // The retired ring lives until the event loop deletes it, so it is forgotten here at once.
        m_ring = nullptr;
    }
    // The button as it draws itself, under a veil of the window colour.
    static void paint_dimmed(QAbstractButton *button, QEvent *event) {
        // Calling event() directly bypasses the application's filter, which would otherwise land
        // here again without end. The cast is needed because event() is public in QObject but
        // protected in the button class.
        static_cast<QObject *>(button)->event(event);
        QPainter painter(button);
        QColor veil(COLOR_BACKGROUND);
        // A white symbol (255) over the background (43) becomes 145 + 43 * 110 / 255, about 164,
        // against 154 for disabled text.
        veil.setAlpha(110); // the symbol ends near the grey of disabled text
        painter.fillRect(button->rect(), veil);
    }
    // The ring belongs to the target's parent and can be destroyed along with it.
    QPointer<FocusRing> m_ring;
};

// The watcher is the application's child, so the QPointer turns null when the application goes,
// and a later one gets a new watcher.
QPointer<AppStyleWatcher> &app_style_watcher() {
    static QPointer<AppStyleWatcher> watcher;
    return watcher;
}

} // namespace

QWidget *focus_ring_target() {
    return app_style_watcher() ? app_style_watcher()->ring_target() : nullptr;
}

// Faces are tried in list order, and later ones also fill in characters missing from the first.
QFont ui_font(int point_size, bool bold) {
    QFont font;
    font.setFamilies({u"Segoe UI"_s, u"Noto Sans"_s, u"DejaVu Sans"_s});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

void apply_app_style() {
    // Null without an application object, or with one that has no widget support; then nothing is
    // set.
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
    // setColor without a group sets all groups, so the disabled greys have to come after the
    // general colours.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    QApplication::setPalette(palette);
    QApplication::setFont(ui_font(11));
    app->setStyleSheet(style_sheet());
    // A repeated call renews the look but must not add a second watcher, which would draw a second
    // ring.
    if (!app_style_watcher()) {
        app_style_watcher() = new AppStyleWatcher(app);
        app->installEventFilter(app_style_watcher());
    }
}

void style_button(QPushButton *button, ButtonStyle style, int width_chars) {
    button->setCursor(Qt::PointingHandCursor);
    // May change the font, so it has to run before the width is measured below.
    prefer_text_plus(button);
    button->setProperty(BUTTON_STYLE_PROPERTY,
                        style == ButtonStyle::Shell ? u"shell"_s : u"menu"_s);
    // Re-polish so the style sheet sees the property set after construction.
    button->style()->unpolish(button);
    button->style()->polish(button);
    if (width_chars > 0) {
        const QFontMetrics metrics(button->font());
        // The extra 12 px equal the menu look's 6 px padding on both sides. With a '0' of 8 px, 20
        // characters give 172 px.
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
        // Owned by the button and removed with it. A key bound twice in one active window is
        // ambiguous to Qt, and then activated is not emitted.
        auto *shortcut = new QShortcut(key, button);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled() && button->isVisible())
                button->click();
        });
        names.append(key.toString(QKeySequence::NativeText));
    }
    // The keys become the whole tooltip if there was none; otherwise "Open" becomes "Open (Ctrl+O,
    // F2)". Set the tooltip before binding, since setting it later would drop the keys.
    const QString shown = names.join(u", "_s);
    button->setToolTip(button->toolTip().isEmpty() ? shown
                                                   : button->toolTip() + u" ("_s + shown + u')');
}
