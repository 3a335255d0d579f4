/*
 * Drives a settings window for report options and checks how it moves values between its widgets
 * and a shared record. A typical test builds a PreviewState, opens a ReportSettingsFrame on it,
 * works the widgets by simulated input or direct calls, then reads state.report_settings back. The
 * window fills its widgets from the record when it is built and writes to it only on a successful
 * save. Two data-driven tests feed rows of text to the number fields, covering parsing and
 * stepping by key. Hooks rebuilt around each test catch dialog requests, so a test can prove that
 * no box was asked for.
 */
#include "gui_test_support.h"
#include "core/preview_state.h"
#include "gui/report_settings_frame.h"
#include "gui/styles.h"
#include "core/text_tables.h"

#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Compares field by field, so a setting added to ReportSettings stays unnoticed by the "nothing
// stored" tests until it is added here too.
bool same(const ReportSettings &a, const ReportSettings &b) {
    return a.toc == b.toc && a.page_numbering == b.page_numbering && a.start_page == b.start_page &&
           a.start_from_page == b.start_from_page && a.numbering == b.numbering &&
           a.report_title == b.report_title && a.pdfa == b.pdfa;
}

// Replaces the contents through key events, so the field reacts as it does to a user. Empty text
// just clears the field. It does not give the field focus; a test that depends on focus sets it
// itself.
void retype(QLineEdit *field, const QString &text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    // QTest types Latin-1 only; other characters go in as a paste would.
    bool latin1 = true;
    // The cut is at 0x80, so even "ó" (0xF3) counts as another character. One such character sends
    // the whole string through insert().
    for (QChar c : text)
        latin1 = latin1 && c.unicode() < 0x80;
    if (latin1)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name without the suffix, which then runs once per row.
class TestReportSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { apply_app_style(); }
    // Runs before each test and each data row, so dialog requests recorded by one case cannot be
    // counted in the next.
    void init() { m_hooks = std::make_unique<GuiTestHooks>(); }
    void cleanup() { m_hooks.reset(); }

    void opens_with_the_record_as_the_state_starts();
    void numbering_switch_enables_and_disables();
    void number_fields_data();
    void number_fields();
    void refused_number_says_why_beside_the_field();
    void arrow_keys_step_a_number_field_data();
    void arrow_keys_step_a_number_field();
    void saves_every_option_and_closes();
    void disabled_fields_are_saved_too();
    void closing_without_save_stores_nothing();
    void stored_format_shows_in_the_interface_language();

private:
    // Holds an object only between init() and cleanup(); the tests reach the recorded requests
    // through it.
    std::unique_ptr<GuiTestHooks> m_hooks;
};

void TestReportSettings::opens_with_the_record_as_the_state_starts() {
    PreviewState state;
    state.set_language(u"English"_s);
    // The record is declared before the window, so it is destroyed after it. The same order is
    // kept in the other tests.
    ReportSettingsFrame window(nullptr, state);
    QCOMPARE(window.windowTitle(), u"Report Settings"_s);
    QCOMPARE(window.size(), QSize(400, 350));
    QVERIFY(window.isWindow());
    QCOMPARE(window.toc_checkbox()->text(), u"Add Table of Contents"_s);
    QVERIFY(!window.toc_checkbox()->isChecked());
    QCOMPARE(window.numbering_checkbox()->text(), u"Add Page Numbers"_s);
    QVERIFY(window.numbering_checkbox()->isChecked());
    QCOMPARE(window.start_entry()->text(), u"1"_s);
    QCOMPARE(window.start_from_entry()->text(), u"1"_s);
    QCOMPARE(window.format_optionmenu()->currentText(), u"1,2,3"_s);
    QCOMPARE(window.format_optionmenu()->count(), 3);
    QCOMPARE(window.format_optionmenu()->itemText(2), u"Page x of y"_s);
    QVERIFY(window.start_entry()->isEnabled());
    QVERIFY(window.start_from_entry()->isEnabled());
    QVERIFY(window.format_optionmenu()->isEnabled());
    QVERIFY(window.save_button()->isEnabled());
    QCOMPARE(window.save_button()->text(), u"Save"_s);
    QCOMPARE(window.report_title_entry()->text(), QString());
    QCOMPARE(window.report_title_entry()->accessibleName(), u"Report title"_s);
    QCOMPARE(window.pdfa_checkbox()->text(), u"PDF/A"_s);
    QVERIFY(!window.pdfa_checkbox()->isChecked());

    // Values come from the record as it stands when the window opens.
    state.report_settings.toc = true;
    // A negative start page is a valid setting and must be shown with its sign.
    state.report_settings.start_page = -4;
    state.report_settings.numbering = NumberingKind::Roman;
    state.report_settings.report_title = u"Quarterly Report"_s;
    state.report_settings.pdfa = true;
    // Built while the first window still exists: each window reads the record in its constructor,
    // so the changes above need no notification to show up here.
    ReportSettingsFrame second(nullptr, state);
    QCOMPARE(second.report_title_entry()->text(), u"Quarterly Report"_s);
    QVERIFY(second.pdfa_checkbox()->isChecked());
    QVERIFY(second.toc_checkbox()->isChecked());
    QCOMPARE(second.start_entry()->text(), u"-4"_s);
    QCOMPARE(second.format_optionmenu()->currentText(), u"i,ii,iii"_s);
}

