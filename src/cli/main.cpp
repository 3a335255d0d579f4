/*
 * Turns the raw arguments into options, answers help, version and usage errors on the spot, and
 * otherwise returns the status of the report run.
 */
#include "cli/cli_options.h"
#include "cli/native_names.h"
#include "cli/report_command.h"
#include "report/last_resort.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    install_last_resort("rowcraft-report");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"rowcraft-report"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(ROWCRAFT_VERSION));

    const CliParse parsed = parse_command_line(command_line_arguments(argc, argv));
    switch (parsed.action) {
    case CliParse::Action::Help:
        std::fputs(help_text().toUtf8().constData(), stdout);
        return EXIT_OK;
    case CliParse::Action::Version:
        std::fputs("rowcraft-report " ROWCRAFT_VERSION "\n", stdout);
        return EXIT_OK;
    case CliParse::Action::Error: {
        const QByteArray text = (u"rowcraft-report: "_s + shown_names(parsed.error) +
                                 u"\nTry 'rowcraft-report --help' for more information.\n"_s)
                                    .toUtf8();
        std::fputs(text.constData(), stderr);
        return EXIT_USAGE;
    }
    case CliParse::Action::Run:
        break;
    }
    return run_report_command(parsed.options);
}
