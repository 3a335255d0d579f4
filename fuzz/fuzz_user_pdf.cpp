#include "fuzz_entries.h"
#include "fuzz_inputs.h"
#include "fuzz_user_pdf_check.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// libFuzzer's entry: one input as a user PDF, counted, opened, copied,
// stamped and written.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const QString path = fuzz_input_path(u".pdf"_s);
    if (!write_raw_input(path, data, size))
        return 0;
    keep_input_file(path);
    report_broken_promise(check_user_pdf_file(path));
    QFile::remove(path);
    return 0;
}
