#!/usr/bin/python3
"""Writes the password-protected .xls fixtures (xls_protected_*).

Usage: /usr/bin/python3 encrypted_xls_make_fixtures.py [OUTDIR]   (default: this folder)
       /usr/bin/python3 encrypted_xls_make_fixtures.py --check DIR
           opens every fixture in DIR with LibreOffice (python3-uno) and prints
           the cells it sees, as a second reader's view of the same files

A plain workbook stream is built with the record writer of
old_xls_make_fixtures.py; then a FILEPASS record goes in after its first BOF
(the sheet offsets in BOUNDSHEET move along) and every record after it is
encrypted as the format says: record headers, the BOF, FILEPASS and
INTERFACEHDR records and each BOUNDSHEET's stream offset stay in the clear.

- RC4 (BIFF8, header version 1.1): MD5 keys from the password and a salt, a
  new key every 1024 bytes of stream offset.
- RC4 CryptoAPI (BIFF8, header version 4.2): SHA-1 keys, 128- and 40-bit.
- XOR obfuscation (BIFF8, BIFF5 and a bare BIFF4 sheet): the 16-byte array
  from the password's key; no tool we can install writes it.

RC4, MD5 and SHA-1 come from OpenSSL through python3-cryptography and
hashlib. "VelvetSweatshop" is the default password Excel opens without
asking. The expected cells live in tests/workbook/test_protected_xls.cpp.
"""
import hashlib
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbook_make_fixtures import write_compound_file, rec  # noqa: E402
from old_xls_make_fixtures import Writer, cell8, make_single_sheet  # noqa: E402

DEFAULT_PASSWORD = "VelvetSweatshop"
NEVER_ENCRYPTED = {0x0009, 0x0209, 0x0409, 0x0809, 0x002F, 0x00E1, 0x0194, 0x0195, 0x0196,
                   0x0138}
BOUNDSHEET = 0x0085


def rc4(key, data):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
    return Cipher(algorithms.ARC4(key), mode=None).encryptor().update(data)


# ----------------------------------------------------------------- plain streams

def records(stream, start=0):
    """(offset of the header, type, data) of each record."""
    out, at = [], start
    while at + 4 <= len(stream):
        kind, size = struct.unpack_from("<HH", stream, at)
        out.append((at, kind, stream[at + 4:at + 4 + size]))
        at += 4 + size
    return out


def plain_workbook(version, encoding="cp1252"):
    """Two sheets; "Data" is long enough for the stream to cross several
    1024-byte blocks, and its texts come from the shared table in BIFF8."""
    w = Writer(version, encoding)
    shared = ["Item", "Amount"] + ["shared %02d" % i for i in range(40)]
    globals_records = [rec(0x00E1, struct.pack("<H", 0x04B0)),  # INTERFACEHDR
                       rec(0x0042, struct.pack("<H", 1200 if version == 8 else 1252)),
                       rec(0x0022, struct.pack("<H", 0)),
                       w.format(164, "0.0")]
    for fmt in (0, 164):
        globals_records.append(rec(0x00E0, struct.pack("<HH", 0, fmt)
                                   + b"\0" * (16 if version == 8 else 12)))
    if version == 8:
        body = struct.pack("<II", len(shared), len(shared)) + b"".join(
            w.text(s) for s in shared)
        globals_records.append(rec(0x00FC, body))

    def text_cell(row, col, index):
        if version == 8:
            return rec(0x00FD, cell8(row, col, 0) + struct.pack("<I", index))
        return w.label(row, col, shared[index])

    data = [text_cell(0, 0, 0), text_cell(0, 1, 1)]
    for row in range(1, 61):
        data.append(w.label(row, 0, "item %d" % row))
        data.append(rec(0x0203, cell8(row, 1, 1) + struct.pack("<d", row * 1.5)))
        if row <= 40:
            data.append(text_cell(row, 2, row + 1))
    notes = [w.label(0, 0, "Grüße"), rec(0x0205, cell8(0, 1, 0) + bytes([1, 0]))]
    sheets = [("Data", data), ("Notes", notes)]

    def assemble(positions):
        out = w.bof(0x0005) + b"".join(globals_records)
        for (name, _), pos in zip(sheets, positions):
            out += rec(BOUNDSHEET, struct.pack("<IBB", pos, 0, 0) + w.text(name, False))
        return out + rec(0x000A)
    head = assemble([0] * len(sheets))
    positions, body = [], b""
    for _, sheet_records in sheets:
        positions.append(len(head) + len(body))
        body += w.bof(0x0010) + b"".join(sheet_records) + rec(0x000A)
    return assemble(positions) + body


