#!/usr/bin/python3
"""Writes the encrypted .xlsx fixtures (crypto_*.xlsx): one small workbook,
encrypted by the Office encryption formats the program reads, once with the
default password ("VelvetSweatshop", which opens without asking) and once with
a user password, plus two damaged ones.

  crypto_standard_{default,user}.xlsx      Standard encryption: AES-128 ECB,
                                           SHA-1 key from 50,000 rounds
  crypto_agile_{default,user}.xlsx         Agile: AES-256 CBC, SHA-512, 10,000 rounds
  crypto_agile_sha1_{default,user}.xlsx    Agile: AES-128 CBC, SHA-1, 1,000 rounds
  crypto_agile_tampered.xlsx               one package byte changed (the HMAC fails)
  crypto_standard_cut.xlsx                 the package says it is longer than it is
  crypto_agile_streams.bin                 the two streams of crypto_agile_default.xlsx
                                           as the decryption fuzz target takes them
                                           (also its seeds in fuzz/corpus/fuzz_xlsx_decrypt/)

The user password is USER_PASSWORD below. Excel asks for 100,000 rounds; the
fixtures take fewer, which the reader reads from the file all the same, so
that the sanitizer builds' tests stay quick. The ciphers come from the
cryptography module (Debian's python3-cryptography); salts and keys are
derived from fixed seeds, so the files come out the same on every run.

Usage: /usr/bin/python3 crypto_make_fixtures.py [OUTDIR]   (default: this folder)
"""
import hashlib
import hmac
import os
import struct
import sys
from base64 import b64encode

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbook_make_fixtures import (content_types, package_rels, rels, sheet_xml,  # noqa: E402
                                    workbook_xml, write_zip)

DEFAULT_PASSWORD = "VelvetSweatshop"
USER_PASSWORD = "Geheim-Ω 7"


def seeded(name, size):
    """Fixed 'random' bytes."""
    out = b""
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(("%s/%d" % (name, counter)).encode()).digest()
        counter += 1
    return out[:size]


def aes(key, data, iv=None):
    mode = modes.CBC(iv) if iv is not None else modes.ECB()
    encryptor = Cipher(algorithms.AES(key), mode).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def padded(data, block=16):
    return data + b"\0" * (-len(data) % block)


def fitted(data, size):
    return data[:size] + b"\x36" * (size - len(data))


def spun(hash_name, salt, password, spins):
    h = hashlib.new(hash_name, salt + password.encode("utf-16-le")).digest()
    for i in range(spins):
        h = hashlib.new(hash_name, struct.pack("<I", i) + h).digest()
    return h


# ----------------------------------------------------------------- Standard

def standard_encrypt(package, password, seed):
    salt = seeded(seed + "salt", 16)
    h = spun("sha1", salt, password, 50000)
    h = hashlib.sha1(h + struct.pack("<I", 0)).digest()
    x1 = hashlib.sha1(bytes(b ^ 0x36 for b in h.ljust(64, b"\0"))).digest()
    key = x1[:16]
    verifier = seeded(seed + "verifier", 16)
    encrypted_verifier = aes(key, verifier)
    encrypted_hash = aes(key, padded(hashlib.sha1(verifier).digest(), 32))
    csp = "Microsoft Enhanced RSA and AES Cryptographic Provider\0".encode("utf-16-le")
    flags = 0x24  # CryptoAPI, AES
    header = struct.pack("<8I", flags, 0, 0x660E, 0x8004, 128, 0x18, 0, 0) + csp
    info = (struct.pack("<HHII", 4, 2, flags, len(header)) + header
            + struct.pack("<I", 16) + salt + encrypted_verifier + struct.pack("<I", 20)
            + encrypted_hash)
    stream = struct.pack("<Q", len(package)) + aes(key, padded(package))
    return info, stream


# ----------------------------------------------------------------- Agile

VERIFIER_INPUT_BLOCK = bytes([0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79])
VERIFIER_HASH_BLOCK = bytes([0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e])
KEY_VALUE_BLOCK = bytes([0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6])
HMAC_KEY_BLOCK = bytes([0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6])
HMAC_VALUE_BLOCK = bytes([0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33])


