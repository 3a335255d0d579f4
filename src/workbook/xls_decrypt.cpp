#include "workbook/xls_decrypt.h"

#include "workbook/read_options.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 RECORD_EOF = 0x000A;
constexpr quint16 RECORD_FILEPASS = 0x002F;
constexpr quint16 RECORD_BOUNDSHEET = 0x0085;
constexpr quint16 RECORD_BOF8 = 0x0809; // BIFF5 and BIFF8

// The records whose data the format leaves in the clear: every BOF (each
// sheet starts with one), FILEPASS itself, and those a reader needs before
// it knows the password (INTERFACEHDR, USREXCL, FILELOCK, RRDINFO, RRDHEAD).
bool never_encrypted(quint16 type) {
    switch (type) {
    case 0x0009: // BOF of BIFF2
    case 0x0209: // BIFF3
    case 0x0409: // BIFF4
    case RECORD_BOF8:
    case RECORD_FILEPASS:
    case 0x00E1: // INTERFACEHDR
    case 0x0194: // USREXCL
    case 0x0195: // FILELOCK
    case 0x0196: // RRDINFO
    case 0x0138: // RRDHEAD
        return true;
    default:
        return false;
    }
}

bool is_bof(quint16 type) {
    return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == RECORD_BOF8;
}

// Little-endian and byte by byte, so the pointer needs no alignment and the machine's byte order
// does not matter. The caller makes sure that the bytes exist.
quint16 u16_at(const quint8 *p) {
    return quint16(p[0] | (p[1] << 8));
}

// Each byte is widened before the shift; a top byte of 0x80 or more shifted by 24 would not fit a
// signed int.
quint32 u32_at(const quint8 *p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

struct RecordSpan {
    quint16 type = 0;
    std::size_t body = 0; // stream offset of the record's data
    std::size_t size = 0;
};

// The complete records of a stream in order; one whose data would run past
// the end stops the walk (the reader reports that damage itself).
class RecordWalk {
public:
    RecordWalk(std::span<const quint8> stream, std::size_t from) : m_stream(stream), m_at(from) {}
    bool next(RecordSpan &record) {
        // The first test keeps the unsigned subtraction from wrapping round when the walk is
        // started past the end.
        if (m_at > m_stream.size() || m_stream.size() - m_at < 4)
            return false;
        const std::size_t size = u16_at(m_stream.data() + m_at + 2);
        if (m_stream.size() - m_at - 4 < size)
            return false;
        // The bytes 85 00 08 00 at offset 100 give type 0x0085, body 104 and size 8, and the walk
        // goes on at 112.
        record = {u16_at(m_stream.data() + m_at), m_at + 4, size};
        m_at += 4 + size;
        return true;
    }
    std::size_t position() const { return m_at; }

private:
    std::span<const quint8> m_stream;
    std::size_t m_at;
};

// ------------------------------------------------------------ OpenSSL

// MD5, SHA-1 and RC4 from a library context of our own: RC4 lives in the
// legacy provider, which the default context does not load, and loading it
// there would change what every other user of OpenSSL in the process gets.
struct Crypto {
    OSSL_LIB_CTX *context = nullptr;
    EVP_MD *md5 = nullptr;
    EVP_MD *sha1 = nullptr;
    EVP_CIPHER *rc4 = nullptr;
};

// Loads everything once, on the first call from whichever thread, and keeps it until the process
// ends. What could not be loaded stays null, so callers test the members they need.
const Crypto &crypto() {
    static Crypto loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded.context = OSSL_LIB_CTX_new();
        if (loaded.context) {
            // Loading a provider by name stops OpenSSL from adding the default one by itself, so
            // both are named: MD5 and SHA-1 come from the first, RC4 from the second.
            OSSL_PROVIDER_load(loaded.context, "default");
            OSSL_PROVIDER_load(loaded.context, "legacy");
            loaded.md5 = EVP_MD_fetch(loaded.context, "MD5", nullptr);
            loaded.sha1 = EVP_MD_fetch(loaded.context, "SHA1", nullptr);
            loaded.rc4 = EVP_CIPHER_fetch(loaded.context, "RC4", nullptr);
        }
        // A missing provider leaves errors on this thread's queue; other
        // users of OpenSSL must not find them there.
        ERR_clear_error();
    });
    return loaded;
}

