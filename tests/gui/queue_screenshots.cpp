// Takes screenshots of the queue screen (also while a report is generated),
// a PDF tile, the report settings window, and the real dialogs of the run:
// Add PDF's file dialog, the question when the window closes during
// Generate and the success box, on the example workbooks. Not a test: run
// it on a real display (Xvfb), e.g.
//
//   xvfb-run -a -s "-screen 0 1280x900x24" queue_screenshots docs/screenshots
#include "gui/dialogs.h"
#include "report/font_registry.h"
#include "gui/main_window.h"
#include "core/preview_state.h"
#include "core/queue_operations.h"
#include "gui/pdf_queue_item.h"
#include "gui/qt_translations.h"
#include "gui/queue_screen.h"
#include "gui/screen_flow.h"
#include "gui/report_settings_frame.h"
#include "core/resource_paths.h"
#include "core/sheet_loader.h"
#include "gui/styles.h"
#include "screenshot_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QLineEdit>
#include <QPushButton>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Once the next modal dialog has opened and painted: saves it to `path`,
// then `close` answers it.
void grab_next_dialog(const QString &path, bool &ok, std::function<void(QWidget *)> close) {
    auto *poll = new QTimer;
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll, path, &ok, close] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        ok = save(*dialog, path) && ok;
        close(dialog);
    });
    poll->start();
}

void press(QWidget *dialog, QMessageBox::StandardButton button) {
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        if (QAbstractButton *b = box->button(button)) {
            b->click();
            return;
        }
    if (auto *d = qobject_cast<QDialog *>(dialog))
        d->reject();
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    apply_app_style();
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts();
    const QString out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s;
    // A second argument names the interface language; its shots get a suffix.
    const QString language = argc > 2 ? QString::fromUtf8(argv[2]) : u"English"_s;
    const QString suffix = argc > 3 ? u"_"_s + QString::fromUtf8(argv[3]) : QString();
    apply_interface_language(language); // Qt's own texts and the layout direction
    const QString examples =
        QDir::cleanPath(QString::fromUtf8(ROWCRAFT_TEST_DATA) + u"/../../examples"_s) + u'/';

    PreviewState state;
    state.set_language(language);
    for (const QString &name : {u"sales.xlsx"_s, u"company.xlsx"_s}) {
        const QString path = examples + name;
        const SheetLoadResult loaded = load_sheet_pages(path);
        if (!loaded.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
            return 1;
        }
        for (const auto &texts : loaded.sheets) {
            state.sheets.append(
                std::make_shared<SheetPages>(SheetKey{path, texts->sheet_name()}, texts));
            state.pdf_queue.append(QueueEntry::make_sheet(path, texts->sheet_name()));
        }
    }
    if (state.pdf_queue.size() < 2) {
        std::fprintf(stderr, "the example workbooks hold too few sheets\n");
        return 1;
    }
    state.report_settings.toc = true;
    add_pdf_entries(state, {examples + u"cover.pdf"_s});
    // One sheet without chosen columns, to show how its tile reads.
    state.sheets.last()->set_all_columns(false);
    state.pdf_queue[0]->title = u"Sales 2024 by region"_s;
    state.pdf_queue[0]->footer = u"Rowcraft example workbook"_s;
    state.pdf_queue[1]->title = u"Company overview"_s;

    DialogTestHooks hooks; // answers the success box without a person
    hooks.message_answers.append(QMessageBox::Ok);
    install_dialog_test_hooks(&hooks);

    MainWindow window;
    QStringList files;
    ScreenFlow flow(&window, state, files);
    window.show_frame(flow.preview_area());
    window.resize(1000, 600);
    window.show();
    QueueScreen *screen = go_next_frame(flow);
    bool ok = save(window, out_dir + u"/queue_screen"_s + suffix + u".png"_s);
    // The PDF's tile: its footer typed, its pages left unnumbered.
    PDFQueueItem *pdf_tile = screen->widgets().last();
    pdf_tile->footer_entry()->setText(u"Scan 2024"_s);
    pdf_tile->numbered_box()->setChecked(false);
    ok = save(*pdf_tile, out_dir + u"/queue_pdf_tile"_s + suffix + u".png"_s) && ok;
    // Add PDF's own file dialog, in the interface language.
    install_dialog_test_hooks(nullptr);
    grab_next_dialog(out_dir + u"/file_dialog"_s + suffix + u".png"_s, ok,
                     [](QWidget *d) { press(d, QMessageBox::Cancel); });
    screen->findChild<QPushButton *>(u"add_pdf_button"_s)->click();
    install_dialog_test_hooks(&hooks);
    // The keyboard focus ring, as Tab leaves it on a tile's button.
    QApplication::setActiveWindow(&window);
    settle(100);
    screen->widgets()[1]->btn_up()->setFocus(Qt::TabFocusReason);
    ok = save(window, out_dir + u"/queue_focus"_s + suffix + u".png"_s) && ok;
    screen->widgets()[1]->btn_up()->clearFocus();
    // PDFs dragged over the queue: the line shows where they will go.
    {
        QMimeData dragged;
        dragged.setUrls({QUrl::fromLocalFile(examples + u"cover.pdf"_s)});
        PDFQueueItem *tile = screen->widgets()[2];
        const QPoint at = tile->mapTo(screen->drop_area(), QPoint(40, 6));
        QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen->drop_area(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen->drop_area(), &move);
        ok = save(window, out_dir + u"/queue_drop"_s + suffix + u".png"_s) && ok;
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(screen->drop_area(), &leave);
    }

    ReportSettingsFrame *settings = screen->open_report_settings();
    settings->move(window.geometry().topRight() + QPoint(20, 0));
    settings->toc_checkbox()->setChecked(false); // one box of each kind
    ok = save(*settings, out_dir + u"/report_settings"_s + suffix + u".png"_s) && ok;
    // A Save refused for letters in a number field: the line beside it says why.
    settings->start_from_entry()->setText(u"abc"_s);
    settings->save_settings();
    ok = save(*settings, out_dir + u"/report_settings_refused"_s + suffix + u".png"_s) && ok;
    settings->close();

    // Hold the worker half-way so that the status line shows real progress.
    std::atomic<bool> release{false};
    GenerateOptions options;
    options.on_worker_progress = [&release](int done, int total, std::atomic<bool> &cancel) {
        if (done * 2 < total)
            return;
        for (int i = 0; i < 2000 && !release && !cancel; ++i)
            QThread::msleep(5);
    };
    screen->set_generate_options(options);
    QTemporaryDir dir;
    screen->start_generation(dir.filePath(u"report.pdf"_s));
    settle(1500);
    ok = save(window, out_dir + u"/queue_generating"_s + suffix + u".png"_s) && ok;
    // The real boxes from here on: closing asks first (Keep working), and
    // the finished report's box names its file.
    install_dialog_test_hooks(nullptr);
    grab_next_dialog(out_dir + u"/close_while_generating"_s + suffix + u".png"_s, ok,
                     [](QWidget *d) { press(d, QMessageBox::No); });
    window.close();
    settle(300);
    grab_next_dialog(out_dir + u"/report_written"_s + suffix + u".png"_s, ok,
                     [](QWidget *d) { press(d, QMessageBox::Ok); });
    release = true;
    QElapsedTimer limit;
    limit.start();
    while (screen->is_busy() && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    settle(1000);
    return ok ? 0 : 1;
}
