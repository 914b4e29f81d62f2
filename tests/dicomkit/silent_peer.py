#!/usr/bin/env python3
"""A DICOM peer that falls silent, for the association's time-out tests.

mode "mute": accepts the TCP connection, reads what comes and never answers anything.
mode "accept": answers the A-ASSOCIATE-RQ with an A-ASSOCIATE-AC accepting every proposed context in its first
transfer syntax, then reads what comes and never answers again.
Prints the listening port, then one line per event: "request" (association request read), "data" (a P-DATA PDU
read), "abort" (an A-ABORT read), "closed" (the connection closed by the other side).
"""
import socket
import struct
import sys


def say(text):
    print(text, flush=True)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_pdu(conn):
    head = read_exact(conn, 6)
    if head is None:
        return None, None
    kind, _, length = struct.unpack(">BBI", head)
    body = read_exact(conn, length)
    if body is None:
        return None, None
    return kind, body


def item(kind, payload):
    return struct.pack(">BBH", kind, 0, len(payload)) + payload


def accept_pdu(rq):
    called, calling = rq[4:20], rq[20:36]
    items = rq[68:]
    out = b""
    pos = 0
    while pos + 4 <= len(items):
        kind, _, length = struct.unpack(">BBH", items[pos:pos + 4])
        data = items[pos + 4:pos + 4 + length]
        pos += 4 + length
        if kind == 0x10:
            out += item(0x10, data)
        elif kind == 0x20:
            pcid = data[0]
            sub = 4
            syntax = None
            while sub + 4 <= len(data):
                skind, _, slen = struct.unpack(">BBH", data[sub:sub + 4])
                if skind == 0x40 and syntax is None:
                    syntax = data[sub + 4:sub + 4 + slen]
                sub += 4 + slen
            out += item(0x21, bytes([pcid, 0, 0, 0]) + item(0x40, syntax or b"1.2.840.10008.1.2"))
    user = item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.826.0.1.3680043.9.7777.99")
    out += item(0x50, user)
    body = struct.pack(">HH", 1, 0) + called + calling + bytes(32) + out
    return struct.pack(">BBI", 0x02, 0, len(body)) + body


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    say(server.getsockname()[1])
    # The client first makes a bare connection to see the port answers; only a connection that sent
    # something counts.
    while True:
        conn, _ = server.accept()
        spoke = False
        while True:
            kind, body = read_pdu(conn)
            if kind is None:
                break
            spoke = True
            if kind == 0x01:
                say("request")
                if mode == "accept":
                    conn.sendall(accept_pdu(body))
            elif kind == 0x04:
                say("data")
            elif kind == 0x07:
                say("abort")
        conn.close()
        if spoke:
            say("closed")
            break

if __name__ == "__main__":
    main()
