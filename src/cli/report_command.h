#pragma once

#include "cli/cli_options.h"

// Makes the report the options ask for: reads the job file or takes the
// inputs, loads the workbooks, builds the queue as the program does
// (job_to_preview_state), renders it with run_report and returns the exit
// status. Failures and warnings go to standard error, trace lines to
// standard output only with --trace. SIGINT and SIGTERM cancel the report,
// which then writes nothing. Needs a QCoreApplication.
int run_report_command(const CliOptions &options);