QString missing_crypto_reason(const char *what) {
    return u"the workbook is encrypted with %1, which the OpenSSL library of this system does "
           u"not provide (for RC4 its \"legacy\" provider, ossl-modules/legacy.so, is needed)."_s
        .arg(QLatin1StringView(what));
}

using Digest = std::array<quint8, EVP_MAX_MD_SIZE>;

// A Digest has room for the longest hash OpenSSL knows. Bytes beyond the length of the hash are
// not written, so callers read no more than 16 for MD5 or 20 for SHA-1.
bool hash(const EVP_MD *md, std::span<const quint8> data, Digest &out) {
    unsigned int size = 0;
    return EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) == 1;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

constexpr std::size_t REKEY_BLOCK = 1024;

// The RC4 keystream of a protected .xls stream: a fresh key for each block
// of 1024 bytes, counted from the start of the stream, so that the position
// of a byte in the stream decides which keystream byte it meets.
class Rc4Keystream {
public:
    // make_key(block, key) writes key_length bytes.
    using KeyMaker = std::function<bool(quint32 block, quint8 *key)>;

    // Sets the cipher and key length without a key, since the length must be known before seek()
    // gives the first one. At most 16 bytes are allowed because seek() has a buffer of that size.
    // A failure stays in m_ok, and each later apply() returns false.
    Rc4Keystream(const EVP_CIPHER *rc4, std::size_t key_length, KeyMaker make_key)
        : m_context(EVP_CIPHER_CTX_new()), m_make_key(std::move(make_key)) {
        m_ok = m_context && key_length > 0 && key_length <= 16 &&
               EVP_DecryptInit_ex2(m_context.get(), rc4, nullptr, nullptr, nullptr) == 1 &&
               EVP_CIPHER_CTX_set_key_length(m_context.get(), int(key_length)) == 1;
    }

    // XORs count bytes at `data` with the keystream from stream offset
    // `position` on. Positions only move forward (the walk is in order).
    bool apply(quint8 *data, std::size_t position, std::size_t count) {
        while (m_ok && count > 0) {
            if (!seek(position))
                return false;
            // Stops at the end of the block, where the key changes: 100 bytes from position 1000
            // are done as 24 with the key of block 0 and 76 with that of block 1. After seek(),
            // m_offset is the place within the block.
            const std::size_t take = std::min(count, REKEY_BLOCK - m_offset);
            if (!run(data, take))
                return false;
            data += take;
            position += take;
            count -= take;
        }
        return m_ok;
    }

private:
    bool seek(std::size_t position) {
        const std::size_t block = position / REKEY_BLOCK;
        const std::size_t within = position % REKEY_BLOCK;
        // RC4 cannot run backwards, so an earlier place in the same block also starts again from
        // the block's key. The initial m_block matches no real block, which makes the first call
        // set a key.
        if (block != m_block || within < m_offset) {
            // The block number enters the key as 32 bits; a larger one would repeat earlier keys.
            if (block > 0xFFFFFFFFu)
                return m_ok = false;
            std::array<quint8, 16> key{};
            // A null cipher keeps the cipher and key length chosen in the constructor and sets
            // just the new key.
            m_ok = m_make_key(quint32(block), key.data()) &&
                   EVP_DecryptInit_ex2(m_context.get(), nullptr, key.data(), nullptr, nullptr) == 1;
            // Wipes the key from the stack; a plain memset could be optimised away because the
            // array is not read again.
            OPENSSL_cleanse(key.data(), key.size());
            m_block = block;
            m_offset = 0;
        }
        // Bytes in the clear still use up their keystream.
        std::array<quint8, REKEY_BLOCK> scratch{};
        // Runs the skipped bytes through the cipher and throws the result away. After a record
        // that ends at place 40, the next record's 4-byte header is passed over like this before
        // place 44. The gap is below 1024, so the scratch buffer is large enough.
        return m_ok && (within == m_offset || run(scratch.data(), within - m_offset));
    }