void TestReportSettings::numbering_switch_enables_and_disables() {
    PreviewState state;
    // Starting with numbering off proves that the constructor already applies the switch. The two
    // clicks below then cover off to on and on to off.
    state.report_settings.page_numbering = false;
    ReportSettingsFrame window(nullptr, state);
    QVERIFY(!window.start_entry()->isEnabled());
    QVERIFY(!window.start_from_entry()->isEnabled());
    QVERIFY(!window.format_optionmenu()->isEnabled());

    QTest::mouseClick(window.numbering_checkbox(), Qt::LeftButton, {},
                      window.numbering_checkbox()->rect().center());
    QVERIFY(window.numbering_checkbox()->isChecked());
    QVERIFY(window.start_entry()->isEnabled());
    // Typed while the field is enabled, so that the later check can tell kept contents from a
    // reset to the default "1".
    retype(window.start_entry(), u"7"_s);
    QTest::mouseClick(window.numbering_checkbox(), Qt::LeftButton, {},
                      window.numbering_checkbox()->rect().center());
    QVERIFY(!window.start_entry()->isEnabled());
    QVERIFY(!window.start_from_entry()->isEnabled());
    QVERIFY(!window.format_optionmenu()->isEnabled());
    QCOMPARE(window.start_entry()->text(), u"7"_s); // keeps its contents
    // The check buttons and Save stay usable.
    QVERIFY(window.toc_checkbox()->isEnabled());
    // Save has to stay enabled because the values behind the switch are stored as well, as
    // disabled_fields_are_saved_too() shows.
    QVERIFY(window.save_button()->isEnabled());
}

// An optional without a value marks text that must be refused. Accepted text is an optional sign
// and ASCII digits, with blanks allowed around it and a decimal part that is cut off, not rounded.
void TestReportSettings::number_fields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("value");
    QTest::newRow("whole") << u"10"_s << std::optional<int>(10);
    QTest::newRow("zero") << u"0"_s << std::optional<int>(0);
    QTest::newRow("negative") << u"-3"_s << std::optional<int>(-3);
    QTest::newRow("plus sign") << u"+4"_s << std::optional<int>(4);
    QTest::newRow("blanks around") << u" 7 "_s << std::optional<int>(7);
    QTest::newRow("decimal cut") << u"2.9"_s << std::optional<int>(2);
    QTest::newRow("negative decimal cut toward zero") << u"-2.9"_s << std::optional<int>(-2);
    // One digit on either side of the point is enough: ".5" gives 0, while "." alone is refused
    // further down.
    QTest::newRow("fraction only") << u".5"_s << std::optional<int>(0);
    QTest::newRow("leading zeros") << u"007"_s << std::optional<int>(7);
    QTest::newRow("limit") << u"1000000000"_s << std::optional<int>(1000000000);
    QTest::newRow("empty") << QString() << std::optional<int>();
    QTest::newRow("blanks") << u"   "_s << std::optional<int>();
    QTest::newRow("letters") << u"abc"_s << std::optional<int>();
    QTest::newRow("number and letters") << u"12a"_s << std::optional<int>();
    QTest::newRow("comma decimal") << u"2,5"_s << std::optional<int>();
    // A general floating-point parser would read this as 1000; the field refuses exponents.
    QTest::newRow("exponent") << u"1e3"_s << std::optional<int>();
    QTest::newRow("sign only") << u"-"_s << std::optional<int>();
    QTest::newRow("point only") << u"."_s << std::optional<int>();
    QTest::newRow("two points") << u"1.2.3"_s << std::optional<int>();
    // The limit is inclusive: 1000000000 passes and one more fails. Both fit a 32-bit int, so this
    // row tests the range rule, and the 20-digit row below tests text too long even for 64 bits.
    QTest::newRow("beyond the limit") << u"1000000001"_s << std::optional<int>();
    QTest::newRow("overflowing") << u"99999999999999999999"_s << std::optional<int>();
    // An Arabic-Indic two: a digit by Unicode, but not one the field takes. It also goes in
    // through the insert() branch of retype().
    QTest::newRow("other digits") << u"٢"_s << std::optional<int>();
}

