// Takes screenshots of the preview screen, portrait and landscape, on the
// example workbooks. Not a test: run it on a real display (Xvfb), e.g.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" preview_screenshots docs/screenshots [WIDE.xlsx]
//       [LANGUAGE SUFFIX [MORE.xlsx ...]]
//
// With a wide workbook (40 columns, as the benchmark's wide_5k.xlsx) it also
// shows the pages of its columns side by side ("" for none). A language
// shows the screen in it (portrait and landscape only, the shots' names
// ending in _SUFFIX), with further workbooks shown first.
#include "core/observable.h"
#include "gui/preview_screen.h"
#include "gui/qt_translations.h"
#include "core/preview_state.h"
#include "gui/sheet_page_view.h"
#include "gui/styles.h"
#include "report/font_registry.h"
#include "core/resource_paths.h"
#include "screenshot_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    apply_app_style();
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts(); // the pages are painted in the report's faces
    const QString out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s;
    const QString examples = QString::fromUtf8(ROWCRAFT_TEST_DATA) + u"/../../examples/"_s;
    QStringList files{QDir::cleanPath(examples + u"sales.xlsx"_s),
                      QDir::cleanPath(examples + u"company.xlsx"_s)};
    const QString wide = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!wide.isEmpty())
        files.append(wide);
    const QString language = argc > 3 ? QString::fromUtf8(argv[3]) : u"English"_s;
    const QString suffix = argc > 4 ? u"_"_s + QString::fromUtf8(argv[4]) : QString();
    for (int i = argc - 1; i > 4; --i)
        files.prepend(QString::fromLocal8Bit(argv[i]));
    apply_interface_language(language); // Qt's own texts and the layout direction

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
    create_preview_frame(
        area, files, [] {}, state);
    auto *screen = area->findChild<PreviewScreen *>();
    QElapsedTimer limit;
    limit.start();
    while (!screen->is_ready() && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!screen->is_ready() || state.pdf_queue.isEmpty()) {
        std::fprintf(stderr, "the example workbooks could not be shown\n");
        return 1;
    }
    // Titles and footers as typed on the queue screen.
    state.pdf_queue[0]->title_var->set(suffix.isEmpty() ? u"Sales 2024 by region"_s
                                                         : u"المبيعات حسب المنطقة"_s);
    state.pdf_queue[0]->footer_var->set(u"Rowcraft example workbook"_s);

    bool ok = save(window, out_dir + u"/preview_portrait"_s + suffix + u".png"_s);
    if (!suffix.isEmpty()) {
        screen->findChild<QRadioButton *>(u"landscape_radio"_s)->click();
        window.resize(1240, 860);
        return save(window, out_dir + u"/preview_landscape"_s + suffix + u".png"_s) && ok ? 0
                                                                                         : 1;
    }
    // Where one page ends and the next begins: footer band, gap, header band.
    SheetPageView *view = nullptr;
    for (SheetPageView *v : screen->findChildren<SheetPageView *>())
        if (v->sheet()->key().file_path == files[0] && !view)
            view = v;
    view->verticalScrollBar()->setValue(1123 - 250);
    ok = save(window, out_dir + u"/preview_page_break.png"_s) && ok;
    view->verticalScrollBar()->setValue(0);
    // Zoomed in to 150 %, scrolled to the table.
    view->set_zoom(1.5);
    view->verticalScrollBar()->setValue(0);
    ok = save(window, out_dir + u"/preview_zoomed.png"_s) && ok;
    view->set_zoom(1.0);
    // Landscape in a larger window, so that a whole page width shows.
    screen->findChild<QRadioButton *>(u"landscape_radio"_s)->click();
    window.resize(1240, 860);
    ok = save(window, out_dir + u"/preview_landscape.png"_s) && ok;
    if (!wide.isEmpty()) {
        screen = area->findChild<PreviewScreen *>();
        screen->findChild<QRadioButton *>(u"portrait_radio"_s)->click();
        screen = area->findChild<PreviewScreen *>();
        limit.restart();
        while (!screen->is_ready() && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (QTabWidget *tabs : screen->findChildren<QTabWidget *>(u"file_tabs"_s))
            tabs->setCurrentIndex(tabs->count() - 1);
        for (SheetPageView *v : screen->findChildren<SheetPageView *>())
            if (v->sheet()->key().file_path == wide) {
                v->set_fit(SheetPageView::Fit::Width);
                v->scroll_to_page(1);
            }
        ok = save(window, out_dir + u"/preview_wide_sheet.png"_s) && ok;
    }
    return ok ? 0 : 1;
}