def plain_biff4_sheet():
    with tempfile.TemporaryDirectory() as tmp:
        make_single_sheet(tmp, 4)
        return open(os.path.join(tmp, "xls_biff4_sheet.xls"), "rb").read()


def with_filepass(stream, filepass_body):
    """The stream with FILEPASS right after its first BOF; the sheet offsets
    of the BOUNDSHEET records move by the inserted bytes."""
    first = records(stream)[0]
    insert_at = first[0] + 4 + len(first[2])
    inserted = rec(0x002F, filepass_body)
    out = bytearray(stream[:insert_at] + inserted + stream[insert_at:])
    for at, kind, data in records(bytes(out)):
        if kind == BOUNDSHEET:
            struct.pack_into("<I", out, at + 4, struct.unpack_from("<I", out, at + 4)[0]
                             + len(inserted))
        if kind == 0x000A:
            break
    return out, insert_at + len(inserted)


def encrypted_ranges(stream, start):
    """(stream offset, length, record size) of the bytes to encrypt."""
    for at, kind, data in records(bytes(stream), start):
        if kind in NEVER_ENCRYPTED:
            continue
        clear = min(4, len(data)) if kind == BOUNDSHEET else 0
        if len(data) > clear:
            yield at + 4 + clear, len(data) - clear, len(data)


# ----------------------------------------------------------------- RC4

def rc4_std_key(password, salt, block):
    first = hashlib.md5(password.encode("utf-16-le")).digest()[:5]
    second = hashlib.md5((first + salt) * 16).digest()[:5]
    return hashlib.md5(second + struct.pack("<I", block)).digest()


