#include "gui/start_app.h"

#include "gui/queue_screen.h"

#include "gui/setup_actions.h"

#include "core/resource_paths.h"
#include "gui/announcements.h"
#include "gui/file_list_screen.h"
#include "gui/language_screen.h"
#include "gui/main_menu.h"
#include "gui/main_window.h"
#include "gui/qt_translations.h"
#include "gui/splash.h"
#include "gui/styles.h"

#include <QApplication>
#include <QShortcut>

using namespace Qt::StringLiterals;

AppShell::AppShell(const AppSettings &settings, PreviewFrameFactory create_preview_frame)
    : m_settings(settings) {
    apply_app_style();
    m_window = std::make_unique<MainWindow>();
    m_window->hide();
    load_window_icon(m_window.get(), get_src_path(u"src/icon.ico"_s));

    m_language_screen = new LanguageScreen(PreviewState::SUPPORTED_LANGUAGES);
    m_window->show_frame(m_language_screen);
    connect(m_language_screen, &LanguageScreen::language_chosen, this, &AppShell::choose_language);

    // A shell without a preview (tests of the first screens) shows an empty area.
    if (!create_preview_frame)
        create_preview_frame = [](QWidget *, QStringList &, std::function<void()>,
                                  PreviewState &) -> PreviewScreen * { return nullptr; };
    // F1 anywhere: the tutorial window, once the main menu exists.
    auto *help = new QShortcut(QKeySequence::HelpContents, m_window.get());
    connect(help, &QShortcut::activated, this, [this] {
        if (m_main_menu)
            m_main_menu->show_tutorial();
    });
    m_flow =
        new ScreenFlow(m_window.get(), m_state, m_file_list, std::move(create_preview_frame), this);
    // PDFs dropped on the file list become sections at the end of the queue
    // when it shows, checked and counted as Add PDF does.
    connect(m_flow, &ScreenFlow::queue_shown, this, [this](QueueScreen *screen) {
        if (m_file_list_screen && !m_file_list_screen->pending_pdfs().isEmpty())
            screen->check_pdf_files(m_file_list_screen->take_pending_pdfs());
    });
}

AppShell::~AppShell() = default;

QWidget *AppShell::preview_area() const {
    return m_flow->preview_area();
}

void AppShell::start() {
    show_splash(m_window.get(), [window = m_window.get()] { window->show(); });
}

void AppShell::choose_language(const QString &name) {
    if (m_main_menu)
        return; // the language screen is left once, for good
    m_state.language = name;
    apply_interface_language(name);
    // The reply arrives later; its pop-up then opens over the main menu.
    show_startup_messages(m_window.get(), m_settings.announce_url, name);
    m_main_menu = new MainMenu(
        m_window.get(), m_state, [this] { open_file_list(); }, m_settings);
    m_window->show_frame(m_main_menu);
}

void AppShell::open_file_list() {
    if (!m_file_list_screen) {
        m_file_list_screen = new FileListScreen(
            m_state, m_file_list, [this] { open_preview(); }, m_window.get());
        m_flow->set_file_list_frame(m_file_list_screen);
    }
    m_window->show_frame(m_file_list_screen);
}

void AppShell::open_preview() {
    m_flow->open_preview();
}

void AppShell::back_to_file_list() {
    m_flow->back_to_file_list();
}

int start_app(const AppSettings &settings, PreviewFrameFactory create_preview_frame) {
    AppShell shell(settings, std::move(create_preview_frame));
    // Save / Open setup on the queue screen and the question before closing.
    install_setup_actions(shell);
    QObject::connect(shell.main_window(), &MainWindow::closed, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    shell.start();
    return QApplication::exec();
}
