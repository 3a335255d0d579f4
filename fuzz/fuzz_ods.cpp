#include "fuzz_entries.h"
#include "fuzz_inputs.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// libFuzzer's entry: one input as an OpenDocument spreadsheet (zipped or
// flat) through the workbook reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const QString path = fuzz_input_path(u".ods"_s);
    if (!write_ods_input(path, data, size))
        return 0;
    keep_input_file(path);
    report_broken_promise(check_workbook_file(path));
    QFile::remove(path);
    return 0;
}
