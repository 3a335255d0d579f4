#include "fuzz_entries.h"

#include <cstddef>
#include <cstdint>

// libFuzzer's entry for the decryption of encrypted .xlsx packages: the
// input is the size of the EncryptionInfo stream (4 bytes, little-endian),
// that stream, then the EncryptedPackage stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    report_broken_promise(check_decryption_input(data, size));
    return 0;
}