def agile_encrypt(package, password, seed, hash_name, key_bits, spins):
    hash_size = hashlib.new(hash_name).digest_size
    key_bytes = key_bits // 8
    H = lambda data: hashlib.new(hash_name, data).digest()  # noqa: E731
    package_key = seeded(seed + "package key", key_bytes)
    data_salt = seeded(seed + "data salt", 16)
    password_salt = seeded(seed + "password salt", 16)

    stream = struct.pack("<Q", len(package))
    for index, at in enumerate(range(0, len(package), 4096)):
        iv = fitted(H(data_salt + struct.pack("<I", index)), 16)
        stream += aes(package_key, padded(package[at:at + 4096]), iv)

    hmac_key = seeded(seed + "hmac key", hash_size)
    hmac_value = hmac.new(hmac_key, stream, hash_name).digest()
    encrypted_hmac_key = aes(package_key, padded(hmac_key),
                             fitted(H(data_salt + HMAC_KEY_BLOCK), 16))
    encrypted_hmac_value = aes(package_key, padded(hmac_value),
                               fitted(H(data_salt + HMAC_VALUE_BLOCK), 16))

    h = spun(hash_name, password_salt, password, spins)
    key_for = lambda block: fitted(H(h + block), key_bytes)  # noqa: E731
    verifier_input = seeded(seed + "verifier", 16)
    encrypted_input = aes(key_for(VERIFIER_INPUT_BLOCK), padded(verifier_input), password_salt)
    encrypted_hash = aes(key_for(VERIFIER_HASH_BLOCK), padded(H(verifier_input)), password_salt)
    encrypted_key = aes(key_for(KEY_VALUE_BLOCK), padded(package_key), password_salt)

    name = {"sha512": "SHA512", "sha1": "SHA1", "sha256": "SHA256"}[hash_name]
    common = ('saltSize="16" blockSize="16" keyBits="%d" hashSize="%d" cipherAlgorithm="AES" '
              'cipherChaining="ChainingModeCBC" hashAlgorithm="%s"' % (key_bits, hash_size, name))
    b64 = lambda data: b64encode(data).decode()  # noqa: E731
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
           '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
           'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password" '
           'xmlns:c="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate">'
           '<keyData %s saltValue="%s"/>'
           '<dataIntegrity encryptedHmacKey="%s" encryptedHmacValue="%s"/>'
           '<keyEncryptors><keyEncryptor '
           'uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<p:encryptedKey spinCount="%d" %s saltValue="%s" encryptedVerifierHashInput="%s" '
           'encryptedVerifierHashValue="%s" encryptedKeyValue="%s"/>'
           '</keyEncryptor></keyEncryptors></encryption>'
           % (common, b64(data_salt), b64(encrypted_hmac_key), b64(encrypted_hmac_value),
              spins, common, b64(password_salt), b64(encrypted_input), b64(encrypted_hash),
              b64(encrypted_key)))
    info = struct.pack("<HHI", 4, 4, 0x40) + xml.encode()
    return info, stream


# ----------------------------------------------------------------- the compound file

