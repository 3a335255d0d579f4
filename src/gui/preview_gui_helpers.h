#pragma once

#include <QFont>
#include <QLatin1StringView>
#include <QString>

class QPushButton;
class QWidget;
class SheetPageView;

// The look of the preview screen, in pixels of the on-screen page.
inline constexpr int HEADER_HEIGHT = 40; // a page's header band
inline constexpr int FOOTER_HEIGHT = 30; // a page's footer band
inline constexpr QLatin1StringView BG_COLOR{"#2b2b2b"};
inline constexpr QLatin1StringView PAGE_BG{"#ffffff"};
inline constexpr QLatin1StringView HEADER_BG{"#4a4a4a"};
inline constexpr QLatin1StringView FOOTER_BG{"#4a4a4a"};
inline constexpr QLatin1StringView TEXT_COLOR{"#ffffff"};
inline constexpr QLatin1StringView BTN_BG{"#4a4a4a"};
inline constexpr QLatin1StringView BTN_HOVER{"#5a5a5a"};

// The table on a page: its empty area, text, headings and the two stripes
// (the printed page's: a 95 % grey band on every other row, white paper).
inline constexpr QLatin1StringView TABLE_BG{"#f9f9f9"};
inline constexpr QLatin1StringView TABLE_TEXT{"#333333"};
inline constexpr QLatin1StringView HEADING_BG{"#727272"};
inline constexpr QLatin1StringView ROW_SHADED{"#f2f2f2"};
inline constexpr QLatin1StringView ROW_PLAIN{"#ffffff"};

// A page is drawn in the printed page's proportions: the printed page's
// heading row (25 pt) and body rows (20 pt) scaled by the on-screen page
// height over the printed one (1123 px over 841.8898 pt).
inline constexpr double PRINTED_PAGE_HEIGHT_PT = 841.8898;
inline constexpr int TABLE_HEADING_HEIGHT = int(25 * 1123 / PRINTED_PAGE_HEIGHT_PT + 0.5); // 33
inline constexpr int TABLE_ROW_HEIGHT = int(20 * 1123 / PRINTED_PAGE_HEIGHT_PT + 0.5);     // 27

// Body text, page labels, sheet tabs and buttons (Segoe UI 10, or the
// system's sans where it is missing). Functions, since a font needs the
// running application to resolve its fallback.
QFont FONT_MAIN();
// Page titles, table headings and file tabs (Segoe UI 11, bold).
QFont FONT_BOLD();

// The preview's button: flat, borderless, BTN_BG turning BTN_HOVER under the
// pointer and while pressed, hand cursor, 3 px above and below the text, as
// wide as its text. `object_name` names it for tests and screen readers.
QPushButton *styled_button(const QString &text, QWidget *parent, const QString &object_name);

// Spreads the table width over the painted columns: 60 px for each column
// headed "✔" or "Strona", the others share the rest evenly to the last pixel
// (at least 50 px each). Display only: the next refill of the view restores
// the even split. A view with no column is left alone.
void auto_fit_columns(SheetPageView &table);
