#!/usr/bin/python3
"""A loopback SMTP server (aiosmtpd) for the transport tests.

Usage: smtp_server.py --dir FOLDER [--cert CHAIN --key KEY] [--require-starttls]
                      [--user USER --password PASSWORD] [--reject-rcpt ADDRESS ...]
                      [--reject-data] [--stall VERB:N ...]

Writes FOLDER/port once it listens. Every event goes as one JSON line to FOLDER/events.jsonl:
connections, EHLO, STARTTLS, AUTH attempts (mechanism, login, whether TLS was on, outcome),
MAIL, RCPT and stored messages. Each accepted message is stored as FOLDER/message-N.eml (the
DATA bytes exactly as received, dot-stuffing undone) with FOLDER/message-N.json (envelope).

With --cert/--key the server offers STARTTLS; without them it offers none. With --user, AUTH PLAIN
and LOGIN are offered and required; AUTH is accepted in clear only when no certificate is given
(so a client that insists on TLS must refuse such a server on its own).
--exclude-mechanism NAME leaves an AUTH mechanism out of the offer (to force PLAIN or LOGIN).
Scripted failures: --reject-rcpt answers 550 for that address, --reject-data answers 554 to DATA.
--stall VERB:N (AUTH or MAIL) never answers the N-th command of that verb the server gets (counted
over all connections; "stall" event), as a server that hangs: AUTH:1 stalls the first login,
MAIL:2 the second mail, which a client that keeps its connection sends on the same one.
"""
import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_common import EventLog, exit_with_parent, write_port_file  # noqa: E402


class Handler:
    def __init__(self, folder, events, reject_rcpt, reject_data, stalls=()):
        self.stalls = set(stalls)
        self.seen = {}
        self.folder = folder
        self.events = events
        self.reject_rcpt = set(reject_rcpt)
        self.reject_data = reject_data
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.events.add(event="ehlo", tls=session.ssl is not None)
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.events.add(event="mail", address=address, tls=session.ssl is not None)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.events.add(event="rcpt", address=address)
        if address in self.reject_rcpt:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.reject_data:
            self.events.add(event="data-rejected")
            return "554 5.6.0 Message rejected by test script"
        self.count += 1
        base = os.path.join(self.folder, "message-%d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json.tmp", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "tls": session.ssl is not None,
                       "authenticated": bool(session.authenticated)}, f)
        os.replace(base + ".eml.tmp", base + ".eml")
        os.replace(base + ".json.tmp", base + ".json")
        self.events.add(event="stored", index=self.count, size=len(envelope.original_content))
        return "250 Message accepted for delivery"


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        # Called again after STARTTLS with the TLS transport; count real connections only.
        if self.transport is None:
            self.event_handler.events.add(event="connect")
        super().connection_made(transport)

    async def smtp_STARTTLS(self, arg):
        self.event_handler.events.add(event="starttls")
        return await super().smtp_STARTTLS(arg)

    async def stall_if_scripted(self, verb):
        handler = self.event_handler
        handler.seen[verb] = handler.seen.get(verb, 0) + 1
        if (verb, handler.seen[verb]) in handler.stalls:
            handler.events.add(event="stall", verb=verb)
            await asyncio.sleep(3600)

    async def smtp_AUTH(self, arg):
        await self.stall_if_scripted("AUTH")
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        await self.stall_if_scripted("MAIL")
        return await super().smtp_MAIL(arg)

    async def smtp_QUIT(self, arg):
        self.event_handler.events.add(event="quit")
        return await super().smtp_QUIT(arg)


def make_authenticator(events, user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        login = auth_data.login.decode("utf-8", "replace") if isinstance(
            auth_data, LoginPassword) else None
        events.add(event="auth", mechanism=mechanism, login=login, tls=session.ssl is not None,
                   success=ok)
        return AuthResult(success=ok, handled=False)
    return authenticate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--require-starttls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--reject-rcpt", action="append", default=[])
    parser.add_argument("--reject-data", action="store_true")
    parser.add_argument("--exclude-mechanism", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    args = parser.parse_args()
    stalls = [(verb.upper(), int(n)) for verb, n in (s.split(":") for s in args.stall)]
    exit_with_parent()

    tls_context = None
    if args.cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.cert, args.key)
    events = EventLog(os.path.join(args.dir, "events.jsonl"))
    handler = Handler(args.dir, events, args.reject_rcpt, args.reject_data, stalls)
    auth_kwargs = {}
    if args.user is not None:
        auth_kwargs = dict(authenticator=make_authenticator(events, args.user, args.password),
                           auth_required=True, auth_require_tls=tls_context is not None,
                           auth_exclude_mechanism=args.exclude_mechanism)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return RecordingSMTP(handler, hostname="kvtest.local", tls_context=tls_context,
                             require_starttls=args.require_starttls, data_size_limit=None,
                             loop=loop, **auth_kwargs)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    write_port_file(args.dir, server.sockets[0].getsockname()[1])
    loop.run_forever()


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")
    main()
