/*
 * Opens password-protected Office workbooks: takes the two encrypted streams out of a compound
 * file, decrypts them in memory and hands the plain package to the .xlsx reader. The version
 * numbers at the start of the EncryptionInfo stream choose the Agile or the Standard scheme.
 * Either scheme parses its parameters, tries the candidate passwords against a stored verifier and
 * decrypts the package only with a key that passed. Both share Hasher for the password rounds,
 * Decrypter for AES and package_size, which must check the stream's length before the package is
 * decrypted. Format and library errors in the decryption travel as CryptoFailure until
 * decrypt_office_package turns them into a status.
 */
#include "workbook/office_crypto.h"

#include "workbook/xlsx_reader.h"
#include "workbook/xml_parser.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

// The user's password comes first, then the default one. With "abc" both are tried; with an empty
// password, or one equal to the default, the list holds the default alone, so the costly rounds
// are not run twice for the same text.
QStringList passwords_to_try(const ReadOptions &options) {
    const QString fallback = QString::fromUtf16(DEFAULT_PASSWORD);
    QStringList passwords;
    if (!options.password.isEmpty())
        passwords.append(options.password);
    if (options.password != fallback)
        passwords.append(fallback);
    return passwords;
}

// The reason depends on whether the user gave a password: without one it asks for it, with one it
// says it was wrong. needs_password marks the result as a refusal over the password, which other
// failures here leave unset.
WorkbookResult password_refusal(const QString &path, const ReadOptions &options) {
    WorkbookResult result{std::nullopt,
                          read_failure(path, QString::fromUtf16(options.password.isEmpty()
                                                                    ? PASSWORD_NEEDED_REASON
                                                                    : PASSWORD_WRONG_REASON))};
    result.needs_password = true;
    return result;
}

