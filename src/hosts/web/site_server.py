#!/usr/bin/python3
"""The page's site served over HTTP, as scripts/web serves it and its tests and benchmarks do.

    site_server.py DIR [PORT]

Files named by a hash of their content are sent to be kept for a year without asking again;
the others (the page, its worker, the manifest) to be asked about again at each use, so that
a new version is seen at the next load.
"""
import functools
import http.server
import re
import sys
import threading

HASHED = re.compile(r"\.[0-9a-f]{12}\.[a-z]+$")


class Site(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".mjs": "text/javascript",
    }
    # as web servers send (TCP_NODELAY): a response's last small segment is not held back
    # waiting for the browser's delayed acknowledgement
    disable_nagle_algorithm = True

    def end_headers(self):
        path = self.path.split("?", 1)[0]
        if HASHED.search(path):
            self.send_header("Cache-Control", "public, max-age=31536000, immutable")
        else:
            self.send_header("Cache-Control", "no-cache")
        super().end_headers()


class QuietSite(Site):
    def log_message(self, *args):
        pass


class Served:
    """The folder served on 127.0.0.1 at a free port (or the one given) until stop()."""

    def __init__(self, folder, port=0, handler=QuietSite):
        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", port), functools.partial(handler, directory=folder)
        )
        self.port = self.server.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: site_server.py DIR [PORT]")
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8098
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(Site, directory=sys.argv[1])
    )
    print(f"noknok: playing at http://127.0.0.1:{port}/ (Ctrl+C stops the server)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