    bool run(quint8 *data, std::size_t count) {
        int written = 0;
        // Works in place. RC4 is a stream cipher and gives back as many bytes as it takes, so any
        // other count is a failure.
        m_ok = m_ok && EVP_DecryptUpdate(m_context.get(), data, &written, data, int(count)) == 1 &&
               written == int(count);
        m_offset += count;
        return m_ok;
    }

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> m_context;
    KeyMaker m_make_key;
    std::size_t m_block = std::size_t(-1);
    std::size_t m_offset = 0;
    bool m_ok = false;
};

// Writes the low byte first whatever the machine's byte order, as the key hashes are taken over
// exactly these bytes.
QByteArray utf16le(const QString &text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// A view that owns nothing: the QByteArray has to live as long as it is used. A temporary lasts to
// the end of the full expression, which is enough for a call to hash().
std::span<const quint8> bytes_of(const QByteArray &data) {
    return {reinterpret_cast<const quint8 *>(data.constData()), std::size_t(data.size())};
}

// ------------------------------------------------------------ RC4 (MD5 keys)

struct Rc4Header {
    std::array<quint8, 16> salt;
    std::array<quint8, 16> verifier;
    std::array<quint8, 16> verifier_hash;
};

// The key of a block: MD5 over the first five bytes of a hash that mixes
// the password's MD5 with the salt, and the block number.
class Rc4Keys {
public:
    Rc4Keys(const QString &password, const std::array<quint8, 16> &salt) {
        const Crypto &c = crypto();
        Digest first;
        m_ok = hash(c.md5, bytes_of(utf16le(password)), first);
        // Sixteen times five bytes of the password's hash followed by the 16 salt bytes, 336 bytes
        // in all, hashed in one go.
        std::array<quint8, 21 * 16> buffer;
        for (int i = 0; i < 16; ++i) {
            std::memcpy(buffer.data() + 21 * i, first.data(), 5);
            std::memcpy(buffer.data() + 21 * i + 5, salt.data(), 16);
        }
        Digest second;
        m_ok = m_ok && hash(c.md5, buffer, second);
        // If a hash failed, these bytes mean nothing, but m_ok is false then and operator() gives
        // out no key.
        std::memcpy(m_base.data(), second.data(), 5);
    }
    // Hashes the five base bytes and the block number, low byte first: block 1 adds 01 00 00 00.
    // Writes 16 bytes, so it goes with a key length of 16.
    bool operator()(quint32 block, quint8 *key) const {
        std::array<quint8, 9> input;
        std::memcpy(input.data(), m_base.data(), 5);
        for (int i = 0; i < 4; ++i)
            input[5 + i] = quint8(block >> (8 * i));
        Digest out;
        if (!m_ok || !hash(crypto().md5, input, out))
            return false;
        std::memcpy(key, out.data(), 16);
        return true;
    }

private:
    std::array<quint8, 5> m_base{};
    bool m_ok = false;
};

// ------------------------------------------------------------ RC4 CryptoAPI (SHA-1 keys)

struct CryptoApiHeader {
    std::size_t key_bytes = 16; // of the SHA-1 hash that make the key
    std::array<quint8, 16> salt;
    std::array<quint8, 16> verifier;
    std::array<quint8, 20> verifier_hash;
};

// The key of a block: the leading bytes of a SHA-1 hash over a base and the block number. The base
// is itself the SHA-1 hash of the salt followed by the password in UTF-16, without the repetition
// that Rc4Keys uses.
class CryptoApiKeys {
public:
    CryptoApiKeys(const QString &password, const std::array<quint8, 16> &salt,
                  std::size_t key_bytes)
        : m_key_bytes(key_bytes) {
        QByteArray input(reinterpret_cast<const char *>(salt.data()), 16);
        input += utf16le(password);
        Digest first;
        m_ok = hash(crypto().sha1, bytes_of(input), first);
        std::memcpy(m_base.data(), first.data(), 20);
    }
    // A 40-bit key is the first five hash bytes followed by zeros, as a
    // 128-bit key.
    std::size_t key_length() const { return m_key_bytes == 5 ? 16 : m_key_bytes; }
    bool operator()(quint32 block, quint8 *key) const {
        // The 20 bytes of the base and four of the block number, low byte first.
        std::array<quint8, 24> input;
        std::memcpy(input.data(), m_base.data(), 20);
        for (int i = 0; i < 4; ++i)
            input[20 + i] = quint8(block >> (8 * i));
        Digest out;
        if (!m_ok || !hash(crypto().sha1, input, out))
            return false;
        // Clears all 16 bytes first, which gives a 5-byte key the 11 zeros that key_length()
        // counts in. A 7-byte key is used with length 7, and the zeros after it are not looked at.
        std::memset(key, 0, 16);
        std::memcpy(key, out.data(), m_key_bytes);
        return true;
    }

private:
    std::array<quint8, 20> m_base{};
    std::size_t m_key_bytes;
    bool m_ok = false;
};

// The verifier and its hash, decrypted with the keystream of block 0, match
// when the password is right.
template <std::size_t HashSize>
bool rc4_verifier_matches(const EVP_CIPHER *rc4, std::size_t key_length,
                          const Rc4Keystream::KeyMaker &keys, const EVP_MD *md,
                          const std::array<quint8, 16> &verifier,
                          const std::array<quint8, HashSize> &verifier_hash) {
    // Both values go into one buffer because the keystream runs on from one to the other: the
    // verifier meets bytes 0 to 15, its hash those from 16 on.
    std::array<quint8, 16 + HashSize> buffer;
    std::memcpy(buffer.data(), verifier.data(), 16);
    std::memcpy(buffer.data() + 16, verifier_hash.data(), HashSize);
    // Uses a keystream of its own; the callers make another for the stream once the password is
    // known to fit.
    Rc4Keystream stream(rc4, key_length, keys);
    Digest digest;
    return stream.apply(buffer.data(), 0, buffer.size()) &&
           hash(md, std::span<const quint8>(buffer.data(), 16), digest) &&
           std::memcmp(digest.data(), buffer.data() + 16, HashSize) == 0;
}

// ------------------------------------------------------------ XOR obfuscation

constexpr std::array<quint8, 15> XOR_PAD = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                            0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
// One start value for each password length from 1 to 15, found at length - 1.
constexpr std::array<quint16, 15> XOR_INITIAL_CODE = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C,
                                                      0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139,
                                                      0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
// Seven entries for each of 15 characters, one for each of the low seven bits. xor_key() reads
// them from the end.
constexpr std::array<quint16, 105> XOR_MATRIX = {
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

// The obfuscation works on a byte password of at most 15 characters: of
// each character its low byte, or its high byte when the low one is zero.
QByteArray xor_password(const QString &password) {
    QByteArray bytes;
    for (const QChar c : password.left(15)) {
        const quint16 unit = c.unicode();
        // U+0141 gives 0x41, while U+0100, whose low byte is zero, gives 0x01.
        bytes.append(char((unit & 0xFF) ? (unit & 0xFF) : (unit >> 8)));
    }
    return bytes;
}

quint16 xor_verifier(const QByteArray &password) {
    quint16 verifier = 0;
    const auto step = [&verifier](quint8 byte) {
        const quint16 high = (verifier & 0x4000) ? 1 : 0;
        // Rotates the low 15 bits left by one and mixes in the byte: 0x4001 becomes 0x0003 before
        // the XOR, as bit 14 comes back in at bit 0.
        verifier = quint16((((verifier << 1) & 0x7FFF) | high) ^ byte);
    };
    for (qsizetype i = password.size() - 1; i >= 0; --i)
        step(quint8(password[i]));
    // The length goes in last, after the characters from last to first. The single byte 0x41 gives
    // 0x41, then 0x82 ^ 1 = 0x83, and the result is 0x83 ^ 0xCE4B = 0xCEC8.
    step(quint8(password.size()));
    return verifier ^ 0xCE4B;
}

// Needs 1 to 15 bytes, as the length indexes the start values. The last byte uses the last seven
// matrix entries, from bit 6 down to bit 0, and the byte before it the seven before those. For the
// single byte 0x41 bits 6 and 0 are set, so entries 104 and 98 count: 0xE1F0 ^ 0x48C4 ^ 0x1021 =
// 0xB915.
quint16 xor_key(const QByteArray &password) {
    quint16 key = XOR_INITIAL_CODE[std::size_t(password.size() - 1)];
    int element = int(XOR_MATRIX.size()) - 1;
    for (qsizetype i = password.size() - 1; i >= 0; --i) {
        quint8 c = quint8(password[i]);
        for (int bit = 0; bit < 7; ++bit, --element) {
            if (c & 0x40)
                key ^= XOR_MATRIX[std::size_t(element)];
            // Brings the next lower bit to the place that is tested; bit 7 of the byte has no part
            // in the key.
            c = quint8(c << 1);
        }
    }
    return key;
}

quint8 xor_ror(quint8 value, quint8 with) {
    const quint8 mixed = value ^ with;
    // Rotates right by one: 0x03 becomes 0x81. The cast cuts off what the left shift pushes above
    // bit 7.
    return quint8((mixed >> 1) | (mixed << 7));
}

// Builds the 16 bytes that decrypt_xor() goes round: the password first, then pad bytes. Each is
// mixed with a half of the key, the low one at even places and the high one at odd places. The
// password must have at most 15 bytes.
std::array<quint8, 16> xor_array(const QByteArray &password, quint16 key) {
    std::array<quint8, 16> out{};
    const quint8 high = quint8(key >> 8);
    const quint8 low = quint8(key & 0xFF);
    const auto at = [&password](int i) { return quint8(password[i]); };
    int index = int(password.size());
    // With an odd length, the last password byte shares its pair with a pad byte: for three bytes,
    // out[3] gets pad byte 0 and out[2] the third password byte. The loop below can then go on in
    // whole pairs.
    if (index % 2 == 1) {
        out[std::size_t(index)] = xor_ror(XOR_PAD[0], high);
        --index;
        out[std::size_t(index)] = xor_ror(at(int(password.size()) - 1), low);
    }
    while (index > 0) {
        --index;
        out[std::size_t(index)] = xor_ror(at(index), high);
        --index;
        out[std::size_t(index)] = xor_ror(at(index), low);
    }
    index = 15;
    // Fills from place 15 down to the password. Three bytes leave 12, so places 15 to 4 take pad
    // bytes 12 to 1, byte 0 being used above. Two bytes leave 13, so places 15 to 2 take pad bytes
    // 13 to 0.
    int pad = 15 - int(password.size());
    while (pad > 0) {
        out[std::size_t(index--)] = xor_ror(XOR_PAD[std::size_t(pad--)], high);
        out[std::size_t(index--)] = xor_ror(XOR_PAD[std::size_t(pad--)], low);
    }
    return out;
}

// ------------------------------------------------------------ the stream

struct FilePass {
    RecordSpan record;
    bool biff8 = false; // else the BIFF2-5 layout: only XOR, no type field
};

// FILEPASS stands among the globals, before the first EOF.
bool find_filepass(std::span<const quint8> stream, FilePass &found) {
    RecordWalk walk(stream, 0);
    RecordSpan record;
    // A stream that does not start with a BOF record is treated as not encrypted and left as it
    // is.
    if (!walk.next(record) || !is_bof(record.type))
        return false;
    // BIFF5 and BIFF8 share this record type, so the version in its first two bytes decides. The
    // size is tested before they are read.
    found.biff8 = record.type == RECORD_BOF8 && record.size >= 2 &&
                  u16_at(stream.data() + record.body) >= 0x0600;
    while (walk.next(record)) {
        if (record.type == RECORD_EOF)
            return false;
        if (record.type == RECORD_FILEPASS) {
            found.record = record;
            return true;
        }
    }
    return false;
}

// Walks the records after FILEPASS; `clear` is how many leading bytes of a
// record's data stay as they are.
template <typename Visit> bool for_each_encrypted(std::span<quint8> stream, std::size_t from,
                                                  Visit &&visit) {
    RecordWalk walk(stream, from);
    RecordSpan record;
    while (walk.next(record)) {
        // A record left wholly in the clear is still visited, with clear equal to its size.
        // BOUNDSHEET keeps its first four bytes, and the minimum guards against one shorter than
        // that. A walk that ends early at an incomplete record still counts as done.
        std::size_t clear = 0;
        if (never_encrypted(record.type))
            clear = record.size;
        else if (record.type == RECORD_BOUNDSHEET)
            clear = std::min<std::size_t>(record.size, 4); // the sheet's stream offset
        if (!visit(record, clear))
            return false;
    }
    return true;
}

bool decrypt_rc4(std::span<quint8> stream, std::size_t from, Rc4Keystream &keystream) {
    return for_each_encrypted(stream, from, [&](const RecordSpan &record, std::size_t clear) {
        // Passes the offset in the whole stream, so headers and skipped records need no call of
        // their own: the keystream catches up by itself. For a BOUNDSHEET of 20 bytes with its
        // body at 500, bytes 504 to 519 are decrypted.
        return clear == record.size ||
               keystream.apply(stream.data() + record.body + clear, record.body + clear,
                               record.size - clear);
    });
}

void decrypt_xor(std::span<quint8> stream, std::size_t from, const std::array<quint8, 16> &key) {
    for_each_encrypted(stream, from, [&](const RecordSpan &record, std::size_t clear) {
        // The array position of a byte is its stream offset plus its record's size.
        for (std::size_t i = record.body + clear; i < record.body + record.size; ++i) {
            // For a record of 20 bytes with its body at 100, the first byte uses key byte (100 +
            // 20) % 16 = 8.
            const quint8 mixed = stream[i] ^ key[(i + record.size) % 16];
            // Rotates left by three after the XOR, so 0x81 becomes 0x0C. The order of the two
            // steps matters.
            stream[i] = quint8((mixed >> 5) | (mixed << 3));
        }
        return true;
    });
}

// Not a failure with a reason: the flag tells the caller that another password may help.
XlsDecryption no_password_fits(XlsProtection protection) {
    XlsDecryption result;
    result.protection = protection;
    result.needs_password = true;
    return result;
}

XlsDecryption failed(XlsProtection protection, const QString &reason) {
    XlsDecryption result;
    result.protection = protection;
    result.failure = reason;
    return result;
}

XlsDecryption decrypt_with_xor(std::vector<quint8> &stream, const FilePass &filepass,
                               const QStringList &passwords) {
    // BIFF8 puts a two-byte type field before the key and the verifier; the older layout starts
    // with the key.
    const std::size_t at = filepass.record.body + (filepass.biff8 ? 2 : 0);
    if (filepass.record.body + filepass.record.size < at + 4)
        return failed(XlsProtection::Xor, damaged_reason(u"the encryption record is cut short"_s));
    const quint16 key = u16_at(stream.data() + at);
    const quint16 verifier = u16_at(stream.data() + at + 2);
    for (const QString &candidate : passwords) {
        const QByteArray bytes = xor_password(candidate);
        // The empty test must come first, since xor_key() uses length - 1 as an index. Both 16-bit
        // values have to match before the stream is touched.
        if (bytes.isEmpty() || xor_key(bytes) != key || xor_verifier(bytes) != verifier)
            continue;
        decrypt_xor(stream, filepass.record.body + filepass.record.size, xor_array(bytes, key));
        XlsDecryption result;
        result.protection = XlsProtection::Xor;
        return result;
    }
    return no_password_fits(XlsProtection::Xor);
}

template <std::size_t N> void copy_bytes(std::array<quint8, N> &out, const quint8 *from) {
    std::memcpy(out.data(), from, N);
}

// Expects at least six bytes in the record, which the caller has checked: the type at 0, the major
// version at 2 and the minor at 4.
XlsDecryption decrypt_with_rc4(std::vector<quint8> &stream, const FilePass &filepass,
                               const QStringList &passwords) {
    const quint8 *p = stream.data() + filepass.record.body;
    const std::size_t size = filepass.record.size;
    const quint16 major = u16_at(p + 2);
    const quint16 minor = u16_at(p + 4);
    // Versions 2.2, 3.2 and 4.2 mean CryptoAPI with SHA-1 and 1.1 means MD5; others are refused
    // below.
    const bool cryptoapi = major >= 2 && major <= 4 && minor == 2;
    const XlsProtection protection = cryptoapi ? XlsProtection::Rc4CryptoApi : XlsProtection::Rc4;
    const QString cut_short = damaged_reason(u"the encryption record is cut short"_s);
    if (!cryptoapi && !(major == 1 && minor == 1)) {
        return failed(protection, u"the workbook is encrypted in a way that cannot be read (RC4 "
                                  u"header version %1.%2)."_s
                                      .arg(major)
                                      .arg(minor));
    }
    const Crypto &c = crypto();
    if (!c.rc4)
        return failed(protection, missing_crypto_reason("RC4"));
    if (!c.md5 || !c.sha1)
        return failed(protection, missing_crypto_reason(cryptoapi ? "RC4 and SHA-1" : "RC4 and MD5"));
    const std::size_t from = filepass.record.body + size;

    if (!cryptoapi) {
        // Six bytes of type and version, then salt, verifier and verifier hash of 16 bytes each,
        // at 6, 22 and 38, so the last ends at 54.
        if (size < 6 + 48)
            return failed(protection, cut_short);
        Rc4Header header;
        copy_bytes(header.salt, p + 6);
        copy_bytes(header.verifier, p + 22);
        copy_bytes(header.verifier_hash, p + 38);
        for (const QString &candidate : passwords) {
            const Rc4Keys keys(candidate, header.salt);
            if (!rc4_verifier_matches(c.rc4, 16, keys, c.md5, header.verifier,
                                      header.verifier_hash))
                continue;
            Rc4Keystream keystream(c.rc4, 16, keys);
            // A cipher that fails midway may leave part of the stream decrypted, so this ends the
            // attempt instead of going on to the next password.
            if (!decrypt_rc4(stream, from, keystream))
                return failed(protection, missing_crypto_reason("RC4"));
            XlsDecryption result;
            result.protection = protection;
            return result;
        }
        return no_password_fits(protection);
    }

    // wEncryptionType, version, flags, header size, then the header and the verifier.
    if (size < 14)
        return failed(protection, cut_short);
    const std::size_t header_size = u32_at(p + 10);
    // The 32 bytes cover the fixed fields read below. Comparing with size - 14, which cannot wrap
    // after the test above, avoids a sum that a huge header size could overflow.
    if (header_size < 32 || header_size > size - 14)
        return failed(protection, cut_short);
    const quint8 *header = p + 14;
    const quint32 algorithm = u32_at(header + 8);
    const quint32 hash_algorithm = u32_at(header + 12);
    quint32 key_bits = u32_at(header + 16);
    // A key size of zero stands for 40 bits.
    if (key_bits == 0)
        key_bits = 40;
    // Zero is accepted for either algorithm as well as the RC4 and SHA-1 identifiers. Whole bytes
    // from 40 to 128 bits give 5 to 16 key bytes, which fit both the 16-byte key buffer and the
    // 20-byte hash they are cut from.
    if ((algorithm != 0 && algorithm != 0x6801) || (hash_algorithm != 0 && hash_algorithm != 0x8004) ||
        key_bits < 40 || key_bits > 128 || key_bits % 8 != 0) {
        return failed(protection,
                      u"the workbook is encrypted in a way that cannot be read (algorithm "
                      u"0x%1, hash 0x%2, %3-bit key)."_s
                          .arg(algorithm, 4, 16, QChar(u'0'))
                          .arg(hash_algorithm, 4, 16, QChar(u'0'))
                          .arg(key_bits));
    }
    const quint8 *verifier = header + header_size;
    // What follows the variable-length header. It must hold 60 bytes: salt size at 0, salt at 4,
    // verifier at 20, hash size at 36 and hash at 40. The length is tested first, so the two size
    // fields are read only when they are there.
    const std::size_t left = size - 14 - header_size;
    // Salt size, salt, verifier, verifier-hash size, the hash (20 bytes for SHA-1).
    if (left < 4 + 16 + 16 + 4 + 20 || u32_at(verifier) != 16 || u32_at(verifier + 36) != 20)
        return failed(protection, cut_short);
    CryptoApiHeader parsed;
    parsed.key_bytes = key_bits / 8;
    copy_bytes(parsed.salt, verifier + 4);
    copy_bytes(parsed.verifier, verifier + 20);
    copy_bytes(parsed.verifier_hash, verifier + 40);
    for (const QString &candidate : passwords) {
        const CryptoApiKeys keys(candidate, parsed.salt, parsed.key_bytes);
        if (!rc4_verifier_matches(c.rc4, keys.key_length(), keys, c.sha1, parsed.verifier,
                                  parsed.verifier_hash))
            continue;
        // key_length() rather than key_bytes, as a 5-byte key is given to the cipher as 16 bytes.
        Rc4Keystream keystream(c.rc4, keys.key_length(), keys);
        if (!decrypt_rc4(stream, from, keystream))
            return failed(protection, missing_crypto_reason("RC4"));
        XlsDecryption result;
        result.protection = protection;
        return result;
    }
    return no_password_fits(protection);
}

} // namespace

// Without a FILEPASS record the result is a default one and the stream stays unchanged. Otherwise
// the outcome is success, a failure with its reason, or needs_password when none of the passwords
// fits, as with an empty list.
XlsDecryption decrypt_xls_stream(std::vector<quint8> &stream, const QStringList &passwords) {
    FilePass filepass;
    if (!find_filepass(stream, filepass))
        return {};
    // The older layout has no type field, so its first two bytes must not be read as one; they are
    // the XOR key.
    if (!filepass.biff8)
        return decrypt_with_xor(stream, filepass, passwords);
    if (filepass.record.size < 2)
        return failed(XlsProtection::Xor, damaged_reason(u"the encryption record is cut short"_s));
    const quint16 type = u16_at(stream.data() + filepass.record.body);
    if (type == 0)
        return decrypt_with_xor(stream, filepass, passwords);
    if (type != 1) {
        return failed(XlsProtection::Rc4,
                      u"the workbook is encrypted in a way that cannot be read (encryption type "
                      u"%1)."_s
                          .arg(type));
    }
    // decrypt_with_rc4() reads the version from bytes 2 to 5 without a test of its own.
    if (filepass.record.size < 6)
        return failed(XlsProtection::Rc4, damaged_reason(u"the encryption record is cut short"_s));
    return decrypt_with_rc4(stream, filepass, passwords);
}