def write_compound_file(path, streams):
    """A version 3 compound file whose streams keep their exact sizes: those
    under 4096 bytes live in the mini stream, as the format asks."""
    SECTOR, MINI = 512, 64
    ENDOFCHAIN, FATSECT, FREESECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFF
    fat, body = [], b""

    def add_sectors(data):
        nonlocal body
        data = data + b"\0" * (-len(data) % SECTOR)
        first = len(fat)
        count = len(data) // SECTOR
        fat.extend(list(range(first + 1, first + count)) + [ENDOFCHAIN])
        body += data
        return first

    starts = []
    minifat, mini = [], b""
    for _, data in streams:
        if len(data) >= 4096:
            starts.append(add_sectors(data))
        else:
            first = len(minifat)
            chunk = data + b"\0" * (-len(data) % MINI)
            count = len(chunk) // MINI
            minifat.extend(list(range(first + 1, first + count)) + [ENDOFCHAIN])
            mini += chunk
            starts.append(first)
    mini_start = add_sectors(mini) if mini else ENDOFCHAIN
    minifat_bytes = struct.pack("<%dI" % len(minifat), *minifat)
    minifat_bytes += b"\xff" * (-len(minifat_bytes) % SECTOR)
    minifat_start = add_sectors(minifat_bytes) if minifat else ENDOFCHAIN
    minifat_count = len(minifat_bytes) // SECTOR if minifat else 0

    def entry(name, kind, child, right, start, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1)
                + struct.pack("<III", NOSTREAM, right, child) + b"\0" * 16
                + struct.pack("<I", 0) + b"\0" * 16 + struct.pack("<IQ", start, size))

    order = sorted(range(len(streams)), key=lambda i: (len(streams[i][0]), streams[i][0].upper()))
    entries = [entry("Root Entry", 5, order[0] + 1, NOSTREAM, mini_start, len(mini))]
    entries += [None] * len(streams)
    for pos, i in enumerate(order):
        right = order[pos + 1] + 1 if pos + 1 < len(order) else NOSTREAM
        entries[i + 1] = entry(streams[i][0], 2, NOSTREAM, right, starts[i], len(streams[i][1]))
    directory = b"".join(entries)
    directory += b"\0" * (-len(directory) % SECTOR)
    dir_start = add_sectors(directory)
    fat_count = 1
    while len(fat) + fat_count > fat_count * (SECTOR // 4):
        fat_count += 1
    fat_start = len(fat)
    fat.extend([FATSECT] * fat_count)
    fat.extend([FREESECT] * (fat_count * (SECTOR // 4) - len(fat)))
    difat = list(range(fat_start, fat_start + fat_count)) + [FREESECT] * (109 - fat_count)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
              + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
              + struct.pack("<IIIIIIIII", 0, fat_count, dir_start, 0, 4096, minifat_start,
                            minifat_count, ENDOFCHAIN, 0)
              + struct.pack("<109I", *difat))
    assert len(header) == SECTOR
    with open(path, "wb") as f:
        f.write(header + body + struct.pack("<%dI" % len(fat), *fat))


# ----------------------------------------------------------------- the workbook

ROWS = ('<row r="1"><c r="A1" t="inlineStr"><is><t>Item</t></is></c>'
        '<c r="B1" t="inlineStr"><is><t>Amount</t></is></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t>Kaffee für Ωmega</t></is></c>'
        '<c r="B2"><v>42</v></c></row>'
        '<row r="3"><c r="A3" t="inlineStr"><is><t>Tee</t></is></c>'
        '<c r="B3"><v>7.5</v></c></row>')


def plain_package(path):
    parts = [("[Content_Types].xml", content_types(["xl/worksheets/sheet1.xml"],
                                                   shared_strings=False)),
             ("_rels/.rels", package_rels()),
             ("xl/workbook.xml", workbook_xml([("Secret", 1, "rId1", None)])),
             ("xl/worksheets/sheet1.xml", sheet_xml(ROWS)),
             ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet",
                                                   "worksheets/sheet1.xml")]))]
    write_zip(path, parts)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def fuzz_input(info, stream):
    """The size of EncryptionInfo (4 bytes), it, then EncryptedPackage."""
    return struct.pack("<I", len(info)) + info + stream


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    package = plain_package(os.path.join(outdir, "crypto_plain.tmp.xlsx"))
    kinds = {
        "standard": lambda pw, seed: standard_encrypt(package, pw, seed),
        "agile": lambda pw, seed: agile_encrypt(package, pw, seed, "sha512", 256, 10000),
        "agile_sha1": lambda pw, seed: agile_encrypt(package, pw, seed, "sha1", 128, 1000),
    }
    for kind, encrypt in kinds.items():
        for which, password in (("default", DEFAULT_PASSWORD), ("user", USER_PASSWORD)):
            info, stream = encrypt(password, kind + which)
            write_compound_file(os.path.join(outdir, "crypto_%s_%s.xlsx" % (kind, which)),
                                [("EncryptionInfo", info), ("EncryptedPackage", stream)])

            if which == "default":
                seed_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "..", "..", "fuzz", "corpus", "fuzz_xlsx_decrypt")
                os.makedirs(seed_dir, exist_ok=True)
                with open(os.path.join(seed_dir, "%s_default.bin" % kind), "wb") as f:
                    f.write(fuzz_input(info, stream))
                if kind == "agile":
                    with open(os.path.join(outdir, "crypto_agile_streams.bin"), "wb") as f:
                        f.write(fuzz_input(info, stream))

    info, stream = kinds["agile"](DEFAULT_PASSWORD, "tampered")
    stream = bytearray(stream)
    stream[100] ^= 0x01
    write_compound_file(os.path.join(outdir, "crypto_agile_tampered.xlsx"),
                        [("EncryptionInfo", info), ("EncryptedPackage", bytes(stream))])

    info, stream = kinds["standard"](DEFAULT_PASSWORD, "cut")
    stream = struct.pack("<Q", len(stream)) + stream[8:]
    write_compound_file(os.path.join(outdir, "crypto_standard_cut.xlsx"),
                        [("EncryptionInfo", info), ("EncryptedPackage", stream)])


if __name__ == "__main__":
    main(sys.argv)