def cryptoapi_key(password, salt, block, key_bits):
    base = hashlib.sha1(salt + password.encode("utf-16-le")).digest()
    full = hashlib.sha1(base + struct.pack("<I", block)).digest()
    if key_bits == 40:
        return full[:5] + b"\0" * 11
    return full[:key_bits // 8]


def rc4_encrypt(stream, start, key_of_block):
    blocks = (len(stream) + 1023) // 1024
    keystream = b"".join(rc4(key_of_block(b), b"\0" * 1024) for b in range(blocks))
    for at, length, _ in encrypted_ranges(stream, start):
        for i in range(at, at + length):
            stream[i] ^= keystream[i]
    return bytes(stream)


def protect_rc4(stream, password, salt, verifier):
    key = rc4_std_key(password, salt, 0)
    sealed = rc4(key, verifier + hashlib.md5(verifier).digest())
    out, start = with_filepass(stream, struct.pack("<HHH", 1, 1, 1) + salt + sealed)
    return rc4_encrypt(out, start, lambda b: rc4_std_key(password, salt, b))


def protect_cryptoapi(stream, password, salt, verifier, key_bits):
    csp = "Microsoft Enhanced Cryptographic Provider v1.0\0".encode("utf-16-le")
    flags = 0x04  # fCryptoAPI
    header = struct.pack("<IIIIIIII", flags, 0, 0x6801, 0x8004, key_bits, 1, 0, 0) + csp
    key = cryptoapi_key(password, salt, 0, key_bits)
    sealed = rc4(key, verifier + hashlib.sha1(verifier).digest())
    body = (struct.pack("<HHHII", 1, 4, 2, flags, len(header)) + header
            + struct.pack("<I", 16) + salt + sealed[:16] + struct.pack("<I", 20) + sealed[16:])
    out, start = with_filepass(stream, body)
    return rc4_encrypt(out, start, lambda b: cryptoapi_key(password, salt, b, key_bits))


# ----------------------------------------------------------------- XOR obfuscation

PAD = [0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00]
INITIAL_CODE = [0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E, 0x1872, 0xE139,
                0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3]
MATRIX = [
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B,
    0xC6F7, 0x9DCF, 0x2BBF, 0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375,
    0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40, 0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D,
    0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A, 0xEB23, 0xC667,
    0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68,
    0xF6D0, 0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1,
    0x0D42, 0x1A84, 0x3508, 0x6A10, 0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168,
    0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C, 0x3730, 0x6E60, 0xDCC0, 0xA9A1,
    0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC, 0x1021,
    0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4]


def xor_verifier(pw):
    verifier = 0
    for byte in list(reversed(pw)) + [len(pw)]:
        verifier = ((((verifier << 1) & 0x7FFF) | (1 if verifier & 0x4000 else 0)) ^ byte)
    return verifier ^ 0xCE4B


def xor_key(pw):
    key = INITIAL_CODE[len(pw) - 1]
    element = 104
    for c in reversed(pw):
        for _ in range(7):
            if c & 0x40:
                key ^= MATRIX[element]
            c = (c << 1) & 0xFF
            element -= 1
    return key


def ror1(value, other):
    mixed = value ^ other
    return ((mixed >> 1) | (mixed << 7)) & 0xFF


def xor_array(pw, key):
    high, low = key >> 8, key & 0xFF
    out = [0] * 16
    index = len(pw)
    if index % 2 == 1:
        out[index] = ror1(PAD[0], high)
        index -= 1
        out[index] = ror1(pw[-1], low)
    while index > 0:
        index -= 1
        out[index] = ror1(pw[index], high)
        index -= 1
        out[index] = ror1(pw[index], low)
    index, pad = 15, 15 - len(pw)
    while pad > 0:
        out[index] = ror1(PAD[pad], high)
        index -= 1
        pad -= 1
        out[index] = ror1(PAD[pad], low)
        index -= 1
        pad -= 1
    return out


def protect_xor(stream, password, biff8):
    pw = password.encode("latin-1")[:15]
    key, verifier = xor_key(pw), xor_verifier(pw)
    body = (struct.pack("<H", 0) if biff8 else b"") + struct.pack("<HH", key, verifier)
    out, start = with_filepass(stream, body)
    array = xor_array(pw, key)
    for at, length, size in encrypted_ranges(out, start):
        for i in range(at, at + length):
            rotated = ((out[i] << 5) | (out[i] >> 3)) & 0xFF
            out[i] = rotated ^ array[(i + size) % 16]
    return bytes(out)


# ----------------------------------------------------------------- the fixtures

# File name, password, how it is protected. The passwords have odd and even
# lengths (the XOR array fills differently) and characters past ASCII.
def fixtures():
    biff8, biff5 = plain_workbook(8), plain_workbook(5)
    salt = bytes(range(0x10, 0x20))
    verifier = bytes(range(0xA0, 0xB0))
    return [
        ("xls_protected_rc4_default.xls", protect_rc4(biff8, DEFAULT_PASSWORD, salt, verifier)),
        ("xls_protected_rc4_user.xls", protect_rc4(biff8, "Grüße 2024", salt[::-1], verifier)),
        ("xls_protected_cryptoapi_default.xls",
         protect_cryptoapi(biff8, DEFAULT_PASSWORD, salt, verifier, 128)),
        ("xls_protected_cryptoapi_user.xls",
         protect_cryptoapi(biff8, "Пароль", salt[::-1], verifier, 128)),
        # 40-bit keys are padded to 128 bits with zeros. LibreOffice 7.4
        # always keys RC4 with 16 hash bytes, so it opens only the 128-bit files.
        ("xls_protected_cryptoapi_40bit.xls",
         protect_cryptoapi(biff8, "Rowcraft7", salt, verifier[::-1], 40)),
        ("xls_protected_xor_default.xls", protect_xor(biff8, DEFAULT_PASSWORD, True)),
        ("xls_protected_xor_user.xls", protect_xor(biff8, "Rowcraft7", True)),
        ("xls_protected_xor_biff5.xls", protect_xor(biff5, "secret", False)),
        ("xls_protected_xor_biff4.xls", protect_xor(plain_biff4_sheet(), "abcdefghij", False)),
        # Headers no reader can use: a CryptoAPI header that claims more bytes
        # than its record holds, and an RC4 header version that does not exist.
        ("xls_protected_bad_header_size.xls", bytes(with_filepass(
            biff8, struct.pack("<HHHII", 1, 4, 2, 0x04, 0xFFFFFFF0) + b"\0" * 64)[0])),
        ("xls_protected_unknown_version.xls", bytes(with_filepass(
            biff8, struct.pack("<HHH", 1, 9, 9) + b"\0" * 48)[0])),
    ]


PASSWORDS = {"rc4_user": "Grüße 2024", "cryptoapi_user": "Пароль", "cryptoapi_40bit": "Rowcraft7", "xor_user": "Rowcraft7",
             "xor_biff5": "secret", "xor_biff4": "abcdefghij"}


def write(outdir):
    for name, stream in fixtures():
        path = os.path.join(outdir, name)
        if "biff4" in name:
            open(path, "wb").write(stream)
        else:
            write_compound_file(path, [("Book" if "biff5" in name else "Workbook", stream)])


def write_fuzz_seeds():
    """Seeds of fuzz_xls_decrypt: a choice byte (see fuzz/fuzz_xls_decrypt.cpp),
    then a protected stream as it is, or the records the fuzzer protects."""
    seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz",
                         "corpus", "fuzz_xls_decrypt")
    os.makedirs(seeds, exist_ok=True)
    for name, stream in fixtures():
        if "biff4" not in name and "bad" not in name and "unknown" not in name:
            open(os.path.join(seeds, name[:-4] + ".bin"), "wb").write(b"\x00" + stream)
    for version in (8, 5):
        stream = plain_workbook(version)
        first = records(stream)[0]
        body = stream[first[0] + 4 + len(first[2]):]
        kinds = (1, 2, 3) if version == 8 else (1,)
        for kind in kinds:
            for password in (0, 1, 3):
                choice = kind | (4 if version == 5 else 0) | (password << 3) | (2 << 5)
                open(os.path.join(seeds, "records_biff%d_%d_%d.bin" % (version, kind, password)),
                     "wb").write(bytes([choice]) + body)