void TestReportSettings::number_fields() {
    QFETCH(QString, text);
    QFETCH(std::optional<int>, value);
    // Checks the parser alone first, so a failure here is told apart from one in the window.
    QCOMPARE(ReportSettingsFrame::read_number_field(text), value);

    // Through the window, in either field.
    for (bool first_field : {true, false}) {
        PreviewState state;
        // No row yields 5 or 6, so a save that left the old number in place could not pass by
        // chance.
        state.report_settings.start_page = 5;
        state.report_settings.start_from_page = 6;
        const ReportSettings before = state.report_settings;
        int saves = 0;
        // On the heap because a successful Save closes the window and it deletes itself. The
        // callback holds a reference to saves, so the window must be gone before the loop body
        // ends.
        auto *window = new ReportSettingsFrame(nullptr, state, [&saves] { ++saves; });
        QPointer<ReportSettingsFrame> guard = window;
        window->show();
        retype(first_field ? window->start_entry() : window->start_from_entry(), text);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        if (value) {
            QCOMPARE(saves, 1);
            QCOMPARE(first_field ? state.report_settings.start_page
                                 : state.report_settings.start_from_page,
                     *value);
            // Deletion waits for the event loop, so the check is retried until the QPointer turns
            // null.
            QTRY_VERIFY(!guard); // closed and gone
        } else {
            // Nothing stored, no callback, no box, the window stays open.
            QCOMPARE(saves, 0);
            QVERIFY(same(state.report_settings, before));
            // The pointer is tested first, so a window that did go away is reported as a failure
            // instead of being dereferenced.
            QVERIFY(guard && window->isVisible());
            QVERIFY(m_hooks->dialogs.requests.isEmpty());
            // A refused Save leaves the window open, so nothing else would delete it.
            delete window;
        }
    }
}

