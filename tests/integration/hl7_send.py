#!/usr/bin/python3
"""An HL7 sender for the listener's tests: sends messages to 127.0.0.1:PORT (or HOST:PORT) in one of several ways and
prints the replies as JSON, each parsed by python3-hl7.

usage: hl7_send.py HOST PORT MODE MESSAGE...
  MESSAGE: segments separated by newlines (sent with CR between them)
  MODE: client    python3-hl7's MLLP client, one message after the other on one connection
        framed    raw socket, each message framed, sent and answered in turn
        two       raw socket, every message framed, all sent in one write
        pieces    raw socket, each framed message sent in 5-byte pieces with pauses
        unframed  raw socket, the message unframed, then the sending side shut
        unframed-wait  raw socket, the message unframed, the connection left open
        partial   raw socket, a start block and the message without its end, then closed
"""
import json
import socket
import sys
import time

import hl7
import hl7.client

SB, EB, CR = b"\x0b", b"\x1c", b"\x0d"


def parse(reply):
    if reply is None:
        return {"closed": True}
    text = reply.decode("utf-8", "replace")
    if text.startswith("\x0b"):
        text = text[1:]
    text = text.rstrip("\x1c\r")
    out = {"raw": text}
    try:
        m = hl7.parse(text)
        msh, msa = m.segment("MSH"), m.segment("MSA")
        out.update({"msh3": str(msh[3]), "msh4": str(msh[4]), "msh9": str(msh[9]), "msh10": str(msh[10]),
                    "msh12": str(msh[12]), "msa1": str(msa[1]), "msa2": str(msa[2]),
                    "msa3": str(msa[3]) if len(msa) > 3 else ""})
    except Exception as e:  # the reply is no HL7 at all
        out["error"] = str(e)
    return out


_LEFT = {}


def read_frame(sock, timeout=20):
    """One answer frame. Answers that came in one read are split: the bytes after the first frame's end wait for
    the next call."""
    sock.settimeout(timeout)
    data = _LEFT.pop(sock.fileno(), b"")
    while EB + CR not in data:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return None
        except ConnectionError:
            return None
        if not chunk:
            return data or None
        data += chunk
    end = data.index(EB + CR) + 2
    if data[end:]:
        _LEFT[sock.fileno()] = data[end:]
    return data[:end]


def wire(message):
    return message.replace("\n", "\r").encode("utf-8")


def main():
    host, port, mode, messages = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    replies = []
    if mode == "client":
        with hl7.client.MLLPClient(host, port) as client:
            for m in messages:
                replies.append(parse(client.send_message(m.replace("\n", "\r"))))
    else:
        sock = socket.create_connection((host, port), timeout=20)
        if mode == "framed":
            for m in messages:
                sock.sendall(SB + wire(m) + EB + CR)
                replies.append(parse(read_frame(sock)))
        elif mode == "two":
            sock.sendall(b"".join(SB + wire(m) + EB + CR for m in messages))
            for _ in messages:
                replies.append(parse(read_frame(sock)))
        elif mode == "pieces":
            for m in messages:
                frame = SB + wire(m) + EB + CR
                for i in range(0, len(frame), 5):
                    sock.sendall(frame[i:i + 5])
                    time.sleep(0.01)
                replies.append(parse(read_frame(sock)))
        elif mode == "unframed":
            sock.sendall(wire(messages[0]))
            sock.shutdown(socket.SHUT_WR)
            replies.append(parse(read_frame(sock)))
        elif mode == "unframed-wait":
            sock.sendall(wire(messages[0]))
            replies.append(parse(read_frame(sock)))
        elif mode == "partial":
            sock.sendall(SB + wire(messages[0]))
            sock.shutdown(socket.SHUT_WR)
            replies.append(parse(read_frame(sock)))
        sock.close()
    print(json.dumps(replies))


if __name__ == "__main__":
    main()