namespace {

using Bytes = std::vector<quint8>;

// With these deleters a unique_ptr gives the OpenSSL context back on every way out, including a
// thrown CryptoFailure.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Thrown inside this file only; decrypt_office_package turns it into a result.
struct CryptoFailure {
    QString reason;
};

// Being noreturn, this and the two helpers below let a caller carry on after a check as if it had
// passed, without an else branch.
[[noreturn]] void fail(const QString &reason) {
    throw CryptoFailure{reason};
}

[[noreturn]] void damaged(const QString &detail) {
    fail(damaged_reason(detail));
}

[[noreturn]] void unsupported(const QString &what) {
    fail(u"the workbook is encrypted in a way that cannot be read ("_s + what + u")."_s);
}

// Does no bounds check: the caller must have made sure that four bytes exist at `at`. The casts
// come before the shifts because a quint8 would be promoted to int, and a high byte shifted by 24
// could reach the sign bit.
quint32 le32(std::span<const quint8> data, std::size_t at) {
    return quint32(data[at]) | quint32(data[at + 1]) << 8 | quint32(data[at + 2]) << 16 |
           quint32(data[at + 3]) << 24;
}

// Lowest byte first whatever the host's byte order: 258 is appended as 02 01 00 00.
void append_le32(Bytes &out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(quint8(value >> (8 * i)));
}

// Two bytes for each UTF-16 unit, low byte first and without a terminator, so "A" gives 41 00. The
// password hash is taken over exactly these bytes; another encoding would make every password
// fail.
Bytes utf16le(const QString &text) {
    Bytes out;
    out.reserve(std::size_t(text.size()) * 2);
    for (QChar c : text) {
        out.push_back(quint8(c.unicode() & 0xff));
        out.push_back(quint8(c.unicode() >> 8));
    }
    return out;
}

Bytes concat(std::span<const quint8> a, std::span<const quint8> b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Cut to `size` bytes, or filled up with 0x36 bytes to it, as the key and
// IV derivations of the format ask.
Bytes fitted(Bytes data, std::size_t size) {
    // A 20-byte SHA-1 digest fitted to 32 bytes gains twelve 0x36 bytes; fitted to 16 it loses its
    // last four.
    data.resize(size, 0x36);
    return data;
}

class Hasher {
public:
    // The digest is fetched once here: the built-in EVP_sha1() and the
    // like are looked up again on every use, which would dominate the rounds.
    explicit Hasher(const EVP_MD *md)
        : m_fetched(EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr)),
          m_md(m_fetched ? m_fetched.get() : md), m_ctx(EVP_MD_CTX_new()) {
        if (!m_ctx)
            throw std::bad_alloc();
    }
    std::size_t size() const { return std::size_t(EVP_MD_get_size(m_md)); }

    // Hashes a followed by b as one message. The context is initialised anew on each call, so
    // nothing carries over from an earlier hash or from spun.
    Bytes hash(std::span<const quint8> a, std::span<const quint8> b = {}) {
        Bytes out(size());
        unsigned int length = 0;
        if (EVP_DigestInit_ex2(m_ctx.get(), m_md, nullptr) != 1 ||
            EVP_DigestUpdate(m_ctx.get(), a.data(), a.size()) != 1 ||
            (!b.empty() && EVP_DigestUpdate(m_ctx.get(), b.data(), b.size()) != 1) ||
            EVP_DigestFinal_ex(m_ctx.get(), out.data(), &length) != 1 || length != out.size())
            fail(u"the cryptography library failed to hash."_s);
        return out;
    }

    // H0 = H(salt + password), Hn = H(LE32(n - 1) + Hn-1), spin_count times.
    // The rounds reuse one context and one buffer: they are the whole cost
    // of opening a file.
    Bytes spun(std::span<const quint8> salt, const QString &password, quint32 spin_count,
               const ReadLimits &limits) {
        Bytes h = hash(salt, utf16le(password));
        // The first four bytes hold the round counter and the running hash follows, so each round
        // hashes one contiguous piece. The size leaves room for the longest digest OpenSSL can
        // give.
        std::array<quint8, 4 + EVP_MAX_MD_SIZE> buffer{};
        std::memcpy(buffer.data() + 4, h.data(), h.size());
        const std::size_t length = 4 + h.size();
        EVP_MD_CTX *ctx = m_ctx.get();
        for (quint32 i = 0; i < spin_count; ++i) {
            // Cancellation is looked at once in 65,536 rounds, starting with round 0, which keeps
            // the check out of the cost. The 50,000 rounds of Standard encryption therefore check
            // it once, before they start.
            if ((i & 0xffff) == 0 && limits.cancel &&
                limits.cancel->load(std::memory_order_relaxed))
                fail(QString::fromUtf16(CANCELLED_REASON));
            buffer[0] = quint8(i);
            buffer[1] = quint8(i >> 8);
            buffer[2] = quint8(i >> 16);
            buffer[3] = quint8(i >> 24);
            // The digest is written back over the hash part of its own input. That works because
            // the update has already consumed those bytes, and it leaves the buffer ready for the
            // next counter.
            if (EVP_DigestInit_ex2(ctx, m_md, nullptr) != 1 ||
                EVP_DigestUpdate(ctx, buffer.data(), length) != 1 ||
                EVP_DigestFinal_ex(ctx, buffer.data() + 4, nullptr) != 1)
                fail(u"the cryptography library failed to hash."_s);
        }
        std::memcpy(h.data(), buffer.data() + 4, h.size());
        // The buffer still holds the password's final hash. OPENSSL_cleanse is used because a
        // plain memset on a buffer about to go out of scope may be optimised away.
        OPENSSL_cleanse(buffer.data(), buffer.size());
        return h;
    }

private:
    struct MdDeleter {
        void operator()(EVP_MD *md) const { EVP_MD_free(md); }
    };
    // Must stay declared before m_md: members are initialised in declaration order, and m_md is
    // taken from this pointer. When the fetch fails it is null and m_md points at the built-in
    // digest, which is not owned here.
    std::unique_ptr<EVP_MD, MdDeleter> m_fetched;
    const EVP_MD *m_md;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> m_ctx;
};

// Null means that AES has no such key length. Callers rely on that as their test for an
// unsupported key, so a new case here also widens what parse_standard's and parse_agile's files
// may use.
const EVP_CIPHER *aes_cipher(std::size_t key_bytes, bool cbc) {
    switch (key_bytes) {
    case 16:
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
        return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
        return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// Keeps its own copy of the key because the context is initialised again for every decrypt call.
// That is what lets one object decrypt many segments, each with its own IV.
class Decrypter {
public:
    // An AES decrypter without padding; `iv` only for CBC.
    Decrypter(std::span<const quint8> key, bool cbc) : m_ctx(EVP_CIPHER_CTX_new()) {
        if (!m_ctx)
            throw std::bad_alloc();
        const EVP_CIPHER *builtin = aes_cipher(key.size(), cbc);
        if (!builtin)
            unsupported(u"an AES key of "_s + QString::number(key.size() * 8) + u" bits"_s);
        // Fetched once, not looked up again for every segment.
        m_fetched.reset(EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(builtin), nullptr));
        m_cipher = m_fetched ? m_fetched.get() : builtin;
        // The copy is made last, after the checks that can throw: the destructor that wipes it
        // does not run for an object whose constructor failed.
        m_key.assign(key.begin(), key.end());
    }

    // `data` is a whole number of 16-byte blocks.
    void decrypt(const quint8 *data, std::size_t size, quint8 *out,
                 std::span<const quint8> iv = {}) {
        int written = 0;
        int finished = 0;
        // Initialising here restarts the CBC chain, so no call depends on the one before. Padding
        // has to be switched off after that and before the data: with it on, OpenSSL would hold
        // back the last block and test it for padding bytes that this data does not have. `out`
        // needs room for `size` bytes.
        if (EVP_DecryptInit_ex2(m_ctx.get(), m_cipher, m_key.data(), iv.empty() ? nullptr : iv.data(),
                                nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(m_ctx.get(), 0) != 1 ||
            EVP_DecryptUpdate(m_ctx.get(), out, &written, data, int(size)) != 1 ||
            EVP_DecryptFinal_ex(m_ctx.get(), out + written, &finished) != 1 ||
            std::size_t(written + finished) != size)
            fail(u"the cryptography library failed to decrypt."_s);
    }

    // The result is as long as the input, filler included, so callers cut it to the real length
    // themselves. Empty input gives an empty result without calling OpenSSL.
    Bytes decrypt(std::span<const quint8> data, std::span<const quint8> iv = {}) {
        Bytes out(data.size());
        if (!data.empty())
            decrypt(data.data(), data.size(), out.data(), iv);
        return out;
    }

    ~Decrypter() { OPENSSL_cleanse(m_key.data(), m_key.size()); }

private:
    struct CipherDeleter {
        void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
    };
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> m_ctx;
    std::unique_ptr<EVP_CIPHER, CipherDeleter> m_fetched;
    // Not owned: points either into m_fetched or at OpenSSL's built-in cipher.
    const EVP_CIPHER *m_cipher = nullptr;
    Bytes m_key;
};

// The sizes are compared first, since CRYPTO_memcmp reads a.size() bytes from both sides. It takes
// the same time wherever the first difference lies, unlike memcmp.
bool same(std::span<const quint8> a, std::span<const quint8> b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The package stream: the plain size as 8 bytes, then the encrypted bytes.
// Returns the plain size after checking it against the stream and the limits.
std::size_t package_size(std::span<const quint8> stream, std::size_t block,
                         const ReadLimits &limits) {
    if (stream.size() < 8)
        damaged(u"the encrypted package is shorter than its header"_s);
    quint64 size = 0;
    // The size is little-endian, so the loop starts at the last byte: 10 27 followed by six zero
    // bytes gives 0x2710, which is 10,000.
    for (int i = 7; i >= 0; --i)
        size = size << 8 | stream[std::size_t(i)];
    // Has to come before the rounding below, where a size near the top of 64 bits would wrap: 2^64
    // - 1 plus 15 becomes 14, which rounds to 0 and would pass the length check.
    if (size > quint64(limits.max_part_bytes)) {
        fail(u"the file is too large (its encrypted package holds more than "_s +
             byte_size_text(limits.max_part_bytes) + u")."_s);
    }
    // Rounds up to whole blocks: 10,001 bytes with a block of 16 need 10,016. Bytes beyond that
    // are accepted. The subtraction in the next test cannot underflow, as the stream is known to
    // hold at least 8 bytes.
    const quint64 needed = (size + block - 1) / block * block;
    if (needed > stream.size() - 8)
        damaged(u"the encrypted package is shorter than it says"_s);
    if (size == 0)
        damaged(u"the encrypted package is empty"_s);
    return std::size_t(size);
}

// ---------------------------------------------------------------- Standard

struct StandardInfo {
    std::size_t key_bytes = 16;
    Bytes salt;
    Bytes encrypted_verifier;
    // 32 bytes as stored: the 20-byte SHA-1 digest takes two AES blocks.
    Bytes encrypted_verifier_hash;
    quint32 verifier_hash_size = 20;
};

StandardInfo parse_standard(std::span<const quint8> info) {
    // Version (4 bytes), flags (4), header size (4), header, verifier.
    if (info.size() < 12)
        damaged(u"the encryption information is cut short"_s);
    const quint32 header_size = le32(info, 8);
    // The fixed fields take 32 bytes, which the reads below rely on. The upper bound is written as
    // a subtraction, as info holds at least 12 bytes by now: with 200 bytes of information the
    // header may take up to 188.
    if (header_size < 32 || header_size > info.size() - 12)
        damaged(u"the encryption header has a wrong size"_s);
    const std::span<const quint8> header = info.subspan(12, header_size);
    const quint32 flags = le32(header, 0);
    const quint32 algorithm = le32(header, 8);
    const quint32 hash_algorithm = le32(header, 12);
    const quint32 key_bits = le32(header, 16);
    constexpr quint32 F_CRYPTOAPI = 0x04, F_EXTERNAL = 0x10, F_AES = 0x20;
    if (flags & F_EXTERNAL)
        unsupported(u"an external key"_s);
    if (!(flags & F_CRYPTOAPI) || !(flags & F_AES))
        unsupported(u"a cipher other than AES"_s);
    StandardInfo out;
    // The algorithm number alone decides the key length. 0 can stand for AES-128 because the flags
    // have already been checked for AES.
    switch (algorithm) {
    case 0: // "AES-128" by the flags
    case 0x660E:
        out.key_bytes = 16;
        break;
    case 0x660F:
        out.key_bytes = 24;
        break;
    case 0x6610:
        out.key_bytes = 32;
        break;
    default:
        unsupported(u"cipher 0x"_s + QString::number(algorithm, 16));
    }
    // A key size of 0 counts as not stated. Otherwise it must agree with the cipher: 0x6610 goes
    // with 256, and 128 beside it is reported as damage.
    if (key_bits != 0 && key_bits != out.key_bytes * 8)
        damaged(u"the encryption header's key size does not match its cipher"_s);
    // Both accepted values lead to SHA-1, the one hash that standard_key and open_standard use.
    if (hash_algorithm != 0 && hash_algorithm != 0x8004)
        unsupported(u"hash 0x"_s + QString::number(hash_algorithm, 16));

    const std::span<const quint8> verifier = info.subspan(12 + header_size);
    // Salt size (4), salt (16), verifier (16), hash size (4), hash (32 for AES).
    if (verifier.size() < 4 + 16 + 16 + 4 + 32)
        damaged(u"the password verifier is cut short"_s);
    if (le32(verifier, 0) != 16)
        damaged(u"the password verifier's salt is not 16 bytes"_s);
    // Offsets within the verifier: salt size at 0, salt at 4 to 19, encrypted verifier at 20 to
    // 35, hash size at 36 to 39, encrypted hash at 40 to 71. The 72 bytes were checked above.
    out.salt.assign(verifier.begin() + 4, verifier.begin() + 20);
    out.encrypted_verifier.assign(verifier.begin() + 20, verifier.begin() + 36);
    out.verifier_hash_size = le32(verifier, 36);
    if (out.verifier_hash_size != 20)
        damaged(u"the password verifier's hash is not 20 bytes"_s);
    out.encrypted_verifier_hash.assign(verifier.begin() + 40, verifier.begin() + 72);
    return out;
}

// The key of Standard encryption: 50,000 rounds of SHA-1, then the
// derivation that stretches the hash to the key's length.
Bytes standard_key(const StandardInfo &info, const QString &password, const ReadLimits &limits) {
    Hasher sha1(EVP_sha1());
    Bytes h = sha1.spun(info.salt, password, 50'000, limits);
    // A block number of zero, as four bytes, is hashed in after the rounds. Leaving it out would
    // give a different key.
    const std::array<quint8, 4> block{0, 0, 0, 0};
    h = sha1.hash(h, block);
    // The hash is XORed into the first 20 bytes of two 64-byte pads and each pad is hashed.
    // Together that yields 40 bytes, enough for the longest key: a 16-byte key comes from the
    // first digest alone, a 32-byte key takes 20 bytes from the first and 12 from the second.
    std::array<quint8, 64> inner, outer;
    inner.fill(0x36);
    outer.fill(0x5c);
    for (std::size_t i = 0; i < h.size(); ++i) {
        inner[i] ^= h[i];
        outer[i] ^= h[i];
    }
    Bytes key = concat(sha1.hash(inner), sha1.hash(outer));
    key.resize(info.key_bytes);
    return key;
}

// Returns the key of the first password that fits, and nullopt when none does. Damaged or
// unsupported information is thrown instead, so the caller can tell the cases apart. The caller
// wipes the returned key.
std::optional<Bytes> open_standard(std::span<const quint8> info_bytes, const QStringList &passwords,
                                   const ReadLimits &limits) {
    const StandardInfo info = parse_standard(info_bytes);
    Hasher sha1(EVP_sha1());
    for (const QString &password : passwords) {
        Bytes key = standard_key(info, password, limits);
        // Standard encryption uses AES in ECB mode, hence false here and no IV in the calls below.
        Decrypter aes(key, false);
        const Bytes verifier = aes.decrypt(info.encrypted_verifier);
        Bytes hash = aes.decrypt(info.encrypted_verifier_hash);
        // Drops the 12 filler bytes behind the digest; with them the sizes would differ and same()
        // would refuse every password.
        hash.resize(20);
        if (same(sha1.hash(verifier), hash))
            return key;
        OPENSSL_cleanse(key.data(), key.size());
    }
    return std::nullopt;
}

QByteArray decrypt_standard(std::span<const quint8> key, std::span<const quint8> stream,
                            const ReadLimits &limits) {
    const std::size_t size = package_size(stream, 16, limits);
    // The blocks are decrypted whole and the filler is cut off afterwards: a package of 100 bytes
    // is decrypted as 112 and truncated to 100. The `+ 8` below skips the size field, which is not
    // encrypted.
    const std::size_t encrypted = (size + 15) / 16 * 16;
    QByteArray out(qsizetype(encrypted), Qt::Uninitialized);
    Decrypter aes(key, false);
    aes.decrypt(stream.data() + 8, encrypted, reinterpret_cast<quint8 *>(out.data()));
    out.truncate(qsizetype(size));
    return out;
}

// ---------------------------------------------------------------- Agile

struct CipherParameters {
    Bytes salt;
    std::size_t block_size = 0;
    std::size_t key_bytes = 0;
    std::size_t hash_size = 0;
    const EVP_MD *hash = nullptr;
};

// The two parameter sets are independent and may name different hashes, salts and key lengths.
// `key` serves for checking the password and unwrapping the package key, `data` for the package
// itself and its HMAC.
struct AgileInfo {
    CipherParameters data;    // keyData: how the package is encrypted
    CipherParameters key;     // the password's key encryptor
    quint32 spin_count = 0;
    Bytes encrypted_verifier_input;
    Bytes encrypted_verifier_hash;
    Bytes encrypted_key;
    Bytes encrypted_hmac_key;   // empty without dataIntegrity
    Bytes encrypted_hmac_value;
    // These two flags make the first matching element count and later ones be ignored, and let
    // parse_agile notice that one never came.
    bool has_key_data = false;
    bool has_password_key = false;
};

// Names are matched exactly, including case. Null stands for an unknown name, which parameters()
// reports as unsupported.
const EVP_MD *hash_by_name(std::string_view name) {
    if (name == "SHA1" || name == "SHA-1")
        return EVP_sha1();
    if (name == "SHA256" || name == "SHA-256")
        return EVP_sha256();
    if (name == "SHA384" || name == "SHA-384")
        return EVP_sha384();
    if (name == "SHA512" || name == "SHA-512")
        return EVP_sha512();
    if (name == "MD5")
        return EVP_md5();
    return nullptr;
}

// Fills the AgileInfo while the XML is parsed. Elements are matched by local name, so the prefixes
// a writer chose do not matter; it also means that an encryptedKey can be told apart only by the
// keyEncryptor around it.
class AgileHandler : public XmlHandler {
public:
    explicit AgileHandler(AgileInfo &info) : m_info(info) {}

    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        const std::string_view local = local_name(name);
        if (local == "keyData" && !m_info.has_key_data) {
            m_info.has_key_data = true;
            parameters(attributes, m_info.data);
        } else if (local == "dataIntegrity") {
            // Both attributes are required once the element is there, so a file cannot give the
            // HMAC key without its value.
            m_info.encrypted_hmac_key = base64(attributes, "encryptedHmacKey");
            m_info.encrypted_hmac_value = base64(attributes, "encryptedHmacValue");
        } else if (local == "keyEncryptor") {
            const XmlAttribute *uri = find_attribute(attributes, "uri");
            // Remembers whether the open keyEncryptor is the one for passwords. An encryptedKey
            // under another kind, such as a certificate, is passed over because its values cannot
            // be checked with a password.
            m_in_password_encryptor =
                uri && uri->value ==
                           "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
        } else if (local == "encryptedKey" && m_in_password_encryptor &&
                   !m_info.has_password_key) {
            m_info.has_password_key = true;
            parameters(attributes, m_info.key);
            // Any 32-bit count is accepted here; open_agile applies the limit on how many rounds
            // are allowed.
            const qint64 spins = number(attributes, "spinCount", 0, 0xffffffffLL);
            m_info.spin_count = quint32(spins);
            m_info.encrypted_verifier_input = base64(attributes, "encryptedVerifierHashInput");
            m_info.encrypted_verifier_hash = base64(attributes, "encryptedVerifierHashValue");
            m_info.encrypted_key = base64(attributes, "encryptedKeyValue");
        }
        return true;
    }
    bool end_element(std::string_view name) override {
        if (local_name(name) == "keyEncryptor")
            m_in_password_encryptor = false;
        return true;
    }
    bool text(std::string_view) override { return true; }

private:
    static const XmlAttribute &required(std::span<const XmlAttribute> attributes,
                                        std::string_view name) {
        // The reference points into the parser's attribute list, so it is for use within the
        // current callback; values to be kept are copied out.
        const XmlAttribute *found = find_attribute(attributes, name);
        if (!found)
            damaged(u"the encryption information lacks "_s +
                    QString::fromUtf8(name.data(), qsizetype(name.size())));
        return *found;
    }
    // Takes plain decimal digits only, at most ten, which is enough for 4294967295. An empty
    // value, a sign or a space is damage, as is a number outside low to high.
    static qint64 number(std::span<const XmlAttribute> attributes, std::string_view name,
                         qint64 low, qint64 high) {
        const std::string_view text = required(attributes, name).value;
        bool ok = !text.empty() && text.size() <= 10;
        qint64 value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (!ok || value < low || value > high)
            damaged(u"the encryption information has a wrong "_s +
                    QString::fromUtf8(name.data(), qsizetype(name.size())));
        return value;
    }
    static Bytes base64(std::span<const XmlAttribute> attributes, std::string_view name) {
        const std::string_view text = required(attributes, name).value;
        // Without the abort option Qt skips characters that are not Base64, and a damaged value
        // would turn into wrong bytes and look like a wrong password.
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(text.data(), qsizetype(text.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            damaged(u"the encryption information's "_s +
                    QString::fromUtf8(name.data(), qsizetype(name.size())) +
                    u" is not Base64"_s);
        return Bytes(decoded.decoded.begin(), decoded.decoded.end());
    }
    static void parameters(std::span<const XmlAttribute> attributes, CipherParameters &out) {
        // Cipher, chaining and hash are checked before the sizes, so a file using another method
        // is reported as unsupported and not as damaged.
        const std::string_view cipher = required(attributes, "cipherAlgorithm").value;
        if (cipher != "AES")
            unsupported(u"cipher "_s + QString::fromUtf8(cipher.data(), qsizetype(cipher.size())));
        const std::string_view chaining = required(attributes, "cipherChaining").value;
        if (chaining != "ChainingModeCBC")
            unsupported(QString::fromUtf8(chaining.data(), qsizetype(chaining.size())));
        const std::string_view hash = required(attributes, "hashAlgorithm").value;
        out.hash = hash_by_name(hash);
        if (!out.hash)
            unsupported(u"hash "_s + QString::fromUtf8(hash.data(), qsizetype(hash.size())));
        out.block_size = std::size_t(number(attributes, "blockSize", 2, 4096));
        out.key_bytes = std::size_t(number(attributes, "keyBits", 8, 4096)) / 8;
        out.hash_size = std::size_t(number(attributes, "hashSize", 1, 4096));
        out.salt = base64(attributes, "saltValue");
        if (out.block_size != 16)
            damaged(u"the encryption information gives AES a block size other than 16"_s);
        // Only asks whether AES has this key length, so that a bad one is refused before any
        // password rounds are spent: 256 bits become 32 bytes and pass.
        if (!aes_cipher(out.key_bytes, true))
            unsupported(u"an AES key of "_s + QString::number(out.key_bytes * 8) + u" bits"_s);
        // Later code cuts decrypted values to hash_size and compares them with real digests, so
        // the two lengths must be equal.
        if (out.hash_size != std::size_t(EVP_MD_get_size(out.hash)))
            damaged(u"the encryption information's hash size does not match its hash"_s);
        const qint64 salt_size = number(attributes, "saltSize", 1, 4096);
        if (out.salt.size() != std::size_t(salt_size))
            damaged(u"the encryption information's salt does not have its size"_s);
    }

    AgileInfo &m_info;
    bool m_in_password_encryptor = false;
};

AgileInfo parse_agile(std::span<const quint8> info) {
    // Version (4 bytes), reserved (4), then the XML; trailing NUL bytes
    // (stream padding some writers leave) are not part of it.
    if (info.size() < 8 || le32(info, 4) != 0x40)
        damaged(u"the encryption information has a wrong header"_s);
    std::size_t end = info.size();
    // Stops at 8 so that the header is never eaten: a stream with nothing but zeros after the
    // header leaves an empty XML text, not a negative length.
    while (end > 8 && info[end - 1] == 0)
        --end;
    const std::span<const quint8> xml = info.subspan(8, end - 8);
    std::size_t offset = 0;
    // Hands the XML to the parser piece by piece and returns 0 once all of it has been given. It
    // refers to local variables, so it must not outlive this call.
    const XmlSource source = [&](char *buffer, qint64 capacity) -> qint64 {
        const std::size_t n = std::min<std::size_t>(std::size_t(capacity), xml.size() - offset);
        std::memcpy(buffer, xml.data() + offset, n);
        offset += n;
        return qint64(n);
    };
    AgileInfo out;
    AgileHandler handler(out);
    const XmlParseResult parsed = parse_xml(source, handler, XmlEngine::Expat);
    if (parsed.status == XmlParseResult::Doctype)
        damaged(u"the encryption information holds a document type declaration"_s);
    if (parsed.status != XmlParseResult::Ok)
        damaged(u"the encryption information is not well-formed XML "_s + parsed.detail);
    if (!out.has_key_data)
        damaged(u"the encryption information lacks keyData"_s);
    if (!out.has_password_key)
        unsupported(u"no password opens it, only a certificate"_s);
    return out;
}

// Each block is hashed together with a secret or a salt so that one input gives a different key or
// IV for each purpose. The first three go with the password hash in open_agile, the last two with
// the package salt in decrypt_agile. The format fixes the bytes; changing one makes existing files
// unreadable.
const std::array<quint8, 8> VERIFIER_INPUT_BLOCK{0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
const std::array<quint8, 8> VERIFIER_HASH_BLOCK{0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
const std::array<quint8, 8> KEY_VALUE_BLOCK{0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
const std::array<quint8, 8> HMAC_KEY_BLOCK{0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6};
const std::array<quint8, 8> HMAC_VALUE_BLOCK{0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33};

// AES-CBC input must be whole blocks; a value cut short is damage.
std::span<const quint8> whole_blocks(const Bytes &data, std::size_t at_least, const char *what) {
    // at_least is the length the caller cuts the decrypted value to, so that its resize can only
    // shorten. A 20-byte SHA-1 hash thus needs 32 bytes here, a 64-byte SHA-512 hash exactly 64.
    // The result is a view of `data`, which must outlive it.
    if (data.empty() || data.size() % 16 != 0 || data.size() < at_least)
        damaged(u"the encryption information's "_s + QString::fromUtf8(what) +
                u" has a wrong length"_s);
    return data;
}

std::optional<Bytes> open_agile(const AgileInfo &info, const QStringList &passwords,
                                const ReadLimits &limits, quint32 max_spin_count) {
    // The count comes from the file and sets the cost of every password, so it is limited before
    // any hashing. A count equal to the maximum is still accepted.
    if (info.spin_count > max_spin_count) {
        unsupported(grouped_number(info.spin_count) + u" hashing rounds, more than "_s +
                    grouped_number(max_spin_count));
    }
    const CipherParameters &p = info.key;
    // The three lengths are checked once, ahead of the loop, so damage is reported without running
    // the rounds.
    const auto verifier_input =
        whole_blocks(info.encrypted_verifier_input, info.key.salt.size(), "verifier");
    const auto verifier_hash = whole_blocks(info.encrypted_verifier_hash, p.hash_size, "verifier");
    const auto key_value = whole_blocks(info.encrypted_key, info.data.key_bytes, "key");
    // One IV serves all three values of the key encryptor. It is the password salt itself, cut or
    // filled to 16 bytes, unlike the hashed IVs in decrypt_agile.
    const Bytes iv = fitted(p.salt, p.block_size);
    Hasher hasher(p.hash);
    for (const QString &password : passwords) {
        Bytes h = hasher.spun(p.salt, password, info.spin_count, limits);
        // Derives a key for one purpose from the same spun hash, so the expensive rounds run once
        // for each password and not three times.
        const auto key_for = [&](std::span<const quint8> block) {
            return fitted(hasher.hash(h, block), p.key_bytes);
        };
        Bytes input = Decrypter(key_for(VERIFIER_INPUT_BLOCK), true).decrypt(verifier_input, iv);
        // The verifier input is as long as the salt; any filler after it must go before hashing,
        // or the digest would not match even with the right password.
        input.resize(p.salt.size());
        Bytes expected = Decrypter(key_for(VERIFIER_HASH_BLOCK), true).decrypt(verifier_hash, iv);
        expected.resize(p.hash_size);
        if (!same(hasher.hash(input), expected))
            continue;
        // The password does not yield the package key directly: it unwraps a key stored in the
        // file. The result is cut to the length keyData gives, which may differ from the length of
        // the key that unwrapped it.
        Bytes key = Decrypter(key_for(KEY_VALUE_BLOCK), true).decrypt(key_value, iv);
        OPENSSL_cleanse(h.data(), h.size());
        key.resize(info.data.key_bytes);
        return key;
    }
    return std::nullopt;
}

QByteArray decrypt_agile(const AgileInfo &info, std::span<const quint8> key,
                         std::span<const quint8> stream, const ReadLimits &limits) {
    const CipherParameters &p = info.data;
    const std::size_t size = package_size(stream, p.block_size, limits);
    Hasher hasher(p.hash);

    // The HMAC over the whole package stream shows a package that was
    // changed or cut; files without one are read as they are.
    if (!info.encrypted_hmac_key.empty() || !info.encrypted_hmac_value.empty()) {
        // These IVs come from the package salt and a purpose block, so the HMAC key and the HMAC
        // value are decrypted under the same key with different IVs.
        const auto iv_for = [&](std::span<const quint8> block) {
            return fitted(hasher.hash(p.salt, block), p.block_size);
        };
        Decrypter aes(key, true);
        Bytes hmac_key =
            aes.decrypt(whole_blocks(info.encrypted_hmac_key, p.hash_size, "HMAC key"),
                        iv_for(HMAC_KEY_BLOCK));
        Bytes expected =
            aes.decrypt(whole_blocks(info.encrypted_hmac_value, p.hash_size, "HMAC value"),
                        iv_for(HMAC_VALUE_BLOCK));
        hmac_key.resize(p.hash_size);
        expected.resize(p.hash_size);
        Bytes actual(EVP_MAX_MD_SIZE);
        std::size_t length = 0;
        // The MAC covers the stream from its first byte, including the 8-byte size, so a changed
        // size is noticed too. It is checked before anything is decrypted, and a mismatch gives no
        // output at all.
        if (!EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(p.hash), nullptr,
                       hmac_key.data(), hmac_key.size(), stream.data(), stream.size(),
                       actual.data(), actual.size(), &length))
            fail(u"the cryptography library failed to check the package."_s);
        actual.resize(length);
        if (!same(actual, expected))
            damaged(u"the encrypted package does not match its checksum"_s);
    }

    // The package is encrypted in pieces of 4096 bytes, each with its own IV. A size of 10,000
    // gives pieces of 4096, 4096 and 1808 bytes. As 4096 is a multiple of 16, the last piece is
    // whole blocks as well.
    constexpr std::size_t SEGMENT = 4096;
    const std::size_t encrypted = (size + p.block_size - 1) / p.block_size * p.block_size;
    QByteArray out(qsizetype(encrypted), Qt::Uninitialized);
    auto *target = reinterpret_cast<quint8 *>(out.data());
    Decrypter aes(key, true);
    Bytes index;
    for (std::size_t at = 0, segment = 0; at < encrypted; at += SEGMENT, ++segment) {
        // Looks for cancellation every 256 segments, that is once per MiB.
        if ((segment & 0xff) == 0 && limits.cancel &&
            limits.cancel->load(std::memory_order_relaxed))
            fail(QString::fromUtf16(CANCELLED_REASON));
        index.clear();
        // The IV is the hash of the salt and the segment number, counted from 0 and written as
        // four little-endian bytes. A number off by one would garble the first block of each
        // segment.
        append_le32(index, quint32(segment));
        const Bytes iv = fitted(hasher.hash(p.salt, index), p.block_size);
        aes.decrypt(stream.data() + 8 + at, std::min(SEGMENT, encrypted - at), target + at, iv);
    }
    out.truncate(qsizetype(size));
    return out;
}

// A view without a copy: the QByteArray must stay alive and unchanged while the span is in use.
std::span<const quint8> bytes_of(const QByteArray &data) {
    return {reinterpret_cast<const quint8 *>(data.constData()), std::size_t(data.size())};
}

} // namespace

// Only CryptoFailure is caught, so running out of memory still reaches the caller as an exception.
// No matching password is a status of its own and not a failure. max_spin_count concerns Agile
// files; Standard has a fixed number of rounds.
OfficeDecryption decrypt_office_package(const QByteArray &encryption_info,
                                        const QByteArray &encrypted_package,
                                        const QStringList &passwords, const ReadLimits &limits,
                                        quint32 max_spin_count) {
    OfficeDecryption result;
    try {
        const auto info = bytes_of(encryption_info);
        const auto stream = bytes_of(encrypted_package);
        if (info.size() < 4)
            damaged(u"the encryption information is cut short"_s);
        // Two little-endian 16-bit numbers: 04 00 04 00 is version 4.4 and goes to Agile, 03 00 02
        // 00 is 3.2 and goes to Standard. Minor version 3 is recognised only to give a clearer
        // message.
        const quint16 major = quint16(info[0] | info[1] << 8);
        const quint16 minor = quint16(info[2] | info[3] << 8);
        if (major == 4 && minor == 4) {
            const AgileInfo agile = parse_agile(info);
            std::optional<Bytes> key = open_agile(agile, passwords, limits, max_spin_count);
            if (!key) {
                result.status = OfficeDecryption::Status::NoPassword;
                return result;
            }
            result.package = decrypt_agile(agile, *key, stream, limits);
            OPENSSL_cleanse(key->data(), key->size());
        } else if (major >= 2 && major <= 4 && minor == 2) {
            std::optional<Bytes> key = open_standard(info, passwords, limits);
            if (!key) {
                result.status = OfficeDecryption::Status::NoPassword;
                return result;
            }
            result.package = decrypt_standard(*key, stream, limits);
            OPENSSL_cleanse(key->data(), key->size());
        } else if ((major == 3 || major == 4) && minor == 3) {
            unsupported(u"extensible encryption"_s);
        } else {
            unsupported(u"version "_s + QString::number(major) + u'.' + QString::number(minor));
        }
        result.status = OfficeDecryption::Status::Opened;
    } catch (const CryptoFailure &failure) {
        result.status = OfficeDecryption::Status::Failed;
        // Keeps the rule that a failed result carries a reason and no package data.
        result.package.clear();
        result.reason = failure.reason;
    }
    return result;
}

// ---------------------------------------------------------------- the compound file

namespace {

// libgsf objects are reference-counted GObjects; this drops the reference on each return path of
// read_stream.
struct GObjectUnref {
    void operator()(void *object) const {
        if (object)
            g_object_unref(object);
    }
};

// The whole of one stream of the compound file, or nothing (reason set).
std::optional<QByteArray> read_stream(GsfInfile *container, const char *name,
                                      const ReadLimits &limits, QString &reason) {
    std::unique_ptr<GsfInput, GObjectUnref> stream(
        gsf_infile_child_by_name(container, name));
    if (!stream) {
        reason = damaged_reason(QString::fromLatin1(name) + u" cannot be opened"_s);
        return std::nullopt;
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    // The size is checked before the buffer is allocated, so an oversized stream costs no memory.
    if (size < 0 || size > limits.max_part_bytes) {
        reason = u"the file is too large (its "_s + QString::fromLatin1(name) +
                 u" stream holds more than "_s + byte_size_text(limits.max_part_bytes) + u")."_s;
        return std::nullopt;
    }
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        // Reads at most 1 MiB at a time: 2.5 MiB take three reads. gsf_input_read gives null when
        // it cannot deliver the full step, so a step is never partly filled. An empty stream skips
        // the loop and returns an empty array, which decrypt_office_package then refuses.
        const qsizetype step = std::min<qsizetype>(data.size() - done, 1 << 20);
        if (!gsf_input_read(stream.get(), std::size_t(step),
                            reinterpret_cast<guint8 *>(data.data() + done))) {
            reason = damaged_reason(QString::fromLatin1(name) + u" cannot be read"_s);
            return std::nullopt;
        }
        done += step;
    }
    return data;
}

} // namespace

// The container is only borrowed and is not released here. Both streams are read completely before
// any password is tried, so a missing or oversized one is reported without the cost of hashing.
WorkbookResult read_encrypted_package(const QString &path, _GsfInfile *container,
                                      const ReadOptions &options) {
    QString reason;
    const std::optional<QByteArray> info =
        read_stream(container, "EncryptionInfo", options.limits, reason);
    if (!info)
        return {std::nullopt, read_failure(path, reason)};
    const std::optional<QByteArray> package =
        read_stream(container, "EncryptedPackage", options.limits, reason);
    if (!package)
        return {std::nullopt, read_failure(path, reason)};
    OfficeDecryption opened =
        decrypt_office_package(*info, *package, passwords_to_try(options), options.limits);
    // Only NoPassword leads to password_refusal and sets needs_password; a damaged or cancelled
    // file gives its own reason, since another password would not help.
    switch (opened.status) {
    case OfficeDecryption::Status::Opened:
        break;
    case OfficeDecryption::Status::NoPassword:
        return password_refusal(path, options);
    case OfficeDecryption::Status::Failed:
        return {std::nullopt, read_failure(path, opened.reason)};
    }
    // The decrypted bytes are an ordinary .xlsx package from here on. They are moved, not copied,
    // as the package can be large and is not used here again.
    return read_xlsx_package(path, std::move(opened.package), options);
}
