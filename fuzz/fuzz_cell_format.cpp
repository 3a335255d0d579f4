#include "fuzz_entries.h"

#include <cstddef>
#include <cstdint>

// libFuzzer's entry: a number-format code and a value (see fuzz_entries.h).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    report_broken_promise(check_cell_format_input(data, size));
    return 0;
}
