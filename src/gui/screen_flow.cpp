/*
 * Moves the main window between the file list, the preview and the queue screen by answering the
 * signals those screens emit. open_preview wires the preview's Next to open_queue, which wires
 * each new queue screen through connect_queue, whose Back leads to back_to_preview. The screens
 * are held as QPointers, so one deleted elsewhere reads as null here. A settings Save that changes
 * the cell text mode passes through refill_preview_if_needed, which rereads the preview and then
 * renumbers the queue.
 */
#include "gui/screen_flow.h"

#include "core/preview_state.h"
#include "gui/main_window.h"
#include "gui/preview_screen.h"
#include "gui/queue_screen.h"
#include "gui/report_settings_frame.h"

using namespace Qt::StringLiterals;

ScreenFlow::ScreenFlow(MainWindow *window, PreviewState &state, QStringList &file_list,
                       PreviewFrameFactory factory, QObject *parent)
    : QObject(parent), m_window(window), m_state(state), m_file_list(file_list),
      m_factory(factory ? std::move(factory) : PreviewFrameFactory(&create_preview_frame)) {
    // Empty until the first build fills it.
    m_preview_area = new QWidget;
    m_preview_area->setObjectName(u"preview_area"_s);
    m_window->add_frame(m_preview_area);
}

ScreenFlow::~ScreenFlow() = default;

// Defined here because turning a QPointer into a raw pointer needs the complete class, which the
// header only declares.
PreviewScreen *ScreenFlow::preview_screen() const {
    return m_preview;
}

QueueScreen *ScreenFlow::queue_screen() const {
    return m_queue;
}

PreviewScreen *ScreenFlow::open_preview() {
    m_window->show_frame(m_preview_area);
    PreviewScreen *screen = m_factory(
        m_preview_area, m_file_list, [this] { back_to_file_list(); }, m_state);
    m_preview = screen;
    if (screen) {
        connect(screen, &PreviewScreen::next_requested, this, [this] { open_queue(); });
        Q_EMIT preview_built(screen);
    }
    return screen;
}

void ScreenFlow::back_to_file_list() {
    Q_EMIT leaving_preview();
    if (m_file_list_frame)
        m_window->show_frame(m_file_list_frame);
}

// A busy queue screen is not deleted here; m_queue simply moves on to the new one, and the old
// one's Back is then ignored.
QueueScreen *ScreenFlow::open_queue() {
    // A queue screen that was left is never shown again.
    if (m_queue && !m_queue->is_busy()) {
        m_queue->hide();
        m_queue->deleteLater();
    }
    auto *screen = new QueueScreen(m_state);
    m_queue = screen;
    connect_queue(screen);
    m_window->show_frame(screen);
    Q_EMIT queue_shown(screen);
    return screen;
}

void ScreenFlow::back_to_preview() {
    m_window->show_frame(m_preview_area);
    if (m_queue) {
        m_queue->hide();
        m_queue->deleteLater();
        // deleteLater keeps the object alive until the event loop runs, so the QPointer alone
        // would still point at it; clearing it makes queue_screen() null at once.
        m_queue = nullptr;
    }
}

void ScreenFlow::connect_queue(QueueScreen *screen) {
    connect(screen, &QueueScreen::back_requested, this, [this, screen] {
        if (screen == m_queue)
            back_to_preview();
    });
    connect(screen, &QueueScreen::open_setup_requested, this,
            [this, screen] { Q_EMIT open_setup_requested(screen); });
    connect(screen, &QueueScreen::save_setup_requested, this,
            [this, screen] { Q_EMIT save_setup_requested(screen); });
    // The opener rebuilds itself on Save; when the user went back and on
    // again meanwhile, the queue screen on show is a newer one and must
    // follow the saved settings too.
    connect(screen, &QueueScreen::report_settings_opened, this,
            [this, opener = QPointer<QueueScreen>(screen)](ReportSettingsFrame *settings) {
                // If the opener has been deleted, its QPointer is null and differs from m_queue,
                // so the newer screen is refreshed.
                connect(settings, &ReportSettingsFrame::saved, this, [this, opener] {
                    if (m_queue && m_queue != opener && !m_queue->is_busy())
                        m_queue->refresh_ui();
                    refill_preview_if_needed();
                });
            });
}

// Does nothing while the preview's texts already match the stored mode. The ready handler is
// connected before refill() so that its signal cannot be missed.
void ScreenFlow::refill_preview_if_needed() {
    PreviewScreen *preview = m_preview;
    if (!preview || preview->read_mode() == m_state.report_settings.cell_text)
        return;
    if (m_queue)
        m_queue->set_texts_pending(true);
    // The new texts change the pages: the queue renumbers once they are in.
    connect(
        preview, &PreviewScreen::ready, this,
        [this] {
            // Checked again because the user may have gone back, or opened another queue screen,
            // while the workbooks were being read.
            if (!m_queue)
                return;
            m_queue->set_texts_pending(false);
            if (!m_queue->is_busy()) {
                m_queue->update_toc_and_pages();
                m_queue->refresh_ui();
            }
        },
        Qt::SingleShotConnection);
    preview->refill();
}

QueueScreen *go_next_frame(ScreenFlow &flow) {
    return flow.open_queue();
}

void back_to_preview(ScreenFlow &flow) {
    flow.back_to_preview();
}
