#pragma once

#include "core/cell_text_mode.h"
#include "core/report_job.h"

#include <QString>
#include <QStringList>

// Exit statuses of rowcraft-report.
enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_GENERATION_FAILED = 1, // a missing or damaged input, an unwritable output
    EXIT_USAGE = 2,             // bad options or a job file that breaks its rules
};

// What the command line asks for.
struct CliOptions {
    QString output;     // -o, as given
    QString job_path;   // --job, as given; empty when the inputs are positional
    QStringList inputs; // workbooks and PDFs, in the order given
    QString language = QStringLiteral("English");
    bool landscape = false;
    bool toc = false;
    int start_page = 1;
    int start_from_page = 1;
    bool page_numbering = true;
    NumberingKind numbering = NumberingKind::Decimal;
    CellTextMode cell_text = CellTextMode::Simple;
    bool titles = false;
    bool hidden_sheets = false; // --hidden-sheets: also the sheets a workbook hides
    // --password-file: its first line opens every encrypted workbook of the
    // run (a job section's "password_file" goes first for its workbook).
    QString password_file;
    QString report_title; // --report-title
    bool pdfa = false;    // --pdfa
    bool progress = false;
    bool trace = false;
};

struct CliParse {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Error;
    CliOptions options;
    QString error; // Action::Error: what is wrong, one line
};

// Parses the arguments after the program name. Never exits the process.
CliParse parse_command_line(const QStringList &arguments);

// The text of --help.
QString help_text();
