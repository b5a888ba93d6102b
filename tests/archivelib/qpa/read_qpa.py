"""read_qpa.py ARCHIVE FOLDER [PASSWORD] extracts a QPA archive by docs/qpa.md alone."""
import hashlib
import hmac
import io
import pathlib
import struct
import subprocess
import sys
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

archive = io.BytesIO(pathlib.Path(sys.argv[1]).read_bytes())
header = archive.read(84)
signature, hidden, _, header_shift, comment_size, items_size, directory_size, salt, directory_lock, crc = (
    struct.unpack("<4sHBBQQQ16s32sI", header))
assert signature == b"QPA\1" and crc == zlib.crc32(header[:80])
if len(sys.argv) > 3:
    password_key = hashlib.scrypt(sys.argv[3].encode("utf-16le"), salt=salt, n=65536, r=8, p=1,
                                  maxmem=2**27, dklen=32)


def unlock(purpose, lock, size, shift):
    check = hmac.digest(password_key, purpose + lock[:16] + struct.pack("<QB", size, shift), "sha256")
    assert check[:16] == lock[16:]
    return AESGCM(hmac.digest(password_key, b"K" + lock[:16] + bytes(9), "sha256"))


def body_of(block, number, cipher):
    prefix, body = struct.pack("<Q", number), block[:-4]
    assert block[-4:] == struct.pack("<I", zlib.crc32(prefix + body))
    return cipher.decrypt(prefix + bytes(4), body, None) if cipher else body


def chunks_of(stored, size, shift, cipher):
    starts = range(0, size, 2**shift)
    table = len(stored) - 8 * (len(starts) - 1)
    bounds = [0, *(end for (end,) in struct.iter_unpack("<Q", stored[table:])), table]
    for number, start in enumerate(starts):
        body = body_of(stored[bounds[number]:bounds[number + 1]], number, cipher)
        is_whole = len(body) == min(2**shift, size - start)
        yield body if is_whole else subprocess.check_output(["zstd", "-d"], input=body)


directory_cipher = hidden and unlock(b"D", directory_lock, comment_size, header_shift)
if comment_size:
    print(body_of(archive.read(comment_size), 1, directory_cipher).decode("utf-16le"), end="")
items = io.BytesIO(archive.read(items_size))
directory = io.BytesIO(body_of(archive.read(directory_size), 0, directory_cipher))
while entry := directory.read(52):
    size, stored_size, _, _, _, attributes, encrypted, _, shift, path_size = struct.unpack("<5QIHBBI", entry)
    cipher = encrypted and unlock(b"C", directory.read(32), size, shift)
    path = pathlib.Path(sys.argv[2], directory.read(path_size).decode("utf-16le"))
    (path if attributes & 0x10 else path.parent).mkdir(parents=True, exist_ok=True)
    if not attributes & 0x10:
        path.write_bytes(b"".join(chunks_of(items.read(stored_size), size, shift, cipher)))