// Each number field has a hint under it, so the two are not confused; a
// Save refused for a field tells beside it what it takes, in the interface
// language, until it holds a number again.
void TestReportSettings::refused_number_says_why_beside_the_field() {
    PreviewState state;
    state.set_language(u"Deutsch"_s);
    const TextTable &de = translations(u"Deutsch"_s);
    auto *window = new ReportSettingsFrame(nullptr, state);
    // The unique_ptr below owns the window. The successful save at the end closes it, and deletion
    // on close would then free it a second time.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    std::unique_ptr<ReportSettingsFrame> owner(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Focus changes need an active window: without one, focusWidget() would not report the field
    // and the Tab step would prove nothing.
    QApplication::setActiveWindow(window);
    QTRY_VERIFY(window->isActiveWindow());
    auto *start_hint = window->findChild<QLabel *>(u"start_entry_hint"_s);
    auto *from_hint = window->findChild<QLabel *>(u"start_from_entry_hint"_s);
    QVERIFY(start_hint && from_hint);
    QCOMPARE(start_hint->text(), de.text(u"start_number_hint"_s));
    QCOMPARE(from_hint->text(), de.text(u"start_from_page_hint"_s));
    // The two comparisons above would also pass if the table held one text for both keys.
    QVERIFY(start_hint->text() != from_hint->text());
    QVERIFY(start_hint->isVisible() && from_hint->isVisible());
    // Under its own field.
    QVERIFY(start_hint->y() > window->start_entry()->y());
    // y() is relative to the parent widget, so these checks rely on fields and hints sharing one
    // parent.
    QVERIFY(start_hint->y() < window->start_from_entry()->y());
    QVERIFY(from_hint->y() > window->start_from_entry()->y());
    QCOMPARE(window->start_entry()->accessibleDescription(), start_hint->text());
    QVERIFY(!window->start_error()->isVisible() && !window->start_from_error()->isVisible());

    retype(window->start_from_entry(), u"abc"_s);
    QVERIFY(!window->save_settings());
    QVERIFY(window->start_from_error()->isVisible());
    QVERIFY(!window->start_error()->isVisible());
    QCOMPARE(window->start_from_error()->text(), de.text(u"number_field_error"_s));
    // retype() did not focus the field, so the focus comes from the refused save, which takes the
    // user to the number to correct.
    QCOMPARE(QApplication::focusWidget(), window->start_from_entry());
    QVERIFY(m_hooks->dialogs.requests.isEmpty()); // beside the field, not a box
    retype(window->start_from_entry(), u"3"_s);
    // The message goes as soon as the text is a number again, without another save.
    QVERIFY(!window->start_from_error()->isVisible());

    // Leaving a field that holds no number says so at once.
    window->start_entry()->setFocus(Qt::TabFocusReason);
    retype(window->start_entry(), u"1e3"_s);
    // The field had focus, so Tab makes it lose it; that alone brings up the message, with no save
    // involved.
    QTest::keyClick(window->start_entry(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != window->start_entry());
    QVERIFY(window->start_error()->isVisible());
    retype(window->start_entry(), u"-2"_s);
    QVERIFY(!window->start_error()->isVisible());
    QVERIFY(window->save_settings());
    QCOMPARE(state.report_settings.start_page, -2);
    QCOMPARE(state.report_settings.start_from_page, 3);
}

// Up and Down step by 1, Page Up and Page Down by 10, and the result is held within plus or minus
// 1000000000. So 999999995 plus 10 stops at 1000000000 instead of reaching 1000000005.
void TestReportSettings::arrow_keys_step_a_number_field_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    QTest::newRow("up") << u"1"_s << int(Qt::Key_Up) << u"2"_s;
    QTest::newRow("down below zero") << u"0"_s << int(Qt::Key_Down) << u"-1"_s;
    QTest::newRow("page up") << u"5"_s << int(Qt::Key_PageUp) << u"15"_s;
    QTest::newRow("page down") << u"5"_s << int(Qt::Key_PageDown) << u"-5"_s;
    // The text is read as on saving, 2.9 to 2, and then stepped to 3.
    QTest::newRow("a decimal steps from its whole part") << u"2.9"_s << int(Qt::Key_Up)
                                                          << u"3"_s;
    QTest::newRow("at the limit") << u"999999995"_s << int(Qt::Key_PageUp) << u"1000000000"_s;
    QTest::newRow("at the lower limit")
        << u"-1000000000"_s << int(Qt::Key_Down) << u"-1000000000"_s;
    QTest::newRow("no number: left as typed") << u"abc"_s << int(Qt::Key_Up) << u"abc"_s;
}

void TestReportSettings::arrow_keys_step_a_number_field() {
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(QString, after);
    PreviewState state;
    ReportSettingsFrame window(nullptr, state);
    // This window lives on the stack, so it must not delete itself if it is closed.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    for (QLineEdit *field : {window.start_entry(), window.start_from_entry()}) {
        retype(field, text);
        QTest::keyClick(field, Qt::Key(key));
        QCOMPARE(field->text(), after);
    }
}

void TestReportSettings::saves_every_option_and_closes() {
    PreviewState state;
    state.set_language(u"Polski"_s);
    int saves = 0;
    auto *window = new ReportSettingsFrame(nullptr, state, [&saves] { ++saves; });
    QPointer<ReportSettingsFrame> guard = window;
    window->show();
    const TextTable &pl = translations(u"Polski"_s);
    QCOMPARE(window->windowTitle(), pl.text(u"report_settings_title"_s));
    window->toc_checkbox()->setChecked(true);
    retype(window->start_entry(), u"10"_s);
    retype(window->start_from_entry(), u"3"_s);
    // The option's text as shown in the interface language is what is stored.
    window->format_optionmenu()->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for a user's choice, so
    // the signal is sent by hand to imitate one.
    Q_EMIT window->format_optionmenu()->activated(2);
    retype(window->report_title_entry(), u"  Raport kwartalny – Łódź "_s);
    QTest::mouseClick(window->pdfa_checkbox(), Qt::LeftButton);
    QTest::mouseClick(window->save_button(), Qt::LeftButton);
    QCOMPARE(saves, 1);
    QVERIFY(state.report_settings.toc);
    QVERIFY(state.report_settings.page_numbering);
    QCOMPARE(state.report_settings.start_page, 10);
    QCOMPARE(state.report_settings.start_from_page, 3);
    // The record holds the kind, here index 2 of the menu, not the Polish words. The next check
    // maps the kind back to the text the user saw.
    QCOMPARE(state.report_settings.numbering, NumberingKind::PageXOfY);
    QCOMPARE(pl.text(numbering_option_key(state.report_settings.numbering)), u"Strona x z y"_s);
    QCOMPARE(state.report_settings.report_title, u"Raport kwartalny – Łódź"_s); // trimmed
    QVERIFY(state.report_settings.pdfa);
    QTRY_VERIFY(!guard);
}

