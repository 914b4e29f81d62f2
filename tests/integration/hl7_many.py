#!/usr/bin/python3
"""Many HL7 senders at once against the listener, for its tests; prints what happened as JSON.

usage: hl7_many.py parallel PORT SENDERS COUNT
         SENDERS threads, each on a connection of its own sending COUNT framed ADT^A04 messages one after the other
         (control ID and PID-3 "S<sender>-<n>"), each answer awaited before the next message; the second message
         goes only once every sender has had its first answer (waited for at most 30 s). Prints [{"sender": i, "acks": [[MSA-1, MSA-2], ...], "error": text}, ...].
       hl7_many.py crowd PORT IDLE
         One connection sends half a frame and falls silent, IDLE more connect and send nothing; then a sender
         connects and sends one message, then stays silent. Prints {"idle": opened, "seconds": time from its
         connect to its answer, "ack": [MSA-1, MSA-2], "closed": the listener closed it within 30 s after}
         ("seconds" null and "error" when no answer came within 30 s).
       hl7_many.py each PORT MESSAGE...
         The messages framed on one connection, each answer awaited. Prints [{"ack": [..], "seconds": s}, ...].
"""
import json
import socket
import sys
import threading
import time

import hl7

SB, EB, CR = b"\x0b", b"\x1c", b"\x0d"
HOST = "127.0.0.1"
ANSWER_WAIT = 30


def adt(control, pid_id):
    return ("MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|%s|P|2.5.1\r"
            "EVN|A04|20240615093000\rPID|1||%s^^^HOSP||DOE^JOHN||19800101|M\rPV1|1|O\r" % (control, pid_id))


def frame(text):
    return SB + text.encode("utf-8") + EB + CR


def read_frame(sock):
    sock.settimeout(ANSWER_WAIT)
    data = b""
    while not data.endswith(EB + CR):
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed after %r" % data[:80])
        data += chunk
    return data


def ack_of(reply):
    text = reply.decode("utf-8", "replace").lstrip("\x0b").rstrip("\x1c\r")
    msa = hl7.parse(text).segment("MSA")
    return [str(msa[1]), str(msa[2])]


def parallel(port, senders, count):
    results = [None] * senders
    start = threading.Barrier(senders)
    first_answered = threading.Barrier(senders, timeout=ANSWER_WAIT)

    def run(i):
        out = {"sender": i, "acks": [], "error": ""}
        try:
            sock = socket.create_connection((HOST, port), timeout=ANSWER_WAIT)
            start.wait()
            for n in range(count):
                control = "S%d-%d" % (i, n)
                sock.sendall(frame(adt(control, control)))
                out["acks"].append(ack_of(read_frame(sock)))
                if n == 0:
                    first_answered.wait()
            sock.close()
        except Exception as e:
            out["error"] = repr(e)
            start.abort()
            first_answered.abort()
        results[i] = out

    threads = [threading.Thread(target=run, args=(i,)) for i in range(senders)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def crowd(port, idle):
    held = []
    half = socket.create_connection((HOST, port), timeout=ANSWER_WAIT)
    half.sendall(SB + b"MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|HALF")
    held.append(half)
    opened = 0
    for _ in range(idle):
        try:
            held.append(socket.create_connection((HOST, port), timeout=5))
            opened += 1
        except OSError:
            break
    out = {"idle": opened, "seconds": None}
    began = time.monotonic()
    try:
        sock = socket.create_connection((HOST, port), timeout=ANSWER_WAIT)
        sock.sendall(frame(adt("LATE1", "LATE1")))
        out["ack"] = ack_of(read_frame(sock))
        out["seconds"] = time.monotonic() - began
        sock.settimeout(ANSWER_WAIT)
        try:
            out["closed"] = sock.recv(1) == b""
        except socket.timeout:
            out["closed"] = False
        sock.close()
    except Exception as e:
        out["error"] = repr(e)
    for s in held:
        s.close()
    return out


def each(port, messages):
    out = []
    sock = socket.create_connection((HOST, port), timeout=ANSWER_WAIT)
    for m in messages:
        began = time.monotonic()
        try:
            sock.sendall(frame(m.replace("\n", "\r")))
            out.append({"ack": ack_of(read_frame(sock)), "seconds": time.monotonic() - began})
        except Exception as e:
            out.append({"error": repr(e), "seconds": None})
            break
    sock.close()
    return out


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "parallel":
        result = parallel(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "crowd":
        result = crowd(port, int(sys.argv[3]))
    else:
        result = each(port, sys.argv[3:])
    print(json.dumps(result))


if __name__ == "__main__":
    main()
