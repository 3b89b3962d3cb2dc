#!/usr/bin/env python3
"""Writes the committed seed inputs under fuzz/corpus/<target>/.

The targets read their inputs with libFuzzer's FuzzedDataProvider: strings from the front
(a backslash followed by another byte ends a string; two backslashes are one), numbers and
choices from the back, one byte each. The seeds are well-formed traffic in that layout, for
the fuzzer to start from."""
import hashlib
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"
FS, RE, CS, RS = b"\x02", b"\x04", b"\x03", b"\r"
ROOM_NOT_OPEN = "未開".encode("cp950")


def esc(s: bytes) -> bytes:
    """A string for ConsumeRandomLengthString, ended."""
    return s.replace(b"\\", b"\\\\") + b"\\;"


def put(target: str, data: bytes) -> None:
    d = ROOT / target
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def rec(*fields: bytes) -> bytes:
    return FS.join(fields) + RE


rooms = RS.join([
    CS.join([b"Lobby", b"1", b"1", b"", b"", b"admin", b"", b"12"]),
    CS.join([b"C++ \xb0\x51\xbd\xd7", b"7", b"2", b"2030/01/01 10:00:00", b"2030/01/02 10:00:00",
             b"bob", b"pw", b"3"]),
    CS.join([b"Old", b"8", b"2", b"2001/01/01 10:00:00", b"2001/01/02 10:00:00", b"amy", b"", b"0"]),
]) + RS
members = RS.join([
    CS.join([b"0", b"alice", b"Alice", b"7", b"120", b"10.0.0.5"]),
    CS.join([b"1", b"bob", b"\xa7\x64\xa9\x73", b"1", b"25", b"10.0.0.6"]),
    CS.join([b"2", b"zed", b"Zed", b"99"]),
])

# The reader: read plan (front), the stream, then the choices at the back.
stream = (rec(b"LI", b"OK", b"1", b"50") + rec(b"RL", rooms) + rec(b"ML", members) +
          rec(b"ME", b"alice", b"1", b"0", b"3", b"hello \xa7\x41\xa6\x6e", b"") + RE + RE +
          rec(b"RM", b"7") + b"ME" + FS + b"partial")
for plan, pop, push in ((b"\x03\x07\x01\x00\x32", 1, 0), (b"\xff", 0, 2), (b"\x01", 1, 5)):
    put("reader", plan + stream + bytes([push, len(plan) - 1, pop, 0, 40]))

# The list decoders: the rooms string, the members, then the time and the sort choice.
for sort in (0, 1):
    put("list_decoders", esc(rooms) + members + (1700000000).to_bytes(8, "little") + bytes([sort]))

# The INI reader: the value, the file, then the names at the back.
for value, content in (
    (b"80", b"; hand\r\n[NATTERLY]\r\nPEERPORT=1024\r\nKEY = value \r\n\r\n[Other]\r\nk=1\r\n"),
    (b"  spaced\tvalue ", b"[natterly]\nDOWNLOAD=http://127.0.0.1/\n[a b]\nPEERPORT=80"),
    (b"\xa4\xa4\xa4\xe5\x5c", b"[LOGIN]\r\nID=abc\r\n[NATTERLY]\rPEERPORT=1\r"),
):
    put("ini", esc(value) + content + bytes([1, 2, 0, 0]))

# The peer receiver: steps chosen from the back, strings from the front.
def step_datagram(kind: int, peer: int) -> bytes:
    return bytes([kind, peer, 5])  # read backwards: step 5 (a datagram), peer, kind

front = esc(b"     12\xb3\x5c.txt") + esc(b"hello world!") + esc(b"a.txt")
back = (step_datagram(4, 0)[::-1] + bytes([3, 3, 0]) + step_datagram(2, 0)[::-1] +
        bytes([3, 3, 3]) + step_datagram(1, 0)[::-1])
