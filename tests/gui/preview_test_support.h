#pragma once

#include "sheet_texts_support.h"
#include "gui_test_support.h"
#include "gui/preview_reader.h"
#include "gui/preview_screen.h"
#include "core/preview_state.h"
#include "gui/sheet_page_view.h"
#include "core/sheet_texts.h"

#include <QCheckBox>
#include <QHash>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <new>

// Stands in for the workbook reader: paths it knows give the sheets or the
// error set here; other paths are read from disk. A blocked path waits until
// the read is cancelled (for the Cancel and shutdown cases).
class FakeWorkbooks {
public:
    FakeWorkbooks() {
        set_sheet_loader([this](const QString &path, const std::atomic<bool> *cancel,
                                std::function<void(int, int)> progress,
                                const QString &password) {
            return load(path, cancel, std::move(progress), password);
        });
    }
    ~FakeWorkbooks() { set_sheet_loader({}); }

    void add(const QString &path, QList<std::shared_ptr<const SheetTexts>> sheets) {
        QMutexLocker lock(&m_mutex);
        SheetLoadResult r;
        r.sheets = std::move(sheets);
        m_books.insert(path, r);
    }
    void fail(const QString &path, const QString &error) {
        QMutexLocker lock(&m_mutex);
        SheetLoadResult r;
        r.error = error;
        m_books.insert(path, r);
    }
    // Reading `path` runs out of memory (the loader throws, as allocation does).
    void run_out_of_memory(const QString &path) {
        QMutexLocker lock(&m_mutex);
        m_no_memory.append(path);
    }
    void block(const QString &path) {
        QMutexLocker lock(&m_mutex);
        m_blocked.append(path);
    }

    std::atomic<bool> blocked_read_returned{false};

private:
    SheetLoadResult load(const QString &path, const std::atomic<bool> *cancel,
                         std::function<void(int, int)> progress, const QString &password) {
        bool blocked = false;
        SheetLoadResult known;
        bool is_known = false;
        {
            QMutexLocker lock(&m_mutex);
            blocked = m_blocked.contains(path);
            if (m_no_memory.contains(path))
                throw std::bad_alloc();
            is_known = m_books.contains(path);
            if (is_known)
                known = m_books.value(path);
        }
        if (blocked) {
            for (int i = 0; i < 1000 && !cancel->load(); ++i) {
                if (progress)
                    progress(i % 100, 100);
                QThread::msleep(10);
            }
            QThread::msleep(50); // a reader that takes a moment to notice
            SheetLoadResult r;
            r.cancelled = cancel->load();
            blocked_read_returned = true;
            return r;
        }
        if (is_known)
            return known;
        return load_sheet_pages(path, cancel, std::move(progress), CellTextMode::Simple,
                                password);
    }

    QMutex m_mutex;
    QHash<QString, SheetLoadResult> m_books;
    QStringList m_blocked;
    QStringList m_no_memory;
};

// A window holding the preview area, the run's file list and state, as the
// shell has them.
struct PreviewHarness {
    QWidget window;
    QWidget *area = nullptr;
    QStringList files;
    PreviewState state;
    int back_calls = 0;

    PreviewHarness() {
        window.resize(1000, 600);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new QWidget(&window);
        area->setObjectName(QStringLiteral("preview_area"));
        layout->addWidget(area);
        state.set_language(QStringLiteral("English"));
        window.show();
    }

    void start() {
        create_preview_frame(
            area, files, [this] { ++back_calls; }, state);
    }
    PreviewScreen *screen() const {
        const auto screens = area->findChildren<PreviewScreen *>(Qt::FindDirectChildrenOnly);
        for (auto it = screens.rbegin(); it != screens.rend(); ++it)
            if (!(*it)->isHidden())
                return *it;
        return nullptr;
    }
    // Builds the screen and waits until it is complete.
    [[nodiscard]] bool build() {
        start();
        PreviewScreen *s = screen();
        if (!s || !QTest::qWaitFor([s] { return s->is_ready(); }, 10000))
            return false;
        QTest::qWait(20); // Qt lays the new widgets out on the next turns of the loop
        return true;
    }
    SheetPageView *view(const QString &path, const QString &sheet) const {
        if (PreviewScreen *s = screen())
            for (SheetPageView *v : s->findChildren<SheetPageView *>())
                if (v->sheet()->key() == SheetKey{path, sheet})
                    return v;
        return nullptr;
    }
    // The sheet tab holding `view`: its label, check buttons and buttons.
    static QWidget *tab_of(SheetPageView *view) { return view->parentWidget(); }
    static QList<QCheckBox *> checks(SheetPageView *view) {
        return tab_of(view)->findChildren<QCheckBox *>(QStringLiteral("column_check"));
    }
};
