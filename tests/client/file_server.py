#!/usr/bin/python3
"""A loopback HTTP server for the client tests: serves the files of FOLDER/files, appends each
request's path to FOLDER/requests.txt and writes its port to FOLDER/port once it listens. A path
under /stall/ sends its headers and 1000 bytes and then stalls for a minute. It stops when its
parent process ends.

Usage: file_server.py FOLDER
"""
import http.server
import os
import sys
import threading
import time


def main():
    folder = sys.argv[1]
    files = os.path.join(folder, "files")
    parent = os.getppid()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=files, **kwargs)

        def do_GET(self):
            with open(os.path.join(folder, "requests.txt"), "a", encoding="utf-8") as log:
                log.write(self.path + "\n")
            if self.path.startswith("/stall/"):
                # Headers and a first piece, then nothing for a long time.
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                time.sleep(60)
                return
            super().do_GET()

        def log_message(self, fmt, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port_file = os.path.join(folder, "port")
    with open(port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.2)
        server.shutdown()

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