void TestReportSettings::disabled_fields_are_saved_too() {
    PreviewState state;
    ReportSettingsFrame *window = new ReportSettingsFrame(nullptr, state);
    window->show();
    retype(window->start_entry(), u"4"_s);
    window->format_optionmenu()->setCurrentIndex(1);
    Q_EMIT window->format_optionmenu()->activated(1);
    window->numbering_checkbox()->setChecked(false);
    // A successful save closes the window, so from here on only the record is read.
    QVERIFY(window->save_settings());
    QVERIFY(!state.report_settings.page_numbering);
    QCOMPARE(state.report_settings.start_page, 4);
    QCOMPARE(state.report_settings.numbering, NumberingKind::Roman);

    // A bad value behind a disabled field: Save fails until numbering is on
    // again and the field corrected.
    PreviewState other;
    auto *second = new ReportSettingsFrame(nullptr, other);
    second->show();
    retype(second->start_from_entry(), u"x"_s);
    second->numbering_checkbox()->setChecked(false);
    QVERIFY(!second->save_settings());
    // The switch was turned off in the window, yet the record still says on: one bad field keeps
    // back every option, not just its own.
    QVERIFY(other.report_settings.page_numbering);
    second->numbering_checkbox()->setChecked(true);
    retype(second->start_from_entry(), u"2"_s);
    QVERIFY(second->save_settings());
    QCOMPARE(other.report_settings.start_from_page, 2);
}

void TestReportSettings::closing_without_save_stores_nothing() {
    PreviewState state;
    // A copy by value, taken before the edits, so that it cannot change along with the record.
    const ReportSettings before = state.report_settings;
    int saves = 0;
    auto *window = new ReportSettingsFrame(nullptr, state, [&saves] { ++saves; });
    QPointer<ReportSettingsFrame> guard = window;
    window->show();
    window->toc_checkbox()->setChecked(true);
    window->numbering_checkbox()->setChecked(false);
    retype(window->start_entry(), u"9"_s);
    window->format_optionmenu()->setCurrentIndex(2);
    Q_EMIT window->format_optionmenu()->activated(2);
    window->close();
    // Waiting for the deletion makes sure that nothing done while closing can still write to the
    // record after the checks.
    QTRY_VERIFY(!guard);
    QVERIFY(same(state.report_settings, before));
    QCOMPARE(saves, 0);
}

void TestReportSettings::stored_format_shows_in_the_interface_language() {
    // The stored choice is a kind, so it shows as the current language's
    // option (the Arabic default reads "1،2،3") and survives a change of
    // language: a Polish "Strona x z y" stays page-x-of-y in German.
    PreviewState state;
    state.set_language(u"العربية"_s);
    ReportSettingsFrame window(nullptr, state);
    QCOMPARE(window.format_optionmenu()->currentIndex(), 0);
    QCOMPARE(window.format_optionmenu()->currentText(), u"1،2،3"_s);
    // The shown text uses Arabic commas, yet the value is the same kind as for "1,2,3", so saving
    // an untouched menu leaves the record as it was.
    QCOMPARE(window.format_value(), NumberingKind::Decimal);
    QVERIFY(window.save_settings());
    QCOMPARE(state.report_settings.numbering, NumberingKind::Decimal);

    // Set directly in the record, then the language is switched before the next window is built,
    // since a window takes both when it opens.
    state.report_settings.numbering = NumberingKind::PageXOfY;
    state.set_language(u"Deutsch"_s);
    ReportSettingsFrame german(nullptr, state);
    QCOMPARE(german.format_optionmenu()->currentIndex(), 2);
    QCOMPARE(german.format_optionmenu()->currentText(),
             translations(u"Deutsch"_s).text(u"format_page_x_of_y"_s));
    QVERIFY(german.save_settings());
    QCOMPARE(state.report_settings.numbering, NumberingKind::PageXOfY);
}

// Supplies main() with a QApplication and runs the slots. The class with Q_OBJECT is defined in
// this .cpp, so its generated moc code has to be included here, after the class, or the program
// would not link.
QTEST_MAIN(TestReportSettings)
#include "test_report_settings.moc"
