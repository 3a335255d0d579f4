// Times read_workbook on a workbook, against only inflating its sheet parts
// with the same archive code (the floor for any .xlsx reader).
//   read_bench FILE [REPEATS] [--expat] [--one-go] [--one-thread]
// --expat parses the big parts with expat too (the slower reference path);
// --one-go scans each big sheet part in one go instead of in pieces on
// several threads; --one-thread reads everything on one thread (sheets one
// after another, big parts in one go; inflating still reads ahead).
// Peak memory: /usr/bin/time -v read_bench FILE 1
// One core: taskset -c 0 read_bench FILE
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook/zip_archive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Inflates every part whose name starts with xl/worksheets/ and throws the
// bytes away; -1 when the file is no archive.
static double inflate_sheets(const QString &path) {
    QString reason;
    auto archive = ZipArchive::open(path, qint64(1) << 30, qint64(4) << 30, reason);
    if (!archive)
        return -1;
    QElapsedTimer timer;
    timer.start();
    std::vector<char> buffer(1 << 20);
    for (int i = 1; i <= 64; ++i) {
        const auto index = archive->find("xl/worksheets/sheet" + std::to_string(i) + ".xml");
        if (!index)
            break;
        auto stream = archive->open_entry(*index, reason);
        if (!stream)
            return -1;
        while (stream->read(buffer.data(), qint64(buffer.size())) > 0) {
        }
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

static long peak_rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: read_bench FILE [REPEATS] [--expat] [--one-go] [--one-thread]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    int repeats = 5;
    ReadOptions options;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expat") == 0)
            options.expat_only = true;
        else if (std::strcmp(argv[i], "--one-go") == 0)
            options.pieces_from = -1;
        else if (std::strcmp(argv[i], "--one-thread") == 0)
            options.threads = 1;
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }

    std::vector<double> read_times, inflate_times;
    qint64 cells = 0, area = 0;
    int sheets = 0;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        const WorkbookResult result = read_workbook(path, options);
        read_times.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!result.workbook) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 1;
        }
        sheets = int(result.workbook->sheets.size());
        cells = area = 0;
        for (const Sheet &sheet : result.workbook->sheets) {
            area += qint64(sheet.row_count()) * sheet.column_count();
            for (int row = 0; row < sheet.row_count(); ++row)
                for (int column = 0; column < sheet.column_count(); ++column)
                    cells += sheet.cell(row, column).has_value();
        }
    }
    // Measured after the reads, so that the peak above is the reader's own.
    const long peak = peak_rss_kib();
    if (repeats > 1) {
        for (int i = 0; i < repeats; ++i) {
            const double seconds = inflate_sheets(path);
            if (seconds >= 0)
                inflate_times.push_back(seconds);
        }
    }
    std::printf("%s: %d sheets, %lld cells in %lld places\n", argv[1], sheets,
                static_cast<long long>(cells), static_cast<long long>(area));
    std::printf("read_workbook%s: median %.3f s, best %.3f s over %d runs\n",
                options.expat_only ? " (expat only)" : "", median(read_times),
                *std::min_element(read_times.begin(), read_times.end()), repeats);
    if (!inflate_times.empty()) {
        const double floor = median(inflate_times);
        std::printf("inflating the sheet parts only: median %.3f s (reading is %.1fx that)\n",
                    floor, median(read_times) / floor);
    }
    std::printf("peak RSS after reading: %ld KiB\n", peak);
    return 0;
}
