/*
 * Turns a report setup into JSON text and back. On the way in, read_job_file loads a bounded
 * number of bytes and parse_job_file has QJsonDocument check the syntax, then scans the raw text
 * for repeated keys, then lets JobReader fill a JobFile; that order matters, because the scan
 * trusts the syntax. JobReader starts from the struct defaults and stops at the first error, so a
 * caller gets either a whole job or one message. On the way out, job_file_json appends everything
 * to a single byte buffer through ObjectWriter and put_value, and write_job_file commits it. Both
 * directions use the job file's own folder as the base for relative paths.
 */
#include "core/job_file.h"

#include "core/constants.h"
#include "core/preview_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <climits>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

// A job file is a few kilobytes; rows lists of a big sheet reach megabytes.
// Anything far beyond is not a job file, and parsing it would only eat memory.
static constexpr qint64 MAX_JOB_FILE_BYTES = 64 * 1024 * 1024;

// ---------------------------------------------------------------------------
// Repeated keys. QJsonDocument keeps the last of two equal keys without a
// word; in a job file that hides a typo ("title" twice, the first one lost),
// so the raw text is scanned once more for them. It runs only on text that
// QJsonDocument accepted, so the syntax is known to be sound.

class RepeatedKeyScanner {
public:
    explicit RepeatedKeyScanner(const QByteArray &text) : m_s(text) {}

