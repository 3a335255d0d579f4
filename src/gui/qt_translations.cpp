#include "gui/qt_translations.h"

#include "core/text_tables.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

using namespace Qt::StringLiterals;

bool apply_interface_language(const QString &language) {
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    QGuiApplication::setLayoutDirection(layout_direction_for_language(language));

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
