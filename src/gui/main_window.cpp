/*
 * Keeps the screens in one stacked widget, decides whether the window may close, and offers
 * helpers for placing dialogs and loading the icon. A close request passes through closeEvent,
 * which consults the guard unless close_without_asking has set m_guard_asked, and emits closed()
 * only once the event is accepted.
 */
#include "gui/main_window.h"

#include "gui/log_line.h"
#include "gui/styles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

MainWindow::MainWindow(QWidget *parent) : QWidget(parent) {
    setObjectName(u"main_window"_s);
    setWindowTitle(u"Rowcraft"_s);
    resize(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(COLOR_BACKGROUND));
    setPalette(p);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frames = new QStackedWidget(this);
    m_frames->setObjectName(u"frames"_s);
    layout->addWidget(m_frames);
}

void MainWindow::add_frame(QWidget *frame) {
    // A stacked widget returns -1 for an unknown frame, so showing a frame repeatedly adds it
    // once.
    if (m_frames->indexOf(frame) < 0)
        m_frames->addWidget(frame);
}

void MainWindow::show_frame(QWidget *frame) {
    add_frame(frame);
    m_frames->setCurrentWidget(frame);
}

// Null while no frame has been added.
QWidget *MainWindow::current_frame() const {
    return m_frames->currentWidget();
}

bool MainWindow::ask_before_close() {
    return !m_close_guard || m_close_guard();
}

void MainWindow::close_without_asking() {
    // close() delivers closeEvent before it returns, so the flag covers just this one attempt and
    // a later close asks again.
    m_guard_asked = true;
    close();
    m_guard_asked = false;
}

void show_centred_dialog(QWidget *dialog) {
    QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    auto centre = [dialog, owner](QRect mine) {
        mine.moveCenter(owner->frameGeometry().center());
        dialog->move(mine.topLeft());
    };
    // Placed before showing, so it does not appear elsewhere first. For an owner frame of 1000 x
    // 600 at (100, 100), a 400 x 150 dialog goes to (400, 325).
    if (owner)
        centre(QRect(QPoint(), dialog->size()));
    dialog->show();
    // The window frame is known once shown.
    if (owner)
        centre(dialog->frameGeometry());
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (!m_guard_asked && m_close_guard && !m_close_guard()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

bool load_window_icon(QWidget *window, const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    QFile file(path);
    // The folder test comes first, so file.errorString() is used only after a failed open.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        log_line(u"Icon cannot be loaded: "_s +
                 (info.isDir() ? u"%1 is a folder"_s.arg(path) : file.errorString()));
        return false;
    }
    // An .ico holds several sizes; keep them all so each place picks its own.
    QImageReader reader(&file);
    QIcon icon;
    do {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    // Images read before a failing one are kept; this is reached only when none was usable.
    if (icon.isNull()) {
        log_line(u"Icon error: "_s + reader.errorString());
        return false;
    }
    window->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    return true;
}