    // The key path of the first repeated key, or an empty text.
    QString find() {
        // The walk starts with an empty path, so top-level keys are reported without a leading
        // dot. The return value is not needed, since m_found tells the outcome.
        value(QString());
        return m_found;
    }

private:
    // Reading past the end gives '\0', which matches none of the characters the callers test for,
    // so they need no bounds checks of their own.
    char at(qsizetype i) const { return i < m_s.size() ? m_s[i] : '\0'; }
    void skip_space() {
        while (m_i < m_s.size() &&
               (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    QString string_token() {
        const qsizetype start = m_i++;
        bool escaped = false;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (c == '\\') {
                escaped = true;
                ++m_i;
            } else if (c == '"') {
                break;
            }
        }
        // The token keeps both quotes: the escaped case needs them to form valid JSON, the plain
        // case cuts them off.
        const QByteArray token = m_s.mid(start, m_i - start);
        if (!escaped)
            return QString::fromUtf8(token.mid(1, token.size() - 2));
        // Let the real parser decode the escapes, so "\u0061" and "a" compare equal.
        return QJsonDocument::fromJson('[' + token + ']').array().at(0).toString();
    }
    // Consumes one JSON value of any type, calling itself for members and items, and leaves m_i
    // just past it. `path` names the value for the error text, as in sections[1].title. False
    // means a repeated key was found, and every level above returns at once, so the first find in
    // text order is kept.
    bool value(const QString &path) {
        skip_space();
        const char c = at(m_i);
        if (c == '{') {
            ++m_i;
            skip_space();
            if (at(m_i) == '}') {
                ++m_i;
                return true;
            }
            // One set for each object: the same key in two different objects, such as "title" in
            // two sections, is no repeat.
            QSet<QString> seen;
            for (;;) {
                skip_space();
                const QString key = string_token();
                skip_space();
                ++m_i; // ':'
                const QString key_path = path.isEmpty() ? key : path + u'.' + key;
                if (seen.contains(key)) {
                    m_found = key_path;
                    return false;
                }
                seen.insert(key);
                if (!value(key_path))
                    return false;
                skip_space();
                // The step past the separator happens in either case: after a comma the loop reads
                // the next key, and otherwise the closing brace has been consumed as the caller
                // expects.
                if (at(m_i++) != ',')
                    return true; // '}'
            }
        }
        if (c == '[') {
            ++m_i;
            skip_space();
            if (at(m_i) == ']') {
                ++m_i;
                return true;
            }
            for (int n = 0;; ++n) {
                if (!value(path + u'[' + QString::number(n) + u']'))
                    return false;
                skip_space();
                if (at(m_i++) != ',')
                    return true; // ']'
            }
        }
        if (c == '"') {
            string_token();
            return true;
        }
        // Numbers, true, false and null hold no keys, so they are only skipped. The loop stops on
        // the delimiter without consuming it: in [12, true] it halts at the comma, which the list
        // loop then reads.
        while (m_i < m_s.size() && !std::strchr(",]} \t\r\n", m_s[m_i]))
            ++m_i;
        return true;
    }

    // Held by reference, so the text must outlive the scanner.
    const QByteArray &m_s;
    // Offset of the next unread byte, shared by all the methods; it only moves forward.
    qsizetype m_i = 0;
    QString m_found;
};

// ---------------------------------------------------------------------------
// Reading

static QString describe(const QJsonValue &v) {
    // Names the value found for an "expected ..., found ..." message. Booleans and numbers are
    // shown as they are, while texts, lists and objects are named by type only, which keeps the
    // message short whatever the file holds.
    switch (v.type()) {
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return v.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', 15);
    case QJsonValue::String:
        return u"a text"_s;
    case QJsonValue::Array:
        return u"a list"_s;
    case QJsonValue::Object:
        return u"an object"_s;
    case QJsonValue::Undefined:
        break;
    }
    return u"nothing"_s;
}

// Checks a parsed JSON object key by key and copies it into a JobFile. The get_ helpers check one
// value, the read_ methods one part of the file; each returns false after fail() has recorded the
// reason, and callers pass that false straight up. An absent key leaves its field at the struct's
// default, so the defaults live in one place, the header.
class JobReader {
public:
    JobReader(QString source, QString base_dir)
        : m_source(std::move(source)), m_base(std::move(base_dir)) {}

    std::optional<JobFile> read(const QJsonObject &root);
    const QString &error() const { return m_error; }

private:
    // Returns false in every case, so a check can record its error and leave in one statement.
    // Only the first message is kept; a later call cannot replace the more exact one. An empty key
    // is left out of the text.
    bool fail(const QString &key, const QString &message) {
        if (m_error.isEmpty())
            m_error = key.isEmpty() ? QString(m_source + u": "_s + message)
                                    : QString(m_source + u": "_s + key + u": "_s + message);
        return false;
    }
    // Refuses keys outside `allowed`, so a misspelt optional key is reported instead of silently
    // leaving the default in force. `what` names the kind of object in the message and may be
    // empty. A new key must be added to the caller's list as well as read there.
    bool expect_keys(const QJsonObject &obj, const QString &path, const QStringList &allowed,
                     const QString &what) {
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!allowed.contains(it.key()))
                return fail(path.isEmpty() ? it.key() : path + u'.' + it.key(),
                            u"unknown key"_s + (what.isEmpty() ? QString() : u" for "_s + what) +
                                u" (known keys: "_s + allowed.join(u", "_s) + u')');
        return true;
    }
    bool get_bool(const QJsonValue &v, const QString &key, bool &out) {
        if (!v.isBool())
            return fail(key, u"expected true or false, found "_s + describe(v));
        out = v.toBool();
        return true;
    }
    bool get_int(const QJsonValue &v, const QString &key, int &out) {
        if (!v.isDouble())
            return fail(key, u"expected a whole number, found "_s + describe(v));
        const double d = v.toDouble();
        // JSON has a single number type, so wholeness is judged by value: 2.0 passes as 2, 2.5 is
        // refused.
        if (!std::isfinite(d) || d != std::floor(d))
            return fail(key, u"expected a whole number, found "_s + describe(v));
        // The range is checked before the cast, because converting a double that does not fit into
        // an int is undefined behaviour. Both limits are exact as doubles.
        if (d < double(INT_MIN) || d > double(INT_MAX))
            return fail(key, u"the number "_s + describe(v) + u" is out of range"_s);
        out = int(d);
        return true;
    }
    // Reads into a local first, so `out` changes only when the number is within the limit. The
    // limit is also spelled out in the message text, which has to follow PAGE_NUMBER_LIMIT if that
    // changes.
    bool get_page_number(const QJsonValue &v, const QString &key, int &out) {
        int n = 0;
        if (!get_int(v, key, n))
            return false;
        if (n < -PAGE_NUMBER_LIMIT || n > PAGE_NUMBER_LIMIT)
            return fail(key, u"the number "_s + describe(v) +
                                 u" is out of range (from -1000000000 to 1000000000)"_s);
        out = n;
        return true;
    }
    // Unlike get_page_number, this one has already stored a negative number in `out` when it
    // fails, so callers must drop the value on false, as read_columns and read_rows do.
    bool get_index(const QJsonValue &v, const QString &key, int &out) {
        if (!get_int(v, key, out))
            return false;
        if (out < 0)
            return fail(key, u"expected an index of 0 or more, found "_s + describe(v));
        return true;
    }
    bool get_text(const QJsonValue &v, const QString &key, QString &out) {
        if (!v.isString())
            return fail(key, u"expected a text, found "_s + describe(v));
        out = v.toString();
        return true;
    }
    bool get_path(const QJsonValue &v, const QString &key, QString &out) {
        QString text;
        if (!get_text(v, key, text))
            return false;
        // An empty text would otherwise resolve to the base folder itself and pass as a path.
        if (text.isEmpty())
            return fail(key, u"expected a file path, found an empty text"_s);
        out = absolute_path_in(m_base, text);
        return true;
    }
    bool read_settings(const QJsonValue &v, JobSettings &s);
    bool read_section(const QJsonValue &v, const QString &path, JobSection &out);
    bool read_columns(const QJsonValue &v, const QString &key, QList<JobColumn> &out);
    bool read_rows(const QJsonValue &v, const QString &key, QList<int> &out);

    QString m_source;
    QString m_base;
    QString m_error;
};

// Each test has the form "present and not readable", so absent keys fall through and keep the
// defaults in `s`. On failure `s` may be partly filled; read() then gives up the whole job.
bool JobReader::read_settings(const QJsonValue &v, JobSettings &s) {
    if (!v.isObject())
        return fail(u"settings"_s, u"expected an object, found "_s + describe(v));
    const QJsonObject obj = v.toObject();
    if (!expect_keys(
            obj, u"settings"_s,
            {u"toc"_s, u"start_page"_s, u"start_from_page"_s, u"page_numbering"_s, u"numbering"_s,
             u"pdfa"_s, u"cell_text"_s},
            QString()))
        return false;
    if (obj.contains(u"toc"_s) && !get_bool(obj[u"toc"_s], u"settings.toc"_s, s.toc))
        return false;
    if (obj.contains(u"start_page"_s) &&
        !get_page_number(obj[u"start_page"_s], u"settings.start_page"_s, s.start_page))
        return false;
    if (obj.contains(u"start_from_page"_s) &&
        !get_page_number(obj[u"start_from_page"_s], u"settings.start_from_page"_s,
                         s.start_from_page))
        return false;
    if (obj.contains(u"page_numbering"_s) &&
        !get_bool(obj[u"page_numbering"_s], u"settings.page_numbering"_s, s.page_numbering))
        return false;
    if (obj.contains(u"numbering"_s)) {
        QString name;
        if (!get_text(obj[u"numbering"_s], u"settings.numbering"_s, name))
            return false;
        const auto kind = numbering_from_name(name);
        // The lookup gives no value for an unknown name. The message lists the accepted names by
        // hand, so a new numbering kind needs its name added here too.
        if (!kind)
            return fail(u"settings.numbering"_s,
                        u"expected \"decimal\", \"roman\" or \"page-x-of-y\", found \""_s + name +
                            u'"');
        s.numbering = *kind;
    }
    if (obj.contains(u"pdfa"_s) && !get_bool(obj[u"pdfa"_s], u"settings.pdfa"_s, s.pdfa))
        return false;
    if (obj.contains(u"cell_text"_s)) {
        QString name;
        if (!get_text(obj[u"cell_text"_s], u"settings.cell_text"_s, name))
            return false;
        const auto mode = cell_text_mode_from_name(name);
        if (!mode)
            return fail(u"settings.cell_text"_s,
                        u"expected \"as-shown\" or \"simple\", found \""_s + name + u'"');
        s.cell_text = *mode;
    }
    return true;
}

// The JSON type decides the meaning: 3 is a column position, while "3" is a header text. Items are
// kept in file order with duplicates; whether such a column exists is not looked at here.
bool JobReader::read_columns(const QJsonValue &v, const QString &key, QList<JobColumn> &out) {
    if (!v.isArray())
        return fail(key,
                    u"expected a list of header texts and column indices, found "_s + describe(v));
    const QJsonArray items = v.toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString item_key = key + u'[' + QString::number(i) + u']';
        const QJsonValue item = items[i];
        if (item.isString()) {
            out.append(JobColumn::by_header(item.toString()));
        } else if (item.isDouble()) {
            int index = 0;
            if (!get_index(item, item_key, index))
                return false;
            out.append(JobColumn::by_index(index));
        } else {
            return fail(item_key,
                        u"expected a header text or a column index, found "_s + describe(item));
        }
    }
    return true;
}

