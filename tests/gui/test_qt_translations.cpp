/*
 * Checks which language Qt's own message boxes and file dialogs speak after
 * apply_interface_language(). The language is switched first, then the dialogs are created and
 * their button and label texts are compared with the expected ones. The returned flag tells
 * whether Qt has the language itself; where it has not, the texts have to come from the program's
 * own tables. The language and the layout direction hold for the whole application, so every test
 * has to leave them as it found them.
 */
#include "core/text_tables.h"
#include "gui/qt_translations.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;

// Qt's own dialogs speak the interface language: Qt's translation where it
// ships one, our texts where it has none.
class TestQtTranslations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every data row, also after a failed one. Without it the right-to-left layout that
    // Arabic brings would stay on for later tests.
    void cleanup() {
        apply_interface_language(u"English"_s);
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // The expected texts include the "&" marks, so a shortcut letter that moves also counts as a
    // change. English is a language Qt has itself, hence its true.
    void standard_buttons_and_file_dialog_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("qt_has_it");
        QTest::addColumn<QStringList>("buttons"); // Yes, No, Cancel, OK
        QTest::addColumn<QStringList>("dialog");  // accept button, look in, file name, type
        QTest::newRow("Svenska") << u"Svenska"_s << false
                                 << QStringList{u"&Ja"_s, u"&Nej"_s, u"Avbryt"_s, u"OK"_s}
                                 << QStringList{u"&Öppna"_s, u"Leta i:"_s, u"Fil&namn:"_s,
                                                u"Filtyp:"_s};
        QTest::newRow("Ελληνικά") << u"Ελληνικά"_s << false
                                  << QStringList{u"&Ναι"_s, u"Ό&χι"_s, u"Ακύρωση"_s, u"Εντάξει"_s}
                                  << QStringList{u"Ά&νοιγμα"_s, u"Αναζήτηση σε:"_s,
                                                 u"Όνομα &αρχείου:"_s, u"Τύπος αρχείων:"_s};
        QTest::newRow("Hindi") << u"Hindi"_s << false
                               << QStringList{u"हाँ"_s, u"नहीं"_s, u"रद्द करें"_s, u"ठीक है"_s}
                               << QStringList{u"खोलें"_s, u"इसमें देखें:"_s, u"फ़ाइल का नाम:"_s,
                                              u"फ़ाइल के प्रकार:"_s};
        // "&Hindi" is the Filipino word for "No" here and has nothing to do with the language of
        // the row above.
        QTest::newRow("Filipino") << u"Filipino"_s << false
                                  << QStringList{u"&Oo"_s, u"&Hindi"_s, u"Kanselahin"_s, u"OK"_s}
                                  << QStringList{u"&Buksan"_s, u"Tumingin sa:"_s,
                                                 u"Pangalan ng &file:"_s, u"Uri ng file:"_s};
        QTest::newRow("English") << u"English"_s << true
                                 << QStringList{u"&Yes"_s, u"&No"_s, u"Cancel"_s, u"OK"_s}
                                 << QStringList{u"&Open"_s, u"Look in:"_s, u"File &name:"_s,
                                                u"Files of type:"_s};
    }

    void standard_buttons_and_file_dialog() {
        QFETCH(QString, language);
        QFETCH(bool, qt_has_it);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, dialog);
        // Must come before the dialogs are created, since they take their texts when they are
        // built.
        QCOMPARE(apply_interface_language(language), qt_has_it);

        QMessageBox box(QMessageBox::Question, u"t"_s, u"x"_s,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
        QCOMPARE((QStringList{box.button(QMessageBox::Yes)->text(),
                              box.button(QMessageBox::No)->text(),
                              box.button(QMessageBox::Cancel)->text(),
                              box.button(QMessageBox::Ok)->text()}),
                 buttons);

        QFileDialog files(nullptr, u"c"_s);
        // A native dialog has no Qt child widgets, so the button box and the labels could not be
        // found in it.
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.setAcceptMode(QFileDialog::AcceptOpen);
        auto *button_box = files.findChild<QDialogButtonBox *>();
        QVERIFY(button_box);
        QPushButton *accept = button_box->button(QDialogButtonBox::Open);
        QVERIFY(accept);
        // Finds a label by the object name that Qt gives it inside the dialog. A missing label
        // gives an empty text, so the comparison fails instead of the test crashing.
        auto label = [&](const char *name) {
            auto *l = files.findChild<QLabel *>(QString::fromLatin1(name));
            return l ? l->text() : QString();
        };
        QCOMPARE((QStringList{accept->text(), label("lookInLabel"), label("fileNameLabel"),
                              label("fileTypeLabel")}),
                 dialog);
        QCOMPARE(button_box->button(QDialogButtonBox::Cancel)->text(), buttons[2]);
        // In save mode the accept button is Save and no longer Open. Its expected text is read
        // from the program's own table, for English too.
        files.setAcceptMode(QFileDialog::AcceptSave);
        QCOMPARE(button_box->button(QDialogButtonBox::Save)->text(),
                 translations(language).text(u"qt_file_save"_s));
    }

    // Where Qt ships its own translation, its texts stay.
    void qt_translation_wins() {
        QVERIFY(apply_interface_language(u"Deutsch"_s));
        QMessageBox box(QMessageBox::Question, u"t"_s, u"x"_s, QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), u"Abbrechen"_s);
        QVERIFY(apply_interface_language(u"العربية"_s));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        // Only asks for some text other than the English one, so the test does not depend on the
        // exact Arabic wording.
        QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != u"Cancel"_s);
        // A text neither translates stays English.
        QCOMPARE(QCoreApplication::translate("NoSuchContext", "Cancel"), u"Cancel"_s);
    }
};

QTEST_MAIN(TestQtTranslations)
#include "test_qt_translations.moc"
