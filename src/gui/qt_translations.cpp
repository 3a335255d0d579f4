#include "gui/qt_translations.h"

#include "core/text_tables.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Qt's own texts that our tables give in every language: the standard
// buttons of message boxes and button boxes, and what the file dialog says.
// Qt ships no translation at all for some interface languages (Swedish,
// Norwegian, Icelandic, Greek, Thai, Hindi, Indonesian, Vietnamese,
// Filipino), and its translations may lack a text.
const QHash<QString, QString> &standard_text_keys() {
    static const QHash<QString, QString> keys = {
        {u"QPlatformTheme|OK"_s, u"qt_ok"_s},
        {u"QPlatformTheme|Cancel"_s, u"qt_cancel"_s},
        {u"QPlatformTheme|Open"_s, u"qt_open"_s},
        {u"QPlatformTheme|Save"_s, u"qt_save"_s},
        {u"QPlatformTheme|&Yes"_s, u"qt_yes"_s},
        {u"QPlatformTheme|&No"_s, u"qt_no"_s},
        {u"QPlatformTheme|Close"_s, u"qt_close"_s},
        {u"QPlatformTheme|Discard"_s, u"qt_discard"_s},
        {u"QPlatformTheme|Apply"_s, u"qt_apply"_s},
        {u"QPlatformTheme|Help"_s, u"qt_help"_s},
        {u"QFileDialog|&Open"_s, u"qt_file_open"_s},
        {u"QFileDialog|&Save"_s, u"qt_file_save"_s},
        {u"QFileDialog|Open"_s, u"qt_open"_s},
        {u"QFileDialog|Look in:"_s, u"qt_look_in"_s},
        {u"QFileDialog|File &name:"_s, u"qt_file_name"_s},
        {u"QFileDialog|Files of type:"_s, u"qt_files_of_type"_s},
        {u"QFileDialog|%1 already exists.\nDo you want to replace it?"_s, u"qt_file_exists"_s},
        {u"QFileSystemModel|Name"_s, u"qt_column_name"_s},
        {u"QFileSystemModel|Size"_s, u"qt_column_size"_s},
        {u"QFileSystemModel|Type"_s, u"qt_column_type"_s},
        {u"QFileSystemModel|Date Modified"_s, u"qt_column_modified"_s},
        {u"QFileSystemModel|Computer"_s, u"qt_computer"_s},
        {u"QAbstractFileIconProvider|Folder"_s, u"qt_folder"_s},
    };
    return keys;
}

// Answers Qt's own texts from our tables. Installed before Qt's
// translation, so Qt's texts win where it has them and ours fill the rest.
class StandardTextTranslator : public QTranslator {
public:
    explicit StandardTextTranslator(const QString &language) : m_language(language) {}

    QString translate(const char *context, const char *source, const char *disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (!context || !source)
            return {};
        const QString key = standard_text_keys().value(QString::fromUtf8(context) + u'|' +
                                                       QString::fromUtf8(source));
        if (key.isEmpty())
            return {};
        return translations(m_language).value(key, QString());
    }
    bool isEmpty() const override { return false; }

private:
    QString m_language;
};

} // namespace

bool apply_interface_language(const QString &language) {
    static QTranslator *installed = nullptr;
    static QTranslator *ours = nullptr;
    for (QTranslator **t : {&installed, &ours}) {
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    }
    QGuiApplication::setLayoutDirection(layout_direction_for_language(language));

    ours = new StandardTextTranslator(language);
    QCoreApplication::installTranslator(ours);

    auto translator = std::make_unique<QTranslator>();
    // Loading by locale also tries the locale's other forms (pt -> pt_BR).
    const QLocale locale(locale_name_for_language(language));
    if (!translator->load(locale, u"qtbase"_s, u"_"_s,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
    return true;
}

Qt::LayoutDirection layout_direction_for_language(const QString &language) {
    return is_right_to_left_language(language) ? Qt::RightToLeft : Qt::LeftToRight;
}