// Keeps the indices as listed, unsorted and with duplicates. A bad item is named by its place, for
// example sections[0].rows[2].
bool JobReader::read_rows(const QJsonValue &v, const QString &key, QList<int> &out) {
    if (!v.isArray())
        return fail(key, u"expected a list of data-row indices, found "_s + describe(v));
    const QJsonArray items = v.toArray();
    out.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        int index = 0;
        if (!get_index(items[i], key + u'[' + QString::number(i) + u']', index))
            return false;
        out.append(index);
    }
    return true;
}

// The keys present decide the kind of section; there is no separate type key. The order of the
// checks shapes the messages: first the clash of two files, then TOC, then the lack of any kind,
// and only after that the keys allowed for the kind.
bool JobReader::read_section(const QJsonValue &v, const QString &path, JobSection &out) {
    if (!v.isObject())
        return fail(path, u"expected an object, found "_s + describe(v));
    const QJsonObject obj = v.toObject();
    const bool workbook = obj.contains(u"workbook"_s);
    const bool pdf = obj.contains(u"pdf"_s);
    const bool toc = obj.contains(u"toc"_s);
    if (workbook && pdf)
        return fail(path, u"a section has either \"workbook\" or \"pdf\", not both"_s);
    if (toc) {
        bool on = false;
        if (!get_bool(obj[u"toc"_s], path + u".toc"_s, on))
            return false;
        if (!on)
            return fail(path + u".toc"_s,
                        u"must be true; a TOC section places the table of contents "
                        u"(leave the section out for none)"_s);
        // This check also refuses "toc" together with "workbook" or "pdf", since "toc" is the only
        // key a TOC section may have.
        if (!expect_keys(obj, path, {u"toc"_s}, u"a TOC section"_s))
            return false;
        out.kind = JobSectionKind::Toc;
        return true;
    }
    if (!workbook && !pdf)
        return fail(path, u"a section needs \"workbook\", \"pdf\" or \"toc\""_s);

    if (pdf) {
        out.kind = JobSectionKind::Pdf;
        // The keys are checked before the path, so a workbook key such as "sheet" in a PDF section
        // is reported as unknown for that kind.
        if (!expect_keys(obj, path, {u"pdf"_s, u"title"_s, u"footer"_s, u"numbered"_s},
                         u"a PDF section"_s) ||
            !get_path(obj[u"pdf"_s], path + u".pdf"_s, out.path))
            return false;
        if (obj.contains(u"numbered"_s) &&
            !get_bool(obj[u"numbered"_s], path + u".numbered"_s, out.numbered))
            return false;
    } else {
        out.kind = JobSectionKind::Workbook;
        if (!expect_keys(
                obj, path,
                {u"workbook"_s, u"sheet"_s, u"title"_s, u"footer"_s, u"columns"_s, u"rows"_s,
                 u"hidden_sheets"_s, u"password_file"_s},
                u"a workbook section"_s) ||
            !get_path(obj[u"workbook"_s], path + u".workbook"_s, out.path))
            return false;
        // The optional is set only when the key is present, because absent means every sheet. An
        // empty text still counts as a named sheet, not as absent.
        if (obj.contains(u"sheet"_s)) {
            QString sheet;
            if (!get_text(obj[u"sheet"_s], path + u".sheet"_s, sheet))
                return false;
            out.sheet = sheet;
        }
        if (obj.contains(u"hidden_sheets"_s) &&
            !get_bool(obj[u"hidden_sheets"_s], path + u".hidden_sheets"_s, out.hidden_sheets))
            return false;
        if (obj.contains(u"password_file"_s) &&
            !get_path(obj[u"password_file"_s], path + u".password_file"_s, out.password_file))
            return false;
        // Read into a local and then assigned, so that "columns": [] yields a present but empty
        // list (choose nothing) and a missing key leaves no list (choose every column). The rows
        // below follow the same rule.
        if (obj.contains(u"columns"_s)) {
            QList<JobColumn> cols;
            if (!read_columns(obj[u"columns"_s], path + u".columns"_s, cols))
                return false;
            out.columns = cols;
        }
        if (obj.contains(u"rows"_s)) {
            QList<int> rows;
            if (!read_rows(obj[u"rows"_s], path + u".rows"_s, rows))
                return false;
            out.rows = rows;
        }
    }
    // Shared by PDF and workbook sections; a TOC section has returned before this point.
    if (obj.contains(u"title"_s) && !get_text(obj[u"title"_s], path + u".title"_s, out.title))
        return false;
    if (obj.contains(u"footer"_s) && !get_text(obj[u"footer"_s], path + u".footer"_s, out.footer))
        return false;
    return true;
}

