#pragma once

#include <QString>
#include <QStringList>

// File names on Linux are bytes; Qt spells them as UTF-8 and cannot name a
// file whose name is not valid UTF-8. The command line takes such names
// from its raw arguments and hands the rest of the program names it can use:
// - an input that exists becomes a link with a UTF-8 name (its own name with
//   each stray byte written \xHH) in a private folder, pointing at the file;
// - the output becomes a UTF-8 name in the output's folder, reached through
//   an open handle of that folder, renamed to the real name once the report
//   is written;
// - a job file becomes a hidden link beside it, so that its relative paths
//   still lead where they should;
// - anything else becomes its escaped spelling (a missing file is then
//   reported under that name).
// A relative name given from a working folder whose path is too long for
// the system to spell is resolved through that folder's handle.

// The arguments after the program's name, as the options parser takes them.
QStringList command_line_arguments(int argc, char **argv);

// `text` with every stand-in name replaced by the name the user gave
// (escaped): for messages.
QString shown_names(const QString &text);

// After a successful report: gives the written output its real name. False,
// with the reason in `error`, when that failed (the report is then removed).
bool finish_output_name(QString &error);

// The reason the output given on the command line cannot be written or would
// destroy an input, checked on the real names (by device and inode, which
// also sees through names the system cannot spell in full) before anything
// is read; empty when there is none. Its exit status: 2 for an output that
// is an input, 1 for one that is not a regular file.
QString native_output_problem();
int native_output_status();

// Removes the private folder of links and a job file's link; called at exit.
void remove_stand_ins();
// Removes a job file's link beside it (the only stand-in outside the private
// folder); safe in a signal handler.
void remove_job_link_now();

// `bytes` as text: valid UTF-8 as it is, each other byte as \xHH.
QString escaped_name(const QByteArray &bytes);
