// Times load_sheet_pages (reading plus display texts) on a workbook, and the
// reading alone, so the cost of the texts shows on its own.
//   sheet_pages_bench FILE [REPEATS]
// Peak memory: /usr/bin/time -v sheet_pages_bench FILE 1
// One core: taskset -c 0 sheet_pages_bench FILE
#include "core/sheet_loader.h"
#include "workbook/workbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: sheet_pages_bench FILE [REPEATS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> read_times;
    std::vector<double> load_times;
    std::vector<double> texts_times;        // display texts alone, all usable cores
    std::vector<double> serial_texts_times; // display texts alone, one thread
    qint64 cells = 0;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        if (repeats > 1) { // the parts alone; skipped for a memory run
            timer.start();
            const WorkbookResult read = read_workbook(path);
            read_times.push_back(double(timer.nsecsElapsed()) / 1e9);
            if (!read.workbook) {
                std::fprintf(stderr, "%s\n", qPrintable(read.error));
                return 1;
            }
            for (int threads : {0, 1}) {
                timer.start();
                for (const Sheet &sheet : read.workbook->sheets)
                    make_sheet_texts(sheet, read.workbook->date1904, threads);
                (threads == 0 ? texts_times : serial_texts_times)
                    .push_back(double(timer.nsecsElapsed()) / 1e9);
            }
        }
        timer.start();
        const SheetLoadResult loaded = load_sheet_pages(path);
        load_times.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!loaded.error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
            return 1;
        }
        cells = 0;
        for (const auto &sheet : loaded.sheets)
            cells += qint64(sheet->row_count()) * sheet->column_count();
    }
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double load = median(load_times);
    const double read = median(read_times);
    std::printf("%s: %lld data cells, %d runs (median)\n", argv[1], static_cast<long long>(cells),
                repeats);
    if (!read_times.empty())
        std::printf("  read_workbook     %.3f s\n", read);
    std::printf("  load_sheet_pages  %.3f s\n", load);
    if (!read_times.empty()) {
        std::printf("  display texts     %.3f s (all usable cores), %.3f s (one thread)\n",
                    median(texts_times), median(serial_texts_times));
    }
    return 0;
}