// Works through the top-level keys in a fixed order and returns no value at the first problem,
// with the reason in error(). A reader is meant for one call, since m_error is not cleared.
std::optional<JobFile> JobReader::read(const QJsonObject &root) {
    JobFile job;
    if (!expect_keys(root, QString(),
                     {u"version"_s, u"title"_s, u"language"_s, u"orientation"_s, u"settings"_s,
                      u"sections"_s, u"meta"_s},
                     QString()))
        return std::nullopt;
    // A file without a version is read as version 1.
    if (root.contains(u"version"_s)) {
        int version = 0;
        if (!get_int(root[u"version"_s], u"version"_s, version))
            return std::nullopt;
        if (version != 1) {
            fail(u"version"_s, u"version "_s + QString::number(version) +
                                   u" is not known; this program reads version 1"_s);
            return std::nullopt;
        }
    }
    if (root.contains(u"title"_s) && !get_text(root[u"title"_s], u"title"_s, job.title))
        return std::nullopt;
    if (root.contains(u"language"_s)) {
        if (!get_text(root[u"language"_s], u"language"_s, job.language))
            return std::nullopt;
        if (!PreviewState::SUPPORTED_LANGUAGES.contains(job.language)) {
            fail(u"language"_s, u"\""_s + job.language + u"\" is not one of: "_s +
                                    PreviewState::SUPPORTED_LANGUAGES.join(u", "_s));
            return std::nullopt;
        }
    }
    if (root.contains(u"orientation"_s)) {
        QString name;
        if (!get_text(root[u"orientation"_s], u"orientation"_s, name))
            return std::nullopt;
        const std::optional<Orientation> orientation = orientation_from_name(name);
        if (!orientation) {
            fail(u"orientation"_s,
                 u"expected \"portrait\" or \"landscape\", found \""_s + name + u'"');
            return std::nullopt;
        }
        job.orientation = *orientation;
    }
    if (root.contains(u"settings"_s) && !read_settings(root[u"settings"_s], job.settings))
        return std::nullopt;
    if (root.contains(u"sections"_s)) {
        const QJsonValue v = root[u"sections"_s];
        if (!v.isArray()) {
            fail(u"sections"_s, u"expected a list of sections, found "_s + describe(v));
            return std::nullopt;
        }
        const QJsonArray list = v.toArray();
        // Checked before any section is read, so an oversized list costs no further work. Exactly
        // 50,000 sections pass; 50,001 do not.
        if (list.size() > MAX_REPORT_SECTIONS) {
            fail(u"sections"_s, QString::number(list.size()) +
                                    u" sections; a report may have at most "_s +
                                    QString::number(MAX_REPORT_SECTIONS));
            return std::nullopt;
        }
        // Index of the TOC section found so far, or -1 for none; it lets the error for a second
        // one point to the first. The cast to int below cannot overflow because of the cap on the
        // list size.
        int toc_at = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString path = u"sections["_s + QString::number(i) + u']';
            // A fresh section for each item, so no field carries over from the one before.
            JobSection section;
            if (!read_section(list[i], path, section))
                return std::nullopt;
            if (section.kind == JobSectionKind::Toc) {
                if (toc_at >= 0) {
                    fail(path + u".toc"_s, u"a second TOC section (the first is sections["_s +
                                               QString::number(toc_at) + u"])"_s);
                    return std::nullopt;
                }
                toc_at = int(i);
            }
            job.sections.append(std::move(section));
        }
    }
    if (root.contains(u"meta"_s)) {
        const QJsonValue v = root[u"meta"_s];
        if (!v.isObject()) {
            fail(u"meta"_s, u"expected an object, found "_s + describe(v));
            return std::nullopt;
        }
        // Only the outer type is checked; the contents are taken over whole, whatever keys they
        // hold.
        job.meta = v.toObject();
    }
    return job;
}

