#pragma once

#include <QKeySequence>
#include <QList>

class QAbstractButton;

#include <QFont>
#include <QLatin1StringView>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The palette shared by every screen.
inline constexpr QLatin1StringView COLOR_BACKGROUND{"#2b2b2b"}; // windows and screens
inline constexpr QLatin1StringView COLOR_PANEL{"#3a3a3a"};      // panels, fields, lists
inline constexpr QLatin1StringView COLOR_BUTTON{"#4a4a4a"};
inline constexpr QLatin1StringView COLOR_BUTTON_ACTIVE{"#5a5a5a"}; // hovered or pressed; selection
inline constexpr QLatin1StringView COLOR_TEXT{"#ffffff"};
inline constexpr QLatin1StringView COLOR_QUEUE_AREA{
    "#2f2f2f"}; // the queue screen's list and fields
// The keyboard focus ring: light enough to see on every dark surface.
inline constexpr QLatin1StringView COLOR_FOCUS{"#5eb1ff"};

// The interface font (Segoe UI, falling back to Noto Sans where it is not
// installed) in points.
QFont ui_font(int point_size = 11, bool bold = false);

// Sets the shared palette, the interface font (11 pt) and the style sheet on
// the application: flat borderless buttons, borderless fields and lists, the
// selected-line colours. Applies to every window, dialogs included. Call once
// the QApplication exists; calling it again is harmless. Also installs the
// focus ring (focus_ring_target) and draws buttons whose text holds symbols
// under a veil of the window colour while they are disabled (the symbol
// faces ignore the grey text colour, so they would look enabled).
void apply_app_style();

// The widget the keyboard focus ring is drawn around, or null when none is
// on show (no focus, or the focus came from a mouse click). The ring is a
// widget of its own named "focus_ring", a sibling just above the focused
// widget, so it shows whatever style sheet the widget has.
QWidget *focus_ring_target();


// The two button looks. Shell buttons have 10 px by 6 px inner margins; menu
// buttons keep small default margins and a width in average characters.
enum class ButtonStyle { Shell, Menu };

// A flat button with the hand cursor, named for tests and screen readers.
// `width_chars` (menu buttons only, 0 = natural width) fixes the width to that
// many average characters of the button's font.
QPushButton *make_button(const QString &text, QWidget *parent, const QString &object_name,
                         ButtonStyle style = ButtonStyle::Shell, int width_chars = 0);

// Gives an existing button the hand cursor and the chosen look.
void style_button(QPushButton *button, ButtonStyle style = ButtonStyle::Shell, int width_chars = 0);

// A heading label in the interface font, bold, at `point_size`.
// Keyboard shortcuts for `button`, active while it is on show in the
// active window; each clicks it (nothing happens while it is disabled). The
// keys are added to its tooltip.
void bind_shortcuts(QAbstractButton *button, const QList<QKeySequence> &keys);

QLabel *make_heading(const QString &text, QWidget *parent, const QString &object_name,
                     int point_size = 13);
