#!/usr/bin/env python3
"""A loopback HTTPS server for the updater tests.

Serves the files of a folder, and three kinds of faulty answer for any of them:
  /cut/<name>   declares the whole length but sends half of the bytes, then closes
  /more/<name>  sends the file and 100 more bytes, with no declared length
  /to/<url>     redirects (302) to the rest of the path
Prints the port it listens on (on 127.0.0.1, picked by the kernel) as its first line.
"""
import http.server
import os
import ssl
import sys
import urllib.parse


def make_handler(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def read(self, name):
            path = os.path.join(root, os.path.basename(name))
            with open(path, "rb") as f:
                return f.read()

        def do_GET(self):
            path = urllib.parse.unquote(self.path)
            try:
                if path.startswith("/to/"):
                    self.send_response(302)
                    self.send_header("Location", path[len("/to/"):])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if path.startswith("/cut/"):
                    body = self.read(path[len("/cut/"):])
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body[: len(body) // 2])
                    return
                if path.startswith("/more/"):
                    body = self.read(path[len("/more/"):])
                    self.send_response(200)
                    self.end_headers()
                    self.wfile.write(body + b"x" * 100)
                    return
                body = self.read(path)
            except OSError:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate end their handshakes on purpose


def main():
    root, cert, key = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), make_handler(root))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