JobFileResult parse_job_file(const QByteArray &json, const QString &base_dir,
                             const QString &source_name) {
    // A copy, because the mark may have to be cut off. The scanner does not know the mark: it
    // would take it for the start of a plain value and skip over the opening brace, so no repeated
    // key would be found.
    QByteArray text = json;
    if (text.startsWith("\xEF\xBB\xBF")) // a byte-order mark, as some editors write
        text.remove(0, 3);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError) {
        // Report the place as an editor shows it.
        const QByteArray before = text.left(err.offset);
        // Both numbers count from 1. With 10 bytes before the error and the only newline at index
        // 7, the line is 2 and the column 10 - 8 + 1 = 3. Without a newline lastIndexOf gives -1,
        // so the whole length counts.
        const int line = int(before.count('\n')) + 1;
        const int column = int(before.size() - (before.lastIndexOf('\n') + 1)) + 1;
        return {std::nullopt, source_name + u": not valid JSON at line "_s + QString::number(line) +
                                  u", column "_s + QString::number(column) + u": "_s +
                                  err.errorString()};
    }
    // Valid JSON may also have a list at the top, which would otherwise reach the reader as an
    // empty object and pass as a job made of defaults.
    if (!doc.isObject())
        return {std::nullopt,
                source_name + u": expected a JSON object ({...}) at the top of the file"_s};
    const QString repeated = RepeatedKeyScanner(text).find();
    if (!repeated.isEmpty())
        return {std::nullopt, source_name + u": "_s + repeated + u": the key appears twice"_s};

    JobReader reader(source_name, base_dir);
    std::optional<JobFile> job = reader.read(doc.object());
    if (!job)
        return {std::nullopt, reader.error()};
    return {std::move(job), QString()};
}

