#pragma once

#include "workbook/read_options.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Encrypted workbooks. An encrypted .xlsx is a compound file that holds an
// "EncryptionInfo" stream (how the key is made from the password) and an
// "EncryptedPackage" stream (the .xlsx archive, encrypted). Standard
// encryption (AES in ECB mode, a SHA-1 key from 50,000 rounds) and Agile
// encryption (the parameters in XML, AES in CBC mode over 4096-byte
// segments, an HMAC over the package) are read; every cipher and hash is
// OpenSSL's.

// Files saved "protected" without a password of the user's are encrypted
// with this one; Excel opens them without asking, and so does this program.
inline constexpr char16_t DEFAULT_PASSWORD[] = u"VelvetSweatshop";

// A file may ask for any number of hashing rounds; past this many it is
// refused rather than left to run for minutes.
inline constexpr quint32 MAX_SPIN_COUNT = 10'000'000;

// The failure reasons of an encrypted workbook that did not open: no
// password was given (and the default one did not open it), or the one
// given does not fit. Both complete "Cannot read <file>: "; the .xls
// decryption gives the same.
inline constexpr char16_t PASSWORD_NEEDED_REASON[] = u"the workbook is password-protected.";
inline constexpr char16_t PASSWORD_WRONG_REASON[] = u"the password does not open the workbook.";

// The passwords a reader tries, in order: the one in the options (when one
// is given), then the default password.
QStringList passwords_to_try(const ReadOptions &options);

// The result of a reader whose passwords did not open the file:
// needs_password set, and the reason by whether a password was given.
WorkbookResult password_refusal(const QString &path, const ReadOptions &options);

struct OfficeDecryption {
    enum class Status {
        Opened,       // `package` holds the plain archive
        NoPassword,   // none of the passwords opens it
        Failed,       // damaged, too large, cancelled or of a kind not read; see `reason`
    };
    Status status = Status::Failed;
    QByteArray package;
    QString reason; // completes "Cannot read <file>: "
};

// Decrypts the package with the first of `passwords` that opens it. The
// package stream's declared size is checked against the stream and against
// limits.max_part_bytes; limits.cancel is polled during the key rounds.
OfficeDecryption decrypt_office_package(const QByteArray &encryption_info,
                                        const QByteArray &encrypted_package,
                                        const QStringList &passwords, const ReadLimits &limits,
                                        quint32 max_spin_count = MAX_SPIN_COUNT);

// Reads an encrypted .xlsx from the streams of its compound file (the
// compound-file reader has found "EncryptionInfo" there).
struct _GsfInfile;
WorkbookResult read_encrypted_package(const QString &path, _GsfInfile *container,
                                      const ReadOptions &options);
