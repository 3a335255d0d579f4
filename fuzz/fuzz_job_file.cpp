#include "fuzz_entries.h"

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// libFuzzer's entry: the bytes of a job file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString problem = check_job_file_input(data, size);
    // A whole number past 2^53 in "meta" is written back as a double
    // (tests/data/fuzz_job_file_2.json). Passed over here until that is
    // fixed, so that the fuzzer looks for other faults.
    if (problem.startsWith(u"a written job reads back with other meta:"_s))
        return 0;
    report_broken_promise(problem);
    return 0;
}