JobFileResult read_job_file(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir())
        return {std::nullopt, u"Cannot read the job file "_s + path + u": it is a folder"_s};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {std::nullopt, u"Cannot read the job file "_s + path + u": "_s + f.errorString()};
    if (f.size() > MAX_JOB_FILE_BYTES)
        return {std::nullopt, u"Cannot read the job file "_s + path +
                                  u": it is larger than 64 MB, so it is no job file"_s};
    // The size reported above can be 0 for pipes and devices, and a file may grow after the check,
    // so the read is bounded as well. The one extra byte tells a file of exactly the limit, which
    // is accepted, from a longer one.
    const QByteArray bytes = f.read(MAX_JOB_FILE_BYTES + 1);
    if (bytes.size() > MAX_JOB_FILE_BYTES)
        return {std::nullopt, u"Cannot read the job file "_s + path +
                                  u": it is larger than 64 MB, so it is no job file"_s};
    // read() returns bytes without an error sign, so a failure midway shows only here; without
    // this test a cut-off file would be reported as bad JSON.
    if (f.error() != QFileDevice::NoError)
        return {std::nullopt, u"Cannot read the job file "_s + path + u": "_s + f.errorString()};
    // Relative paths count from the job file's folder, not from the current one, so a job can be
    // moved together with its files.
    return parse_job_file(bytes, info.absolutePath(), path);
}

// ---------------------------------------------------------------------------
// Writing. QJsonDocument sorts keys by name; a file that people edit reads
// better in a fixed order (version first, a section's file first), so the
// writer is our own.

