#include "fuzz_entries.h"
#include "fuzz_inputs.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// libFuzzer's entry for the formats before BIFF8: an input that starts with
// a BIFF5 BOF record is the "Book" stream of an Excel 5.0/95 compound file;
// any other input is a bare BIFF2-4 sheet file as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const QString path = fuzz_input_path(u".xls"_s);
    const bool biff5 = size >= 2 && data[0] == 0x09 && data[1] == 0x08;
    if (!(biff5 ? write_xls_input(path, data, size, "Book") : write_raw_input(path, data, size)))
        return 0;
    keep_input_file(path);
    report_broken_promise(check_workbook_file(path));
    QFile::remove(path);
    return 0;
}
