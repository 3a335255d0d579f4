#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// How a workbook stream is protected, as its FILEPASS record says.
enum class XlsProtection : quint8 {
    None,         // no FILEPASS record
    Xor,          // XOR obfuscation (BIFF2-BIFF8)
    Rc4,          // RC4 with MD5 keys (BIFF8)
    Rc4CryptoApi, // RC4 with SHA-1 keys, the CryptoAPI header (BIFF8)
};

struct XlsDecryption {
    XlsProtection protection = XlsProtection::None;
    // Set when the stream is protected and no password could open it in
    // any case (damaged or unknown header, no RC4 in OpenSSL); the text
    // completes "Cannot read <file>: ".
    QString failure;
    // None of the passwords opens the workbook.
    bool needs_password = false;
    bool opened() const { return failure.isEmpty() && !needs_password; }
};

// Looks for a FILEPASS record among the workbook globals of an .xls stream
// (BIFF5/BIFF8 "Workbook" or "Book" stream, or a bare BIFF2-4 file) and, when
// there is one, decrypts every record after it in place with the first of
// `passwords` that fits (passwords_to_try: the user's, then the default).
// Record headers and the records the format leaves in the clear stay as
// they are, so the decrypted stream reads like a plain one (the FILEPASS
// record stays). Never trusts a size in the file; a stream without
// FILEPASS, or one that did not open, is left as it was.
XlsDecryption decrypt_xls_stream(std::vector<quint8> &stream, const QStringList &passwords);