def check_with_libreoffice(folder):
    """Prints what LibreOffice reads from each fixture, given its password."""
    import subprocess
    import time
    import uno
    from com.sun.star.beans import PropertyValue

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    with tempfile.TemporaryDirectory() as tmp:
        office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + tmp, "--headless",
                                   "--invisible", "--norestore",
                                   "--accept=pipe,name=rowcraftfixtures;urp;"])
        try:
            context = uno.getComponentContext()
            resolver = context.ServiceManager.createInstanceWithContext(
                "com.sun.star.bridge.UnoUrlResolver", context)
            for _ in range(60):
                try:
                    remote = resolver.resolve("uno:pipe,name=rowcraftfixtures;urp;"
                                              "StarOffice.ComponentContext")
                    break
                except Exception:
                    time.sleep(0.5)
            desktop = remote.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.Desktop", remote)
            for name in sorted(os.listdir(folder)):
                if not name.startswith("xls_protected_"):
                    continue
                key = name[len("xls_protected_"):-4]
                password = PASSWORDS.get(key, DEFAULT_PASSWORD)
                url = uno.systemPathToFileUrl(os.path.abspath(os.path.join(folder, name)))
                try:
                    doc = desktop.loadComponentFromURL(url, "_blank", 0, (
                        prop("Hidden", True), prop("Password", password)))
                except Exception as error:
                    print(name, "not opened:", error)
                    continue
                if doc is None:
                    print(name, "not opened")
                    continue
                cells = []
                for s in range(doc.Sheets.Count):
                    sheet = doc.Sheets.getByIndex(s)
                    for col, row in ((0, 0), (1, 0), (0, 60), (1, 60), (2, 40), (1, 1)):
                        cells.append("%s!%d,%d=%s" % (sheet.Name, row, col,
                                                      sheet.getCellByPosition(col, row).String))
                print(name, " ".join(cells))
                doc.close(True)
        finally:
            office.terminate()
            office.wait()


def main(argv):
    if len(argv) > 2 and argv[1] == "--check":
        check_with_libreoffice(argv[2])
        return 0
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    write(outdir)
    write_fuzz_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
