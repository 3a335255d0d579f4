#pragma once

#include "core/cell_text_mode.h"
#include "core/observable.h"
#include "core/queue_entry.h"
#include "core/report_values.h"
#include "core/sheet_key.h"
#include "core/sheet_pages.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Report options, edited by the settings window.
struct ReportSettings {
    bool toc = false;
    int start_page = 1;      // global number of the report's first page
    int start_from_page = 1; // numbers print on pages numbered at least this
    bool page_numbering = true;
    NumberingKind numbering = NumberingKind::Decimal;
    QString report_title; // names the document; empty: the first section title, else the file name
    bool pdfa = false;    // written as an archival PDF/A-1b file
    // How the sheets' cells become texts; the preview reads its workbooks again when it changes.
    CellTextMode cell_text = CellTextMode::Simple;
};

// The one state record of a run, shared by reference by every screen and
// by the report job builder. Lives on the GUI thread.
class PreviewState {
public:
    static const QStringList SUPPORTED_LANGUAGES;
    static const QString DEFAULT_LANGUAGE;

    PreviewState();

    // The sheets of the current file list, in file-list and workbook order:
    // each holds the column choice (col_vars), row choice (row_vars) and the
    // page split (the page tables). Replaced by every preview build.
    QList<std::shared_ptr<SheetPages>> sheets;
    ReportSettings report_settings;
    QList<QueueEntryPtr> pdf_queue;
    Orientation orientation = Orientation::Portrait;
    QString language = DEFAULT_LANGUAGE;

    // Created by the first preview build / queue screen and kept afterwards.
    std::shared_ptr<ObservableOrientation> orientation_var;
    std::optional<int> current_file_tab;
    std::optional<int> current_sheet_tab;
    std::optional<QList<QueueEntryPtr>> removed_stack;
    // The file list of the last preview build (the queue follows its changes).
    std::optional<QStringList> previewed_files;
    // The password file an opened setup names for a workbook (workbook path
    // -> file path), kept only so that saving the setup again writes it back
    // for the command line; the program asks for passwords itself and never
    // keeps one.
    QHash<QString, QString> password_files;

    // The sheet's page model, or nullptr when the preview holds none for it.
    // Constant time: an index over `sheets`, checked on every use and made
    // anew when `sheets` changed, so a job of many sections costs linear time.
    SheetPages *find_sheet(const SheetKey &key) const;

    void set_language(const QString &lang); // unknown names store "English"
    QString get_language() const { return language; }
    void set_orientation(Orientation value) { orientation = value; }
    Orientation get_orientation() const { return orientation; }
    QString get_pdf_title(int index) const;

    void set_pdf_title(int index, const QString &value);
    int get_pdf_start_page(int index) const;
    int get_pdf_end_page(int index) const;
    void set_pdf_pages(int index, int start, int end);

private:
    mutable QHash<SheetKey, qsizetype> m_sheet_index;
    // What the index was made from. `sheets` is only ever appended to,
    // cleared or replaced whole (by new page models), never changed in the
    // middle, so another size, first or last model means it changed.
    mutable qsizetype m_indexed_size = -1;
    mutable const SheetPages *m_indexed_first = nullptr;
    mutable const SheetPages *m_indexed_last = nullptr;
};