static void put_string(QByteArray &out, const QString &s) {
    // Works on UTF-8 bytes: bytes of 0x80 and above are copied unchanged, so non-ASCII text stays
    // readable in the file.
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (uchar(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[uchar(c) >> 4];
                out += hex[uchar(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

static void put_number(QByteArray &out, double d) {
    // Below 2^53 every whole double is exact and fits qint64, so it prints as plain digits without
    // an exponent. Other numbers get the shortest form that reads back as the same double.
    if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
        out += QByteArray::number(qint64(d));
    else
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

static bool is_scalar(const QJsonValue &v) {
    return !v.isArray() && !v.isObject();
}

// `indent` is the indentation of the line on which the value starts: members go two spaces deeper,
// and the closing bracket returns to it. Nothing is written before the first character, so the
// caller places the value after its key or comma.
static void put_value(QByteArray &out, const QJsonValue &v, int indent) {
    const QByteArray pad(indent + 2, ' ');
    switch (v.type()) {
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double: {
        // Qt keeps a whole number read from the file exactly (also past 2^53,
        // where a double would lose digits): write it back the same way.
        const qint64 whole = v.toInteger(0);
        // The comparison shows whether the conversion kept the value. For 0.5 or 1e300 toInteger
        // falls back to 0, which differs, so put_number takes over; a real 0 compares equal and is
        // written here.
        if (QJsonValue(whole) == v)
            out += QByteArray::number(whole);
        else
            put_number(out, v.toDouble());
        return;
    }
    case QJsonValue::String:
        put_string(out, v.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        // A list of scalars stays on one line, as in ["Date", 3]; a single nested list or object
        // puts every item on its own line.
        bool flat = true;
        for (const QJsonValue &item : a)
            flat = flat && is_scalar(item);
        out += '[';
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i > 0)
                out += flat ? ", " : ",";
            if (!flat)
                out += '\n' + pad;
            put_value(out, a[i], indent + 2);
        }
        if (!flat && !a.isEmpty())
            out += '\n' + QByteArray(indent, ' ');
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        out += '{';
        bool first = true;
        for (auto it = o.begin(); it != o.end(); ++it) {
            out += first ? "\n" : ",\n";
            first = false;
            out += pad;
            put_string(out, it.key());
            out += ": ";
            put_value(out, it.value(), indent + 2);
        }
        if (!o.isEmpty())
            out += '\n' + QByteArray(indent, ' ');
        out += '}';
        return;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Undefined has no JSON form, so it is written as null, which keeps the output valid.
    out += "null";
}

// Writes `"key": value` lines of one object at `indent`, in the given order.
class ObjectWriter {
public:
    // The opening brace is written on construction, but the closing one only by close(), which has
    // to be called once after the last key. Writers for nested objects share the same buffer, so
    // an inner one must be closed before the outer one goes on.
    ObjectWriter(QByteArray &out, int indent) : m_out(out), m_indent(indent) { m_out += '{'; }
    // Writes the separator, the indentation and the name, and leaves the buffer ready for a value
    // that the caller appends itself. The name is not escaped, so it must be plain text without
    // quotes or backslashes.
    void key(const char *name) {
        m_out += m_first ? "\n" : ",\n";
        m_first = false;
        m_out += QByteArray(m_indent + 2, ' ');
        m_out += '"';
        m_out += name;
        m_out += "\": ";
    }
    void value(const char *name, const QJsonValue &v) {
        key(name);
        put_value(m_out, v, m_indent + 2);
    }
    void close() {
        // An object without keys stays "{}" on one line.
        if (!m_first)
            m_out += '\n' + QByteArray(m_indent, ' ');
        m_out += '}';
    }

private:
    QByteArray &m_out;
    int m_indent;
    bool m_first = true;
};

// The path is first made absolute against the current folder, so both sides of the comparison are
// full paths. With base /jobs, /data/a.xlsx becomes ../data/a.xlsx, which get_path turns back into
// the same file.
static QString relative_to(const QDir &base, const QString &path) {
    return base.relativeFilePath(absolute_path_in(QDir::currentPath(), path));
}

// Resolves by text alone and does not touch the disk, so the file need not exist. For example,
// "../a.xlsx" against /jobs/q1 gives /jobs/a.xlsx.
QString absolute_path_in(const QString &base_dir, const QString &path) {
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    return QDir::cleanPath(base_dir + u'/' + path);
}

QByteArray job_file_json(const JobFile &job, const QString &base_dir) {
    const QDir base(base_dir);
    QByteArray out;
    ObjectWriter top(out, 0);
    top.value("version", 1);
    top.value("title", job.title);
    top.value("language", job.language);
    top.value("orientation", orientation_name(job.orientation));
    // The value of this key is the nested object written next; its indentation of 2 matches the
    // members of the top object.
    top.key("settings");
    {
        ObjectWriter s(out, 2);
        s.value("toc", job.settings.toc);
        s.value("start_page", job.settings.start_page);
        s.value("start_from_page", job.settings.start_from_page);
        s.value("page_numbering", job.settings.page_numbering);
        s.value("numbering", numbering_name(job.settings.numbering));
        s.value("pdfa", job.settings.pdfa);
        s.value("cell_text", cell_text_mode_name(job.settings.cell_text));
        s.close();
    }
    top.key("sections");
    out += '[';
    for (qsizetype i = 0; i < job.sections.size(); ++i) {
        const JobSection &sec = job.sections[i];
        // The four spaces here must agree with the indentation given to ObjectWriter, or the
        // closing brace would not line up with the opening one.
        out += i == 0 ? "\n    " : ",\n    ";
        ObjectWriter w(out, 4);
        switch (sec.kind) {
        case JobSectionKind::Toc:
            w.value("toc", true);
            break;
        case JobSectionKind::Pdf:
            w.value("pdf", relative_to(base, sec.path));
            w.value("title", sec.title);
            w.value("footer", sec.footer);
            w.value("numbered", sec.numbered);
            break;
        case JobSectionKind::Workbook:
            w.value("workbook", relative_to(base, sec.path));
            // Optional fields are written only when set, because leaving the key out has its own
            // meaning when read back: no "sheet" stands for every sheet, and no "columns" or
            // "rows" for all of them.
            if (sec.sheet)
                w.value("sheet", *sec.sheet);
            if (sec.hidden_sheets)
                w.value("hidden_sheets", true);
            if (!sec.password_file.isEmpty())
                w.value("password_file", relative_to(base, sec.password_file));
            w.value("title", sec.title);
            w.value("footer", sec.footer);
            if (sec.columns) {
                QJsonArray cols;
                for (const JobColumn &c : *sec.columns)
                    cols.append(c.index ? QJsonValue(*c.index) : QJsonValue(c.header));
                w.value("columns", cols);
            }
            if (sec.rows) {
                // The numbers go straight into the buffer, which spares building a JSON value for
                // each row of a big sheet; the layout equals the one-line form of put_value.
                w.key("rows");
                out += '[';
                for (qsizetype r = 0; r < sec.rows->size(); ++r) {
                    if (r > 0)
                        out += ", ";
                    out += QByteArray::number(sec.rows->at(r));
                }
                out += ']';
            }
            break;
        }
        w.close();
    }
    // An empty list stays "[]"; otherwise the bracket closes on its own line below the sections.
    if (!job.sections.isEmpty())
        out += "\n  ";
    out += ']';
    top.value("meta", job.meta);
    top.close();
    out += '\n';
    return out;
}

Outcome write_job_file(const QString &path, const JobFile &job) {
    const QFileInfo info(path);
    // The base is the target's folder, the same one read_job_file resolves against, so saved paths
    // lead back to the same files.
    const QByteArray bytes = job_file_json(job, info.absolutePath());
    const auto failed = [&path](const QString &why) {
        return Outcome::failure(u"Cannot write the job file "_s + path + u": "_s + why);
    };
    // QSaveFile writes to a temporary file and replaces the target only in commit(); returning
    // earlier leaves an existing job file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return failed(f.errorString());
    if (f.write(bytes) != bytes.size()) {
        // The reason is taken before cancelWriting, so that call cannot change the text that is
        // reported.
        const QString why = f.errorString();
        f.cancelWriting();
        return failed(why);
    }
    // Buffered data may reach the disk only now, so a full disk can show here even though write()
    // accepted every byte.
    if (!f.commit())
        return failed(f.errorString());
    return Outcome();
}
