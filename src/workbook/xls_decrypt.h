#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// The password Excel uses for a workbook saved "protected" without one; it
// opens such files without asking.
inline constexpr char16_t DEFAULT_XLS_PASSWORD[] = u"VelvetSweatshop";

// How a workbook stream is protected, as its FILEPASS record says.
enum class XlsProtection : quint8 {
    None,         // no FILEPASS record
    Xor,          // XOR obfuscation (BIFF2-BIFF8)
    Rc4,          // RC4 with MD5 keys (BIFF8)
    Rc4CryptoApi, // RC4 with SHA-1 keys, the CryptoAPI header (BIFF8)
};

struct XlsDecryption {
    XlsProtection protection = XlsProtection::None;
    // Set when the stream is protected and could not be decrypted; the
    // stream is then left as it was.
    QString failure;
    // The failure is that neither the password given nor the default one
    // opens the workbook.
    bool needs_password = false;
};

// Looks for a FILEPASS record among the workbook globals of an .xls stream
// (BIFF5/BIFF8 "Workbook" or "Book" stream, or a bare BIFF2-4 file) and, when
// there is one, decrypts every record after it in place with `password`, or
// with the default password when that is empty or does not fit. Record
// headers and the records the format leaves in the clear stay as they are,
// so the decrypted stream reads like a plain one (the FILEPASS record stays).
// Never trusts a size in the file; a stream without FILEPASS is untouched.
XlsDecryption decrypt_xls_stream(std::vector<quint8> &stream, const QString &password);
