#!/usr/bin/env python3
"""A DKTX peer written with Python's standard library alone.

It connects to the server's DKTX port, registers the application "hello"
for every host, and answers each request with a page that lists the
request's variables and its posted data.

    python3 sample/dktx/hello.py 8081        # beside `make run`

then open http://127.0.0.1:8080/hello/x?name=value
"""
import html
import socket
import sys

SEP = b"\xff"


def read_exactly(sock, size):
    """size bytes, or None when the server closes first."""
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_field(sock):
    """A 9-digit length and that many bytes, or None at the end."""
    digits = read_exactly(sock, 9)
    if digits is None:
        return None
    return read_exactly(sock, int(digits))


def page(environment, posted):
    rows = "".join(
        "<tr><td>%s</td><td>%s</td></tr>\n" % (html.escape(name), html.escape(value))
        for name, _, value in (text.decode("latin-1").partition("=")
                               for text in environment.split(b"\0") if text))
    body = ("<!DOCTYPE html>\n<html><head><title>Hello from DKTX</title></head><body>\n"
            "<h1>Hello from a DKTX peer</h1>\n<table>\n%s</table>\n"
            "<h2>Posted data (%d bytes)</h2>\n<pre>%s</pre>\n</body></html>\n"
            % (rows, len(posted), html.escape(posted.decode("latin-1"))))
    return b"Content-type: text/html\r\n\r\n" + body.encode("latin-1")


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8081
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    with socket.create_connection((host, port)) as sock:
        sock.sendall(b"hello" + SEP + SEP)
        answer = sock.recv(64)
        if answer != b"OK":
            sys.exit("hello: not registered: %r" % answer)
        # The HTTP port is one below the DKTX port under the same port base.
        print("hello: registered; try http://127.0.0.1:%d/hello/x" % (port - 1))
        while True:
            environment = read_field(sock)
            posted = read_field(sock) if environment is not None else None
            if posted is None:
                print("hello: the server closed the connection")
                return
            reply = page(environment, posted)
            sock.sendall(b"%09d" % len(reply) + reply)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
