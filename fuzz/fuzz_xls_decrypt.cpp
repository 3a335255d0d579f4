/*
 * Tests the .xls decryption by a round trip: records from the fuzzer are sealed here with a
 * password, decrypt_xls_stream opens them, and the result is compared with the plain copy.
 * xor_setup, rc4_key and cryptoapi_key each serve one scheme, while each_encrypted_byte walks the
 * records for all three. Raw streams skip the sealing and only go through the decryption and the
 * file reader. The OpenSSL context is shared by every run of the process.
 */
#include "fuzz_entries.h"
#include "fuzz_inputs.h"

#include "workbook/office_crypto.h"
#include "workbook/xls_decrypt.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

// libFuzzer's entry for the decryption of password-protected .xls streams.
// Byte 0 chooses what the rest is:
//   bits 0-1  0: a workbook stream as it is (FILEPASS and all), decrypted
//             directly and read as a compound file; 1: XOR, 2: RC4, 3: RC4
//             CryptoAPI: the records after a BOF and a FILEPASS written here,
//             protected here the way the format says
//   bit 2     a BIFF5 stream instead of BIFF8 (XOR only)
//   bits 3-4  the password: the default one, two user passwords, or a wrong one
//   bits 5-6  the CryptoAPI key: 40, 56, 128 or 120 bits
// A protected stream must decrypt back to its records byte for byte; with
// the wrong password it must stay as it was and ask for a password.

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes &out, unsigned value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void put32(Bytes &out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The size is written in 16 bits, so a body must stay under 65536 bytes; the longest one here, the
// CryptoAPI FILEPASS, has 106.
void record(Bytes &out, unsigned type, const Bytes &body) {
    put16(out, type);
    put16(out, unsigned(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// The protection written here follows the format's description on its own
// (not the reader's code), so that the two meet only in the bytes.
struct Crypto {
    // A context of its own needs its providers loaded by name: MD5 and SHA1 come from default, RC4
    // only from legacy. A failed load ends in a null fetch and an abort, so later code uses the
    // three without checks.
    OSSL_LIB_CTX *context = OSSL_LIB_CTX_new();
    EVP_MD *md5 = nullptr, *sha1 = nullptr;
    EVP_CIPHER *rc4 = nullptr;
    Crypto() {
        OSSL_PROVIDER_load(context, "default");
        OSSL_PROVIDER_load(context, "legacy");
        md5 = EVP_MD_fetch(context, "MD5", nullptr);
        sha1 = EVP_MD_fetch(context, "SHA1", nullptr);
        rc4 = EVP_CIPHER_fetch(context, "RC4", nullptr);
        if (!md5 || !sha1 || !rc4)
            abort();
    }
};

const Crypto &crypto() {
    static const Crypto c;
    return c;
}

Bytes digest(const EVP_MD *md, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
    out.resize(size);
    return out;
}

Bytes rc4(const Bytes &key, Bytes data) {
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex2(context, crypto().rc4, nullptr, nullptr, nullptr);
    // The length must be set between the two init calls: the first picks the cipher without a key,
    // the second reads as many key bytes as the length says, 7 to 16 here.
    EVP_CIPHER_CTX_set_key_length(context, int(key.size()));
    EVP_EncryptInit_ex2(context, nullptr, key.data(), nullptr, nullptr);
    EVP_EncryptUpdate(context, data.data(), &written, data.data(), int(data.size()));
    EVP_CIPHER_CTX_free(context);
    return data;
}

Bytes utf16(const QString &text) {
    Bytes out;
    for (const QChar c : text)
        put16(out, c.unicode());
    return out;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes block_number(std::uint32_t block) {
    Bytes out;
    put32(out, block);
    return out;
}

// The password's MD5, cut to 5 bytes, is joined with the 16-byte salt 16 times over (16 * 21 = 336
// bytes) and hashed again. Five bytes of that and the 4-byte block number make the last hash,
// whose full 16 bytes are the key.
Bytes rc4_key(const QString &password, const Bytes &salt, std::uint32_t block) {
    Bytes first = digest(crypto().md5, utf16(password));
    first.resize(5);
    Bytes buffer;
    for (int i = 0; i < 16; ++i)
        buffer = concat(concat(buffer, first), salt);
    Bytes second = digest(crypto().md5, buffer);
    second.resize(5);
    return digest(crypto().md5, concat(second, block_number(block)));
}

Bytes cryptoapi_key(const QString &password, const Bytes &salt, std::uint32_t block, int bits) {
    const Bytes base = digest(crypto().sha1, concat(salt, utf16(password)));
    Bytes key = digest(crypto().sha1, concat(base, block_number(block)));
    key.resize(std::size_t(bits / 8));
    // A 40-bit key is 5 hash bytes and 11 zeros, which gives another RC4 keystream than the 5
    // bytes alone. Other sizes are not padded: 120 bits stay 15 bytes.
    if (bits == 40)
        key.resize(16, 0);
    return key;
}

constexpr std::uint8_t PAD[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                  0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
constexpr std::uint16_t INITIAL[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                       0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr std::uint16_t MATRIX[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B,
    0xC6F7, 0x9DCF, 0x2BBF, 0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375,
    0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40, 0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D,
    0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A, 0xEB23, 0xC667,
    0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68,
    0xF6D0, 0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1,
    0x0D42, 0x1A84, 0x3508, 0x6A10, 0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168,
    0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C, 0x3730, 0x6E60, 0xDCC0, 0xA9A1,
    0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC, 0x1021,
    0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};

struct XorSetup {
    std::uint16_t key = 0, verifier = 0;
    std::array<std::uint8_t, 16> array{};
};

// The password must not be empty, since its length minus one indexes INITIAL; left(15) keeps the
// upper end inside the tables.
XorSetup xor_setup(const QString &password) {
    Bytes pw;
    // One byte per character: the low one, or the high one when the low is zero. U+041F gives
    // 0x1F, U+0100 gives 0x01.
    for (const QChar c : password.left(15))
        pw.push_back(std::uint8_t((c.unicode() & 0xFF) ? c.unicode() & 0xFF : c.unicode() >> 8));
    XorSetup s;
    const int n = int(pw.size());
    std::uint16_t v = 0;
    // Rotates the low 15 bits left by one, then mixes in the byte: 0x4001 with byte 0x10 becomes
    // 0x0003, then 0x0013.
    const auto step = [&v](unsigned byte) {
        v = std::uint16_t((((v << 1) & 0x7FFF) | ((v >> 14) & 1)) ^ byte);
    };
    for (int i = n - 1; i >= 0; --i)
        step(pw[std::size_t(i)]);
    step(unsigned(n));
    s.verifier = v ^ 0xCE4B;
    s.key = INITIAL[n - 1];
    // The last character takes the last seven entries whatever the length, and each earlier one
    // the seven before, so 9 characters use entries 104 down to 42. Bit 7 of a character never
    // counts.
    int element = 104;
    for (int i = n - 1; i >= 0; --i) {
        std::uint8_t c = pw[std::size_t(i)];
        for (int bit = 0; bit < 7; ++bit, --element, c = std::uint8_t(c << 1))
            if (c & 0x40)
                s.key ^= MATRIX[element];
    }
    const auto ror = [](std::uint8_t a, std::uint8_t b) {
        const std::uint8_t m = a ^ b;
        return std::uint8_t((m >> 1) | (m << 7));
    };
    const std::uint8_t high = std::uint8_t(s.key >> 8), low = std::uint8_t(s.key);
    int index = n;
    // Odd positions take the high key byte, even ones the low. With 9 characters, array[9] holds
    // PAD[0] and array[8] the last character, and the loop below then fills 7 down to 0 in pairs.
    if (index % 2) {
        s.array[std::size_t(index--)] = ror(PAD[0], high);
        s.array[std::size_t(index)] = ror(pw[std::size_t(n - 1)], low);
    }
    while (index > 0) {
        --index;
        s.array[std::size_t(index)] = ror(pw[std::size_t(index)], high);
        --index;
        s.array[std::size_t(index)] = ror(pw[std::size_t(index)], low);
    }
    // Pads fill what the password leaves, from the top down: with 6 characters PAD[9] goes to
    // array[15] and PAD[0] to array[6]. With 15 characters nothing is left to fill.
    for (int at = 15, pad = 15 - n; pad > 0;) {
        s.array[std::size_t(at--)] = ror(PAD[pad--], high);
        s.array[std::size_t(at--)] = ror(PAD[pad--], low);
    }
    return s;
}

bool clear_record(unsigned type) {
    switch (type) {
    case 0x0009: case 0x0209: case 0x0409: case 0x0809: case 0x002F:
    case 0x00E1: case 0x0194: case 0x0195: case 0x0196: case 0x0138:
        return true;
    default:
        return false;
    }
}

// Calls encrypt(offset, record size) for each byte the format encrypts.
template <typename F> void each_encrypted_byte(const Bytes &stream, std::size_t from, F &&encrypt) {
    std::size_t at = from;
    while (at + 4 <= stream.size()) {
        const unsigned type = stream[at] | (stream[at + 1] << 8);
        const std::size_t size = stream[at + 2] | (stream[at + 3] << 8);
        // A record that claims more bytes than are left ends the walk, so a cut-off tail stays
        // unencrypted.
        if (at + 4 + size > stream.size())
            break;
        // Record headers are never encrypted. A 0x0085 body of 10 bytes has its bytes 4 to 9
        // encrypted, one of 3 bytes none.
        std::size_t clear = clear_record(type) ? size : type == 0x0085 ? std::min<std::size_t>(4, size) : 0;
        for (std::size_t i = at + 4 + clear; i < at + 4 + size; ++i)
            encrypt(i, size);
        at += 4 + size;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // For example, 0x4B means RC4 CryptoAPI (3), the first user password (1) and a 128-bit key
    // (2).
    const unsigned choice = data[0];
    const Bytes rest(data + 1, data + size);
    static const QString path = fuzz_input_path(u".xls"_s);
    const QString user_passwords[] = {QString::fromUtf16(DEFAULT_PASSWORD), u"Rowcraft7"_s,
                                      u"Пароль"_s, u"Rowcraft7"_s};
    const unsigned password_choice = (choice >> 3) & 3;
    const QString password = user_passwords[password_choice];
    // Choice 0 passes no password, so the default one has to be tried unasked; choice 3 seals with
    // one password and offers another.
    const QString given = password_choice == 0 ? QString()
                          : password_choice == 3 ? u"wrong"_s
                                                 : password;

    const unsigned kind = choice & 3;
    if (kind == 0) {
        // As it is: the FILEPASS parsing and the walk on whatever the input holds.
        std::vector<quint8> stream(rest.begin(), rest.end());
        ReadOptions options;
        options.password = given;
        // Works on a copy, and the result is dropped because arbitrary bytes have no known plain
        // form to compare with. The file below gets the input bytes unchanged.
        decrypt_xls_stream(stream, passwords_to_try(options));
        const bool biff5 = rest.size() >= 6 && rest[0] == 0x09 && rest[1] == 0x08 &&
                           rest[4] == 0x00 && rest[5] == 0x05;
        if (!write_xls_input(path, rest.data(), rest.size(), biff5 ? "Book" : "Workbook"))
            return 0;
        keep_input_file(path);
        report_broken_promise(check_workbook_file(path));
        QFile::remove(path);
        return 0;
    }

    const bool biff5 = kind == 1 && (choice & 4);
    Bytes plain;
    if (biff5)
        record(plain, 0x0809, {0x00, 0x05, 0x05, 0x00, 0xBB, 0x0D, 0xCC, 0x07});
    else
        record(plain, 0x0809, {0x00, 0x06, 0x05, 0x00, 0xBB, 0x0D, 0xCC, 0x07, 0, 0, 0, 0, 6, 0, 0, 0});
    const Bytes salt = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                        0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    const Bytes verifier = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static constexpr int KEY_BITS[] = {40, 56, 128, 120};
    const int key_bits = KEY_BITS[(choice >> 5) & 3];
    Bytes filepass;
    XorSetup xor_keys;
    if (kind == 1) {
        xor_keys = xor_setup(password);
        if (!biff5)
            put16(filepass, 0);
        put16(filepass, xor_keys.key);
        put16(filepass, xor_keys.verifier);
    } else if (kind == 2) {
        put16(filepass, 1);
        put16(filepass, 1);
        put16(filepass, 1);
        filepass = concat(filepass, salt);
        // The verifier and its hash are encrypted in one run with the key of block 0, so the hash
        // starts at keystream byte 16.
        filepass = concat(filepass, rc4(rc4_key(password, salt, 0),
                                        concat(verifier, digest(crypto().md5, verifier))));
    } else {
        put16(filepass, 1);
        put16(filepass, 4);
        put16(filepass, 2);
        put32(filepass, 0x04);
        // This is the byte size of the eight 4-byte fields that follow, so it must change with
        // their number.
        put32(filepass, 32);
        for (const std::uint32_t field : {0x04u, 0u, 0x6801u, 0x8004u, std::uint32_t(key_bits), 1u, 0u, 0u})
            put32(filepass, field);
        const Bytes sealed = rc4(cryptoapi_key(password, salt, 0, key_bits),
                                 concat(verifier, digest(crypto().sha1, verifier)));
        put32(filepass, 16);
        filepass = concat(filepass, salt);
        filepass.insert(filepass.end(), sealed.begin(), sealed.begin() + 16);
        put32(filepass, 20);
        filepass.insert(filepass.end(), sealed.begin() + 16, sealed.end());
    }
    record(plain, 0x002F, filepass);
    // Encryption starts after the BOF and FILEPASS, but offsets count from the start of the
    // stream. With BIFF8 XOR these two take 20 + 10 bytes, so the first body byte that can be
    // encrypted is at 34.
    const std::size_t from = plain.size();
    plain = concat(plain, rest);

    Bytes sealed = plain;
    if (kind == 1) {
        each_encrypted_byte(plain, from, [&](std::size_t i, std::size_t record_size) {
            // The rotation, left by 5, comes before the XOR: 0x01 turns into 0x20. The record size
            // shifts the array index, so byte 34 in a record of size 2 uses array[4].
            const std::uint8_t rotated = std::uint8_t((sealed[i] << 5) | (sealed[i] >> 3));
            sealed[i] = rotated ^ xor_keys.array[(i + record_size) % 16];
        });
    } else {
        Bytes keystream;
        // No real block number equals this start value, so the first byte sets up a key.
        std::size_t block = std::size_t(-1);
        each_encrypted_byte(plain, from, [&](std::size_t i, std::size_t) {
            if (i / 1024 != block) {
                block = i / 1024;
                const Bytes key = kind == 2 ? rc4_key(password, salt, std::uint32_t(block))
                                            : cryptoapi_key(password, salt, std::uint32_t(block),
                                                            key_bits);
                // Encrypting zeros yields the bare keystream. It is indexed by stream offset, so
                // headers and clear bytes use up their share: offset 2050 takes keystream[2] of
                // block 2.
                keystream = rc4(key, Bytes(1024, 0));
            }
            sealed[i] ^= keystream[i % 1024];
        });
    }

    std::vector<quint8> stream(sealed.begin(), sealed.end());
    ReadOptions options;
    options.password = given;
    const XlsDecryption result = decrypt_xls_stream(stream, passwords_to_try(options));
    if (password_choice == 3) {
        if (result.opened() || !result.needs_password)
            report_broken_promise(u"a wrong password opened a protected stream"_s);
        // This form of std::equal compares lengths too, so a shortened stream also counts as
        // changed.
        if (!std::equal(stream.begin(), stream.end(), sealed.begin(), sealed.end()))
            report_broken_promise(u"a wrong password changed the stream"_s);
        return 0;
    }
    if (!result.opened())
        report_broken_promise(u"the right password was refused: "_s + result.failure);
    if (!std::equal(stream.begin(), stream.end(), plain.begin(), plain.end()))
        report_broken_promise(u"a protected stream did not decrypt to its records"_s);
    // The reader on the protected file, opened with the default password.
    if (password_choice == 0 && write_xls_input(path, sealed.data(), sealed.size(),
                                                biff5 ? "Book" : "Workbook")) {
        keep_input_file(path);
        report_broken_promise(check_workbook_file(path));
        QFile::remove(path);
    }
    return 0;
}
