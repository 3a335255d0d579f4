#pragma once

#include "core/page_plan.h"
#include "core/queue_entry.h"
#include "core/report_values.h"
#include "core/sheet_texts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class PreviewState;

// One section of a report job, copied out of the queue so the report can run
// on a worker thread while the GUI goes on.
struct ReportSection {
    EntryKind kind = EntryKind::Sheet;
    QString file_path;  // workbook or user PDF
    QString sheet_name; // sheets only
    QString title;
    QString footer;
    int start_page = 1; // the queue's range; the report numbers pages from it
    int end_page = 0;
    int toc_pages = 1; // TOC only
    bool numbered = true; // user PDFs: stamp the page numbers (the pages count either way)

    // Sheets: the immutable texts, the chosen columns (positions, in column
    // order, with their headers) and the shown data rows, in sheet order.
    // No chosen column means the section prints nothing.
    std::shared_ptr<const SheetTexts> texts;
    QList<int> columns;
    QStringList headers;
    QList<int> rows;
    // How the section prints, made from exactly these columns and rows at the
    // job's orientation and language (the preview and the queue counted the
    // same plan). Empty: the report makes its own.
    std::shared_ptr<const PagePlan> plan;

    // The queue entry this section came from; only the GUI thread may lock it.
    std::weak_ptr<QueueEntry> entry;
};

// Everything a report needs, as plain immutable data.
struct ReportJob {
    QString language;
    Orientation orientation = Orientation::Portrait;
    bool page_numbering = true;
    NumberingKind numbering = NumberingKind::Decimal;
    int start_page = 1;
    int start_from_page = 1;
    // The document's title, also heading the contents; empty: the first
    // section title, else the output file's name.
    QString report_title;
    bool pdfa = false; // archival PDF/A-1b
    QList<ReportSection> sections; // in queue order
};

// Builds the job from the state as it stands (GUI thread). Entries keep the
// ranges the queue gave them; a sheet without a page model prints nothing.
ReportJob make_report_job(const PreviewState &state);
