"""A DKTX peer for the end-to-end tests: it connects to the server's DKTX port,
registers in version 1 or 2, answers a challenge, reads requests and sends
replies, each in the pieces the test chooses. Every read is bounded.

The byte 0xFF separates fields; lengths are 9 ASCII digits.
"""
import select
import socket
import time

SEP = b"\xff"
READ_SECONDS = 10
CHALLENGE_SIZE = 32


def registration(name, host=b"", version=1, third=b"", header=False):
    """The bytes of a registration: version 1 bare unless header is asked for,
    version 2 always with its header."""
    name, host = _bytes(name), _bytes(host)
    head = SEP + b"%d.0" % version + SEP if header or version != 1 else b""
    fields = name + SEP + host + SEP
    return head + fields + (_bytes(third) if version == 1 else b"")


def answer(challenge, password):
    """The answer's 32 bytes: each challenge byte exclusive-or'ed with the
    password's bytes, repeated from the first."""
    password = _bytes(password)
    return bytes(c ^ password[i % len(password)] for i, c in enumerate(challenge))


def _bytes(text):
    return text.encode("latin-1") if isinstance(text, str) else text


class Peer:
    """One connection to the DKTX port."""

    def __init__(self, port, timeout=READ_SECONDS, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))

    def send(self, data, cuts=(), pause=0.1):
        """Sends the bytes, cut at the offsets given, with a pause between pieces."""
        data = _bytes(data)
        start = 0
        for cut in list(cuts) + [len(data)]:
            if start:
                time.sleep(pause)
            self.sock.sendall(data[start:cut])
            start = cut
        return self

    def register(self, name, host=b"", version=1, cuts=()):
        return self.send(registration(name, host, version), cuts)

    def read(self, size):
        """Exactly size bytes, or fewer when the server closes first."""
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def read_all(self):
        """Everything up to the server's close."""
        data = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return data
            if not chunk:
                return data
            data += chunk

    def nothing_within(self, seconds):
        """True when the server sends nothing and keeps the connection for that long."""
        self.sock.settimeout(seconds)
        try:
            return False if self.sock.recv(1) is not None else True
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(READ_SECONDS)

    def waiting(self, seconds):
        """True when the server has sent something the peer has not read yet,
        within that many seconds; reads nothing."""
        return bool(select.select([self.sock], [], [], seconds)[0])

    def closed(self):
        """True when the server has closed the connection (reads end of file)."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def challenge(self):
        """Reads a challenge: its 19-byte head and its 32 bytes."""
        head = self.read(19)
        assert head == b"CHALLENGE" + SEP + b"000000032", head
        return self.read(CHALLENGE_SIZE)

    def answer(self, challenge, password, length=b"000000032", cuts=()):
        return self.send(length + answer(challenge, password), cuts)

    def read_request(self):
        """A request: (environment block, posted data)."""
        size = int(self.read(9))
        environment = self.read(size)
        posted = self.read(int(self.read(9)))
        return environment, posted

    def serve(self, reply=b"Content-type: text/plain\r\n\r\nhi", cuts=()):
        """Reads one request and answers it; the request."""
        request = self.read_request()
        self.reply(reply, cuts)
        return request

    def reply(self, data, cuts=()):
        data = _bytes(data)
        return self.send(b"%09d" % len(data) + data, cuts)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
