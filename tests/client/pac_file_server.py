#!/usr/bin/python3
"""A loopback HTTPS server that serves the files of FOLDER/files for the PAC tests.

Usage: pac_file_server.py --dir FOLDER --cert CHAIN --key KEY
Writes FOLDER/port once it listens. GET /NAME answers the file FOLDER/files/NAME (404 otherwise).
"""
import argparse
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
from server_common import exit_with_parent, write_port_file  # noqa: E402


def make_handler(folder):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            name = os.path.basename(self.path.split("?")[0])
            path = os.path.join(folder, "files", name)
            if not name or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.dir))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    exit_with_parent()
    write_port_file(args.dir, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
