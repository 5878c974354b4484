#!/usr/bin/env python3
"""Writes the small seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are well-formed examples of each input, so the fuzzers start from
inputs that reach deep into the decoders. Run it again after a format change;
the files it writes are kept in the repository."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def utf16_field(text, units):
    raw = text.encode("utf-16-le")[: units * 2]
    return raw + b"\0" * (units * 2 - len(raw))


def client_record(name, code, param, text, mac="00-11-22-33-44-55", a="LTKA", b="LTKB"):
    rec = bytearray(611)
    rec[0:34] = utf16_field(name, 17)
    rec[34:36] = struct.pack("<H", code)
    rec[36:40] = struct.pack("<i", param)
    rec[40:496] = utf16_field(text, 228)
    rec[496:542] = utf16_field(mac, 23)
    rec[543:577] = utf16_field(a, 17)
    rec[577:611] = utf16_field(b, 17)
    return bytes(rec)


def clientlink():
    put("fuzz_clientlink", "hello", client_record("A-01", 16, 0, "a;b;2.1.0;2;Windows 10"))
    put("fuzz_clientlink", "login", client_record("A-01", 49, 0, "1001;abc;0;"))
    put("fuzz_clientlink", "hello-login-checkout",
        client_record("A-02", 16, 1, "a;b;2.1.0;1;Linux") + client_record("A-02", 49, 0, "1002;pw;1;")
        + client_record("A-02", 123, 0, ""))
    put("fuzz_clientlink", "password-change", client_record("A-03", 56, 0, "n;1001;old;newpass;"))
    put("fuzz_clientlink", "call-message", client_record("A-04", 71, 0, "请来一下"))
    put("fuzz_clientlink", "half-record", client_record("A-05", 16, 0, "x")[:300])


def grid_hex(lines):
    text = "".join(l + "\r\n" for l in lines)
    return zlib.compress(text.encode("utf-16-le")).hex().upper().encode("ascii")


def rategrid():
    put("fuzz_rategrid", "default", b"789C3366E065E062301E2547C9517204908648A4019804007F233168")
    week = [str(2 + (h % 24) // 8) for h in range(168)]
    put("fuzz_rategrid", "three-prices", grid_hex(week + ["1", "0.5", "3"]))
    put("fuzz_rategrid", "short", grid_hex(["3", "2.5", "x", "1"]))
    put("fuzz_rategrid", "raw-zlib", zlib.compress("4\r\n4\r\n1\r\n1\r\n0\r\n".encode("utf-16-le")))


def short_string(text, capacity):
    raw = text.encode("gbk")[:capacity]
    return bytes([len(raw)]) + raw + b"\0" * (capacity - len(raw))


def card_line(caho, mima, rufei, catype=0, cajitype=0, dday=0, yesyaofei=0, yaofei=0.0,
              wan=7, dentime="0", bazu="", header_count=None, prindate=46000.5):
    b = bytearray(214)
    b[0:31] = short_string(caho, 30)
    b[31:62] = short_string(mima, 30)
    b[62:70] = struct.pack("<d", prindate)
    b[70:78] = struct.pack("<d", rufei)
    b[78] = catype
    b[79] = cajitype
    if header_count is None:
        b[80:82] = struct.pack("<H", dday)
        b[83] = yesyaofei
    else:
        b[80:84] = struct.pack("<I", header_count)
    b[84:92] = struct.pack("<d", yaofei)
    b[96:100] = struct.pack("<i", wan)
    b[100:181] = short_string(dentime, 80)
    b[181:214] = short_string(bazu, 32)
    return bytes(b)


def cardfile():
    header = card_line("8001", "8003", 30.0, header_count=3, yaofei=10.0, dentime="222:3", bazu="批次")
    cards = b"".join(card_line("800%d" % i, "12%d4" % i, 10.0, dday=i, yesyaofei=i % 2, yaofei=1.5,
                               dentime="1" if i == 2 else "0") for i in (1, 2, 3))
    put("fuzz_cardfile", "batch", header + cards)
    put("fuzz_cardfile", "one-card", card_line("卡9", "密", 5.0, catype=1))
    put("fuzz_cardfile", "duplicate", card_line("7001", "1", 3.0) * 2 + b"\x01" * 100)


def inifile():
    text = "[netse]\r\nNetbarName=星光网吧\r\nYesrezo=1\r\n\r\n[tcpcom]\r\ntcpcom=3377\r\n;comment\r\n[feiset]\r\njifen=1.5\r\n"
    put("fuzz_inifile", "utf16le-bom", b"\xff\xfe" + text.encode("utf-16-le"))
    put("fuzz_inifile", "utf8", ("top=1\n" + text.replace("\r\n", "\n")).encode("utf-8"))
    put("fuzz_inifile", "utf16be-bom", b"\xfe\xff" + text.encode("utf-16-be"))
    put("fuzz_inifile", "gbk", text.encode("gbk"))


def screen():
    def cap(cmd, size=0, w=0, h=0):
        return struct.pack("<BiHH", cmd, size, w, h)

    def bmp(width, height, bits):
        row = ((width * bits + 31) // 32) * 4
        head = b"BM" + struct.pack("<IHHI", 54 + row * height, 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, row * height, 0, 0, 0, 0)
        return head + info + bytes((x * 7 + y) % 256 for y in range(height) for x in range(row))

    tiles = b""
    for left, top, bits in ((0, 0, 24), (8, 4, 16), (16, 8, 32)):
        tiles += struct.pack("<iiii", left, top, left + 8, top + 4) + bmp(8, 4, bits)
    frame = zlib.compress(tiles)
    put("fuzz_screen", "size-and-frame", cap(1, 0, 64, 32) + cap(2, len(frame)) + frame)
    put("fuzz_screen", "empty-frame", cap(1, 0, 16, 16) + cap(2, 0))


def proclist():
    def lines(*ls):
        return "".join(l + "\r\n" for l in ls).encode("utf-16-le")

    put("fuzz_proclist", "two-processes",
        lines("SENDNOPRESS:2", "1234,C:\\Windows\\explorer.exe", "88,C:\\game\\game.exe"))
    put("fuzz_proclist", "forwarded", lines("SENDNOPRESS:1", "A-01;77,C:\\x.exe"))


for make in (clientlink, rategrid, cardfile, inifile, screen, proclist):
    make()
