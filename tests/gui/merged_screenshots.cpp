// Takes screenshots of the preview's printed pages with a merged range and
// of a right-to-left report's mirrored pages. Not a test: run it on a real
// display (Xvfb), e.g.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" merged_screenshots docs/screenshots
#include "gui/preview_screen.h"
#include "core/preview_state.h"
#include "gui/sheet_page_view.h"
#include "gui/styles.h"
#include "report/font_registry.h"
#include "core/resource_paths.h"
#include "screenshot_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The preview of `file` in `language`, zoomed to `zoom`, saved as `path`.
bool shoot(const QString &file, const QString &language, const QString &title, double zoom,
           const QString &path) {
    QGuiApplication::setLayoutDirection(language == u"العربية"_s ? Qt::RightToLeft
                                                                 : Qt::LeftToRight);
    QWidget window;
    window.setWindowTitle(u"Rowcraft"_s);
    window.resize(1000, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *area = new QWidget(&window);
    layout->addWidget(area);
    window.show();
    PreviewState state;
    state.set_language(language);
    QStringList files{file};
    create_preview_frame(area, files, [] {}, state);
    auto *screen = area->findChild<PreviewScreen *>();
    QElapsedTimer limit;
    limit.start();
    while (!screen->is_ready() && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!screen->is_ready() || state.pdf_queue.isEmpty()) {
        std::fprintf(stderr, "%s could not be shown\n", qPrintable(file));
        return false;
    }
    state.pdf_queue[0]->title_var->set(title);
    for (SheetPageView *v : screen->findChildren<SheetPageView *>()) {
        v->set_zoom(zoom);
        v->verticalScrollBar()->setValue(0);
    }
    return save(window, path);
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    apply_app_style();
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts(); // the pages are painted in the report's faces
    const QString out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s;
    const QString data = QString::fromUtf8(ROWCRAFT_TEST_DATA) + u'/';
    const QString examples = QDir::cleanPath(data + u"../../examples"_s) + u'/';
    bool ok = shoot(data + u"xlsx_merged_xlsxwriter.xlsx"_s, u"English"_s, u"Quarters"_s, 1.25,
                    out_dir + u"/preview_merged.png"_s);
    ok = shoot(data + u"xlsx_merged_xlsxwriter.xlsx"_s, u"العربية"_s, u"Quarters"_s, 1.25,
               out_dir + u"/preview_merged_arabic.png"_s) &&
         ok;
    ok = shoot(examples + u"sales.xlsx"_s, u"العربية"_s, u"Sales 2024 by region"_s, 1.0,
               out_dir + u"/preview_arabic.png"_s) &&
         ok;
    return ok ? 0 : 1;
}
