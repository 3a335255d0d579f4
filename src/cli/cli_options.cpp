#include "cli/cli_options.h"

#include "core/constants.h"

#include "core/job_file.h"
#include "core/preview_state.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

QString help_text() {
    // usage.txt is also the source of the manual page, so the two never differ.
    QFile f(u":/cli/usage.txt"_s);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).arg(PreviewState::SUPPORTED_LANGUAGES.join(u", "_s));
}

// A page number within +-PAGE_NUMBER_LIMIT, as the job file and the settings
// window take it.
static bool parse_int(const QString &text, int &out) {
    bool ok = false;
    const int v = text.toInt(&ok); // QString::toInt ignores the C locale
    if (!ok || v < -PAGE_NUMBER_LIMIT || v > PAGE_NUMBER_LIMIT)
        return false;
    out = v;
    return true;
}

namespace {

// One report option: how it is spelled, whether a job file sets it instead
// (then it cannot be combined with --job), and how its value is taken. Adding
// an option is one row here, one field in CliOptions and its lines in usage.txt.
struct ReportOption {
    QCommandLineOption option;
    bool job_sets_it;
    // Called only when the option is given, with its value ("" for a switch);
    // false with `error` set when the value does not fit.
    std::function<bool(const QString &value, CliOptions &o, QString &error)> take;
};

bool page_number(const QString &name, const QString &value, int &out, QString &error) {
    if (parse_int(value, out))
        return true;
    error = u"--"_s + name + u" needs a whole number from -1000000000 to 1000000000, not \""_s +
            value + u'"';
    return false;
}

const std::vector<ReportOption> &report_options() {
    static const std::vector<ReportOption> table = {
        {QCommandLineOption(u"language"_s, QString(), u"NAME"_s), true,
         [](const QString &v, CliOptions &o, QString &error) {
             o.language = v;
             if (PreviewState::SUPPORTED_LANGUAGES.contains(v))
                 return true;
             error = u"unknown language \""_s + v + u"\"; one of: "_s +
                     PreviewState::SUPPORTED_LANGUAGES.join(u", "_s);
             return false;
         }},
        {QCommandLineOption(u"landscape"_s), true,
         [](const QString &, CliOptions &o, QString &) { return o.landscape = true; }},
        {QCommandLineOption(u"toc"_s), true,
         [](const QString &, CliOptions &o, QString &) { return o.toc = true; }},
        {QCommandLineOption(u"start-page"_s, QString(), u"N"_s), true,
         [](const QString &v, CliOptions &o, QString &error) {
             return page_number(u"start-page"_s, v, o.start_page, error);
         }},
        {QCommandLineOption(u"number-from"_s, QString(), u"N"_s), true,
         [](const QString &v, CliOptions &o, QString &error) {
             return page_number(u"number-from"_s, v, o.start_from_page, error);
         }},
        {QCommandLineOption(u"numbering"_s, QString(), u"KIND"_s), true,
         [](const QString &v, CliOptions &o, QString &error) {
             if (v == u"none"_s) {
                 o.page_numbering = false;
                 return true;
             }
             if (const auto k = numbering_from_name(v)) {
                 o.numbering = *k;
                 return true;
             }
             error = u"--numbering is one of decimal, roman, page-x-of-y, none; not \""_s + v + u'"';
             return false;
         }},
        {QCommandLineOption(u"cell-text"_s, QString(), u"MODE"_s), true,
         [](const QString &v, CliOptions &o, QString &error) {
             if (const auto m = cell_text_mode_from_name(v)) {
                 o.cell_text = *m;
                 return true;
             }
             error = u"--cell-text is as-shown or simple; not \""_s + v + u'"';
             return false;
         }},
        {QCommandLineOption(u"titles"_s), true,
         [](const QString &, CliOptions &o, QString &) { return o.titles = true; }},
        {QCommandLineOption(u"hidden-sheets"_s), true,
         [](const QString &, CliOptions &o, QString &) { return o.hidden_sheets = true; }},
        // A job names password files per workbook; this one is for the rest.
        {QCommandLineOption(u"password-file"_s, QString(), u"FILE"_s), false,
         [](const QString &v, CliOptions &o, QString &error) {
             o.password_file = v;
             if (!v.isEmpty())
                 return true;
             error = u"--password-file needs a file name"_s;
             return false;
         }},
        {QCommandLineOption(u"report-title"_s, QString(), u"TEXT"_s), true,
         [](const QString &v, CliOptions &o, QString &) {
             o.report_title = v.trimmed();
             return true;
         }},
        {QCommandLineOption(u"pdfa"_s), true,
         [](const QString &, CliOptions &o, QString &) { return o.pdfa = true; }},
    };
    return table;
}

} // namespace

CliParse parse_command_line(const QStringList &arguments) {
    CliParse result;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption output(QStringList{u"o"_s, u"output"_s}, QString(), u"FILE"_s);
    const QCommandLineOption job(u"job"_s, QString(), u"FILE"_s);
    const QCommandLineOption progress(u"progress"_s);
    const QCommandLineOption trace(u"trace"_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(u"version"_s);
    parser.addOptions({output, job, progress, trace, help, version});
    for (const ReportOption &r : report_options())
        parser.addOption(r.option);

    // QCommandLineParser wants the program name first.
    if (!parser.parse(QStringList{u"rowcraft-report"_s} + arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CliParse::Action::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CliParse::Action::Version;
        return result;
    }

    CliOptions &o = result.options;
    o.output = parser.value(output);
    o.job_path = parser.value(job);
    o.inputs = parser.positionalArguments();
    o.progress = parser.isSet(progress);
    o.trace = parser.isSet(trace);

    if (!parser.isSet(output) || o.output.isEmpty()) {
        result.error = u"no output file: give it with -o OUT.pdf"_s;
        return result;
    }
    if (parser.isSet(job)) {
        if (o.job_path.isEmpty()) {
            result.error = u"--job needs a file name"_s;
            return result;
        }
        if (!o.inputs.isEmpty()) {
            result.error = u"give either --job or INPUT files, not both"_s;
            return result;
        }
        // The job file holds these; two sources for one setting would leave
        // the reader guessing which one counts.
        for (const ReportOption &r : report_options()) {
            if (r.job_sets_it && parser.isSet(r.option)) {
                result.error = u"--"_s + r.option.names().constFirst() +
                               u" cannot be combined with --job: the job file sets it"_s;
                return result;
            }
        }
    } else if (o.inputs.isEmpty()) {
        result.error = u"no input files: give workbooks and PDF files, or --job JOB.json"_s;
        return result;
    }

    for (const ReportOption &r : report_options())
        if (parser.isSet(r.option) && !r.take(parser.value(r.option), o, result.error))
            return result;
    result.action = CliParse::Action::Run;
    return result;
}
