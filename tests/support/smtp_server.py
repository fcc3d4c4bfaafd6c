#!/usr/bin/python3
"""A real SMTP server on 127.0.0.1 for the tests of the mail alerts (tests/support/mail_server.h
starts it).

Run with Debian's /usr/bin/python3: python3-aiosmtpd (1.4.3 in Debian 12) is installed for it
alone. Listens on a free port, prints "PORT <n>" once it accepts connections, and runs until
its standard input closes (the test process went away, however it ended) or SIGTERM.

Each message taken is written to --out as NNNN.json (the envelope: mail_from, rcpt_tos,
auth_user) and NNNN.eml (the DATA bytes as received, dot-unstuffed, CRLF line ends). Both are
renamed into place, the .eml last: a reader that sees an .eml sees the whole message and its
envelope.
"""

import argparse
import json
import logging
import os
import signal
import socket
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def text(value):
    """A str safe for JSON: SMTPUTF8 arguments arrive with surrogate escapes for bad bytes."""
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def write_into_place(path, data):
    hidden = os.path.join(os.path.dirname(path), "." + os.path.basename(path) + ".part")
    with open(hidden, "wb") as f:
        f.write(data)
    os.replace(hidden, path)


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0

    # Called on the server's one event-loop thread: the count needs no lock.
    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.out, "%04d" % self.count)
        auth_user = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            auth_user = text(session.auth_data.login)
        envelope_json = {
            "mail_from": text(envelope.mail_from),
            "rcpt_tos": [text(r) for r in envelope.rcpt_tos],
            "auth_user": auth_user,
        }
        write_into_place(base + ".json", json.dumps(envelope_json, ensure_ascii=False).encode())
        write_into_place(base + ".eml", envelope.original_content)
        return "250 2.0.0 OK: queued as %04d" % self.count


class PreboundController(Controller):
    """Serves on a socket bound beforehand. aiosmtpd 1.4.3 cannot be given port 0: after
    binding it connects to the port it was given to start its protocol object, so a free port
    is taken here and the socket handed over, with no window for another process to take it."""

    def __init__(self, handler, sock, **kwargs):
        self.sock = sock
        super().__init__(handler, hostname="127.0.0.1", port=sock.getsockname()[1], **kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock,
                                       ssl=self.ssl_context)


def tls_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="folder the messages are written to")
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"),
                        help="offer STARTTLS with this certificate")
    parser.add_argument("--implicit-tls", nargs=2, metavar=("CERT", "KEY"),
                        help="TLS from the first byte, as on port 465")
    parser.add_argument("--auth", metavar="USER:PASSWORD",
                        help="require AUTH PLAIN or LOGIN with this pair, over TLS only")
    parser.add_argument("--require-starttls", action="store_true",
                        help="refuse MAIL before STARTTLS")
    args = parser.parse_args()
    if args.starttls and args.implicit_tls:
        parser.error("--starttls and --implicit-tls exclude each other")
    if args.require_starttls and not args.starttls:
        parser.error("--require-starttls needs --starttls")

    # aiosmtpd logs every connection and warns of each use of its deprecated login_data at
    # WARNING level; the tests read only what a client is told.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    warnings.simplefilter("ignore", DeprecationWarning)
    warnings.simplefilter("ignore", UserWarning)

    smtp = {
        "server_hostname": "talmira-test-smtp",  # else socket.getfqdn(): a DNS lookup
        "auth_require_tls": True,                # a password is never taken in the clear
    }
    controller_tls = None
    if args.starttls:
        smtp["tls_context"] = tls_context(*args.starttls)
        smtp["require_starttls"] = args.require_starttls
    if args.implicit_tls:
        controller_tls = tls_context(*args.implicit_tls)
        # aiosmtpd 1.4.3 counts only STARTTLS as TLS: with auth_require_tls it would neither
        # offer nor take AUTH on a connection that is TLS from its first byte. Every byte of
        # such a connection is encrypted, so nothing is taken in the clear without the check.
        smtp["auth_require_tls"] = False
    if args.auth is not None:
        user, sep, password = args.auth.partition(":")
        if not sep:
            parser.error("--auth takes USER:PASSWORD")
        pair = (user.encode(), password.encode())

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (mechanism in ("PLAIN", "LOGIN") and isinstance(auth_data, LoginPassword)
                  and (auth_data.login, auth_data.password) == pair)
            # handled=False: aiosmtpd answers a refusal with "535 5.7.8".
            return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

        smtp["authenticator"] = authenticator
        # A client that has the password but skips AUTH (libcurl does when none is offered)
        # is refused at MAIL with 530, never let through.
        smtp["auth_required"] = True

    os.makedirs(args.out, exist_ok=True)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    controller = PreboundController(Recorder(args.out), sock, ssl_context=controller_tls,
                                    ready_timeout=30, **smtp)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    controller.start()
    try:
        print("PORT %d" % controller.port, flush=True)
        # Blocks until the test process closes its end of the pipe or is gone.
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
