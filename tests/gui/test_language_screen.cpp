/*
 * Checks that typing narrows the list of languages and that a double click, Return or Enter
 * reports the chosen name through language_chosen. Each test builds its own LanguageScreen and
 * sends mouse and key events to its real widgets; those about choosing count the signals with a
 * QSignalSpy. The filter test runs the same rows through the plain function filter_languages and
 * through the screen, so the two must agree. The expected names depend on the content and order of
 * PreviewState::SUPPORTED_LANGUAGES, so a change to that list means going over the rows and row
 * numbers here.
 */
#include "gui/language_screen.h"
#include "core/preview_state.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Reads every item the list holds, whether visible or not, so the tests expect a filter to take
// items out rather than hide them.
QStringList shown(const QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// QTest::keyClicks takes Latin-1 only; this types any text, key by key.
void type_text(QWidget *widget, const QString &text) {
    // The key code is unknown and the text travels in the event, which is what a line edit
    // inserts. One event carries one QChar, so a character outside the Basic Multilingual Plane
    // would arrive in two halves.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}
} // namespace

class TestLanguageScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        // "sk" may stand anywhere in the name: in the middle of "Polski", at the end of "Norsk".
        // The names keep the order of the full list and are not ranked by where the match is.
        const QStringList sk = {u"Polski"_s, u"Svenska"_s, u"Norsk"_s, u"Dansk"_s, u"Íslenska"_s};
        QTest::newRow("sk") << u"sk"_s << sk;
        QTest::newRow("SK") << u"SK"_s << sk;
        QTest::newRow("an") << u"an"_s
                            << QStringList{u"Français"_s, u"Italiano"_s, u"Dansk"_s,
                                           u"Nederlands"_s, u"Indonesian"_s};
        // Case is ignored beyond ASCII too: "ÍSL" finds "Íslenska". The accent still counts, as
        // the next row shows.
        QTest::newRow("ÍSL") << u"ÍSL"_s << QStringList{u"Íslenska"_s};
        QTest::newRow("isl stays apart from Ísl") << u"isl"_s << QStringList();
        QTest::newRow("РУС") << u"РУС"_s << QStringList{u"Русский"_s};
        QTest::newRow("no match") << u"xyz"_s << QStringList();
        // An empty filter matches every name, so the result is the full list.
        QTest::newRow("empty") << QString() << PreviewState::SUPPORTED_LANGUAGES;
    }

    // Typing into the real field filters the real list.
    void filter() {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        // The function is checked first, so a failure here points to the matching and a failure
        // further down to the screen.
        QCOMPARE(filter_languages(PreviewState::SUPPORTED_LANGUAGES, typed), expected);

        LanguageScreen screen(PreviewState::SUPPORTED_LANGUAGES);
        QCOMPARE(shown(screen.language_list()), PreviewState::SUPPORTED_LANGUAGES);
        type_text(screen.filter_field(), typed);
        QCOMPARE(shown(screen.language_list()), expected);
        // Deleting the text brings every name back, in the fixed order.
        screen.filter_field()->clear();
        QCOMPARE(shown(screen.language_list()), PreviewState::SUPPORTED_LANGUAGES);
    }

    void double_click_chooses() {
        LanguageScreen screen(PreviewState::SUPPORTED_LANGUAGES);
        // Clicks go to real positions, so the window needs a size and must be on the screen before
        // an item's rectangle is asked for.
        screen.resize(600, 400);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QSignalSpy chosen(&screen, &LanguageScreen::language_chosen);
        QListWidget *list = screen.language_list();
        // visualItemRect gives viewport coordinates, so the mouse events below go to the viewport
        // and not to the list widget. Item 2 is the third name, "Deutsch".
        const QRect rect = list->visualItemRect(list->item(2));
        // A real double click: press and release, then the double click event.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        // A single click may select the line but must not choose it.
        QCOMPARE(chosen.count(), 0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), u"Deutsch"_s);
    }

    // Return in the field takes the selected line, even when the typed text
    // is only part of its name.
    void return_in_field_chooses_selected_line() {
        LanguageScreen screen(PreviewState::SUPPORTED_LANGUAGES);
        QSignalSpy chosen(&screen, &LanguageScreen::language_chosen);
        type_text(screen.filter_field(), u"sk"_s);
        // Rows count within the filtered list: after "sk" it starts with "Polski", "Svenska", so
        // item 1 is "Svenska". The Return key then goes to the field, not to the list.
        screen.language_list()->item(1)->setSelected(true);
        QTest::keyClick(screen.filter_field(), Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), u"Svenska"_s);
    }

    // The two ways to have no selected line: a full list where none was picked, and a list left
    // empty by the filter.
    void nothing_selected_does_nothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("all names shown") << QString();
        QTest::newRow("no name matches") << u"xyz"_s;
    }

    void nothing_selected_does_nothing() {
        QFETCH(QString, typed);
        LanguageScreen screen(PreviewState::SUPPORTED_LANGUAGES);
        QSignalSpy chosen(&screen, &LanguageScreen::language_chosen);
        type_text(screen.filter_field(), typed);
        QTest::keyClick(screen.filter_field(), Qt::Key_Return);
        // Return and the keypad's Enter are different key codes, so both are tried.
        QTest::keyClick(screen.filter_field(), Qt::Key_Enter);
        QCOMPARE(chosen.count(), 0);
    }

    // Arrow keys select a line of the list, Return there chooses it.
    void return_in_list_chooses() {
        LanguageScreen screen(PreviewState::SUPPORTED_LANGUAGES);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QSignalSpy chosen(&screen, &LanguageScreen::language_chosen);
        QListWidget *list = screen.language_list();
        list->setFocus();
        // Fixes the starting point: from row 0 one Down lands on row 1, "English".
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().first()->text(), u"English"_s);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), u"English"_s);
    }

    // Typing a filter with one match and Enter chooses it; the arrows in the
    // field move through the list.
    void keyboard_in_the_field() {
        LanguageScreen screen(PreviewState::SUPPORTED_LANGUAGES);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QSignalSpy chosen(&screen, &LanguageScreen::language_chosen);
        QLineEdit *field = screen.filter_field();
        type_text(field, u"sk"_s); // Polski, Svenska, Norsk, Dansk, Íslenska
        // With no line selected yet, the first Down takes "Polski" and the second moves on to
        // "Svenska". The focus stays in the field all the while.
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(screen.language_list()->selectedItems().first()->text(), u"Svenska"_s);
        QTest::keyClick(field, Qt::Key_Up);
        QTest::keyClick(field, Qt::Key_Up); // stays on the first line
        QCOMPARE(screen.language_list()->selectedItems().first()->text(), u"Polski"_s);
        field->clear();
        // Lower case finds "Русский" as well. It is the only line left and no arrow key follows,
        // so Return must choose it without a selection made by hand.
        type_text(field, u"рус"_s);
        QCOMPARE(screen.language_list()->count(), 1);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.first().first().toString(), u"Русский"_s);
    }
};

QTEST_MAIN(TestLanguageScreen)
#include "test_language_screen.moc"
