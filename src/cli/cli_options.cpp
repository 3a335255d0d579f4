#include "cli/cli_options.h"

#include "core/constants.h"

#include "core/job_file.h"
#include "core/preview_state.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

using namespace Qt::StringLiterals;

QString help_text() {
    return uR"(Usage: rowcraft-report -o OUT.pdf [options] INPUT...
       rowcraft-report -o OUT.pdf [--progress] [--trace] --job JOB.json

Makes one PDF report from workbook sheets (.xlsx, .xls) and PDF files.
Each workbook INPUT gives one section per sheet, in workbook order, with every
column and row; each PDF INPUT is copied in as its own section.

Options:
  -o, --output FILE      the report to write (required); replaced only when
                         the new report is complete
  --job FILE             take the sections and settings from a JSON job file
                         instead of INPUTs and the options below
  --language NAME        the report's language, which picks its fonts and
                         texts (default English); one of:
                         %1
  --landscape            landscape pages (default portrait)
  --toc                  a table of contents first
  --start-page N         the number of the report's first page (default 1)
  --number-from N        print page numbers from page number N on (default 1)
  --numbering KIND       decimal, roman, page-x-of-y or none (default decimal)
  --titles               title each section with its sheet name or PDF file name
  --report-title TEXT    the report's title: names the document and heads the
                         table of contents (default: the first section title)
  --pdfa                 write an archival PDF/A-1b file
  --progress             print "PAGES done/total" lines on standard error
  --trace                print the report's trace lines on standard output
  -h, --help             show this text
  --version              show the version

The job file (JSON, UTF-8; every key is optional):
  {"version": 1, "title": "Quarterly Report", "language": "English",
   "orientation": "portrait",
   "settings": {"toc": false, "start_page": 1, "start_from_page": 1,
                "page_numbering": true, "numbering": "decimal", "pdfa": false},
   "sections": [
     {"workbook": "sales.xlsx", "sheet": "Q1", "title": "Sales", "footer": "",
      "columns": ["Date", 3], "rows": [0, 1, 2]},
     {"pdf": "cover.pdf", "title": "Cover", "footer": ""},
     {"toc": true}],
   "meta": {}}
  Paths are relative to the job file's folder. Without "sheet" a workbook
  section stands for every sheet. "columns" lists header texts or 0-based
  column indices, "rows" 0-based data-row indices; absent means all.

Exit status: 0 on success; 1 when the report could not be made (a missing or
damaged input, an unwritable output), with nothing written; 2 on bad usage or
a job file that breaks its rules.
)"_s.arg(PreviewState::SUPPORTED_LANGUAGES.join(u", "_s));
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

CliParse parse_command_line(const QStringList &arguments) {
    CliParse result;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption output(QStringList{u"o"_s, u"output"_s}, QString(), u"FILE"_s);
    const QCommandLineOption job(u"job"_s, QString(), u"FILE"_s);
    const QCommandLineOption language(u"language"_s, QString(), u"NAME"_s);
    const QCommandLineOption landscape(u"landscape"_s);
    const QCommandLineOption toc(u"toc"_s);
    const QCommandLineOption start_page(u"start-page"_s, QString(), u"N"_s);
    const QCommandLineOption number_from(u"number-from"_s, QString(), u"N"_s);
    const QCommandLineOption numbering(u"numbering"_s, QString(), u"KIND"_s);
    const QCommandLineOption titles(u"titles"_s);
    const QCommandLineOption report_title(u"report-title"_s, QString(), u"TEXT"_s);
    const QCommandLineOption pdfa(u"pdfa"_s);
    const QCommandLineOption progress(u"progress"_s);
    const QCommandLineOption trace(u"trace"_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(u"version"_s);
    parser.addOptions({output, job, language, landscape, toc, start_page, number_from, numbering,
                       titles, report_title, pdfa, progress, trace, help, version});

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
        for (const QCommandLineOption *opt :
             {&language, &landscape, &toc, &start_page, &number_from, &numbering, &titles,
              &report_title, &pdfa}) {
            if (parser.isSet(*opt)) {
                result.error = u"--"_s + opt->names().constFirst() +
                               u" cannot be combined with --job: the job file sets it"_s;
                return result;
            }
        }
    } else if (o.inputs.isEmpty()) {
        result.error = u"no input files: give workbooks and PDF files, or --job JOB.json"_s;
        return result;
    }

    if (parser.isSet(language)) {
        o.language = parser.value(language);
        if (!PreviewState::SUPPORTED_LANGUAGES.contains(o.language)) {
            result.error = u"unknown language \""_s + o.language + u"\"; one of: "_s +
                           PreviewState::SUPPORTED_LANGUAGES.join(u", "_s);
            return result;
        }
    }
    o.landscape = parser.isSet(landscape);
    o.toc = parser.isSet(toc);
    o.titles = parser.isSet(titles);
    o.report_title = parser.value(report_title).trimmed();
    o.pdfa = parser.isSet(pdfa);
    if (parser.isSet(start_page) && !parse_int(parser.value(start_page), o.start_page)) {
        result.error =
            u"--start-page needs a whole number from -1000000000 to 1000000000, not \""_s + parser.value(start_page) + u'"';
        return result;
    }
    if (parser.isSet(number_from) && !parse_int(parser.value(number_from), o.start_from_page)) {
        result.error =
            u"--number-from needs a whole number from -1000000000 to 1000000000, not \""_s + parser.value(number_from) + u'"';
        return result;
    }
    if (parser.isSet(numbering)) {
        const QString kind = parser.value(numbering);
        if (kind == u"none"_s) {
            o.page_numbering = false;
        } else if (const auto k = numbering_from_name(kind)) {
            o.numbering = *k;
        } else {
            result.error =
                u"--numbering is one of decimal, roman, page-x-of-y, none; not \""_s + kind + u'"';
            return result;
        }
    }
    result.action = CliParse::Action::Run;
    return result;
}
