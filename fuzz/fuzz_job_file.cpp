#include "fuzz_entries.h"

#include <cstddef>
#include <cstdint>

// libFuzzer's entry: the bytes of a job file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    report_broken_promise(check_job_file_input(data, size));
    return 0;
}