put("peer_receiver", front + back[::-1])
put("peer_receiver", esc(b"bob") + bytes([0, 0, 1, 1, 6, 0, 0, 5, 0, 0, 1]))

# The signature parser: key text, signed file, then the signature text.
# A real key and signatures of the file below, made once with minisign (the default
# prehashed form, then the legacy one).
pub = (b"untrusted comment: minisign public key 54E5D2FAA14C8276\n"
       b"RWR2gkyh+tLlVAamNl8vJXBxlrbL9c/xtWo5/x57bxIZAeIes1CJ65nu\n")
sig = (b"untrusted comment: signature from minisign secret key\n"
       b"RUR2gkyh+tLlVAYsYgqtNavaK8WrAL0Pjjp/fuYvg+uMU3wS3dTS9zyhR5orocsrRNoOP+4MowMrW6uBEnsxNRbw3Up/hHCk2w4=\n"
       b"trusted comment: timestamp:1700000000\tfile:Natterly1_9.EXE\n"
       b"gpb9Ig2Z45PALNgoah9UiyKqa8V4wTUF+5qjKHVHjj2yEN18O6ZYwPwAoe6ETwfPPrzFbliNq+zOq0n0GJCwDg==\n")
legacy = b'untrusted comment: signature from minisign secret key\nRWR2gkyh+tLlVEyOXjIdgFnjrPYch9mIrGtfAhqFtmPY/pRgTWm/PtmIrpjwMEXOMyZtClbW3yBV4cswepK/V4KWjt5oXhrVEAw=\ntrusted comment: legacy\nGxyCa0AGy388a59Nn8wUtPkOXMMPAhX2FM0oZh1M4Fklk1B2p4SnxWQ7IovbaZ+fy6+P//pk4zJQdfXgpLFSAA==\n'
put("signature", esc(pub) + esc(b"MZ fake executable") + sig)
put("signature", esc(pub.splitlines()[1]) + esc(b"MZ fake executable") + legacy.replace(b"\n", b"\r\n"))

# The server's framing: reads from the front; the first message is built from its fields.
msgs = [rec(b"LI", b"alice", b"pw", b"1.8")[:-1], b"AL",
        FS.join([b"ME", b"a", b"1", b"0", b"3", b"one", b""]) + FS.join([b"ME", b"a", b"1", b"0", b"3", b"two", b""]),
        b"ROAL", FS.join([b"ER", b"7", b"bob", b"Room", b"202001010000", b"202001020000", b"pw"]) + FS.join([b"ER", b"7", b"bob", b""]),
        FS.join([b"CR", b"bob", b"Room", b"202001010000", b"202001020000"]), FS.join([b"RE", b"a"])]
put("server_framing", esc(b"alice") + esc(b"pw") + esc(b"1.8") + b"".join(esc(m) for m in msgs) + bytes([0, 0]))

# The web front: raw requests as a browser, a proxy or an attacker sends them.
H = b"Host: chat.example\r\n"
for req in (
    b"GET /signup.html HTTP/1.1\r\n" + H + b"Connection: keep-alive\r\n\r\n",
    b"POST /signup HTTP/1.1\r\n" + H + b"Content-Type: application/x-www-form-urlencoded\r\n"
    b"Cookie: a=b; natterly_csrf=00112233\r\nX-Forwarded-For: 10.0.0.1, 2001:db8::1\r\n"
    b"Content-Length: 66\r\n\r\ncsrf=1.00.ff&code=bob&name=%E6%96%B0+x&password=pw&password2=pw&x=1",
    b"GET /natterly/Natterly.EXE HTTP/1.1\r\n" + H + b"Range: bytes=0-99,-5,7-\r\n\r\n",
    b"POST /signup HTTP/1.1\r\n" + H + b"Transfer-Encoding: chunked\r\n\r\n4\r\ncode\r\n0\r\n\r\n",
    b"HEAD /natterly/x HTTP/1.0\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
):
    put("http_request", req)
