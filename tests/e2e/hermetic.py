"""A private world for desktop tests of programs that load https pages: network, mount and pid
namespaces, a hosts file and a CA bundle bind-mounted over the system's, an HTTPS server on
127.0.0.1:443 serving the test web application, a private X server and session bus, and a
private home with a Documents fixture.

Shared by the end-to-end tests and the shell benchmark. Runs with Debian's python3 (it needs
python3-gi and python3-xlib)."""

import http.server
import json
import os
import select
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SKIP_CODE = 77
APP_HOST = "app.quarvel.example"
RELEASE_HOST = "releases.quarvel.example"
FOREIGN_HOST = "foreign.test"
HOSTS = (APP_HOST, RELEASE_HOST, FOREIGN_HOST)
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
WEBAPP_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webapp")


class Failure(AssertionError):
    pass


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def skip(reason):
    print("SKIP: " + reason, flush=True)
    sys.exit(SKIP_CODE)


def enter_namespaces():
    """Re-runs this script as pid 1 of fresh network, mount and pid namespaces, once."""
    if os.environ.get("E2E_IN_NAMESPACES") == "1":
        return
    if os.geteuid() != 0:
        skip("private network and mount namespaces need root (unshare); not root here")
    probe = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        skip("unshare --net --mount --pid is not permitted here: " + probe.stderr.strip())
    env = dict(os.environ, E2E_IN_NAMESPACES="1")
    # --kill-child: should the test runner kill unshare, everything inside ends with it.
    cmd = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child",
           "--propagation", "private", sys.executable, *sys.argv]
    os.execvpe(cmd[0], cmd, env)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def wait_until(what, predicate, timeout=30.0, interval=0.05):
    """Polls predicate until it gives a true value; a liveness deadline, not a speed check."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Network, names and trust


def setup_network():
    run(["ip", "link", "set", "lo", "up"])
    # WebKit resolves with AI_ADDRCONFIG, which finds nothing while only loopback has an
    # address; a veth pair with a documentation-range address gives it one. Traffic still goes
    # to 127.0.0.1 only.
    run(["ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"])
    run(["ip", "addr", "add", "192.0.2.1/30", "dev", "v0"])
    run(["ip", "link", "set", "v0", "up"])
    run(["ip", "link", "set", "v1", "up"])


def bind_over(source, target):
    run(["mount", "--bind", source, target])


def make_certificates(folder):
    """A CA of this run and a server certificate for every test host; returns paths."""
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2", "-subj",
         "/CN=End-to-end test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=" + APP_HOST])
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\n"
                "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
         "-CAcreateserial", "-days", "2", "-out", crt, "-extfile", ext])
    return ca_crt, crt, key


def trust_and_resolve(folder):
    ca_crt, crt, key = make_certificates(folder)
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
        for h in HOSTS:
            f.write("127.0.0.1 %s\n" % h)
    bind_over(hosts, "/etc/hosts")
    bundle = os.path.join(folder, "ca-certificates.crt")
    shutil.copyfile(CA_BUNDLE, bundle)
    with open(bundle, "a") as out, open(ca_crt) as ca:
        out.write("\n" + ca.read())
    bind_over(bundle, CA_BUNDLE)
    return crt, key


# ---------------------------------------------------------------------------------------------
# The HTTPS server and the test web application's channel


class Job:
    def __init__(self, number, action, args):
        self.number, self.action, self.args = number, action, args
        self.done = threading.Event()
        self.result = None


class ServerState:
    """What the server saw, and the jobs waiting for each page (its "client" name)."""

    def __init__(self, index):
        self.index = index
        self.lock = threading.Condition()
        self.requests = []  # dicts: method, host, path, query, headers
        self.hellos = {}  # client -> list of hello payloads, latest last
        self.reports = []  # (client, kind, payload) the page posted on its own
        self.uploads = []
        self.beacons = []  # (monotonic time, payload)
        self.queues = {}  # client -> list of Job
        self.polling = {}  # client -> long polls waiting for a job
        self.jobs = {}
        self.next_job = 0
        self.gates = {}  # name -> threading.Event; a held page waits on it
        self.cookie = "e2e_session=" + os.urandom(8).hex()
        self.login_cookie = "session=" + os.urandom(8).hex()  # what POST /login sets, for a day
        self.config = {}  # what GET /config gives the page

    # Requests -----------------------------------------------------------------------------
    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            self.lock.notify_all()

    def requests_where(self, predicate):
        with self.lock:
            return [r for r in self.requests if predicate(r)]

    # Jobs ---------------------------------------------------------------------------------
    def submit(self, client, action, args):
        with self.lock:
            self.next_job += 1
            job = Job(self.next_job, action, args)
            self.jobs[job.number] = job
            self.queues.setdefault(client, []).append(job)
            self.lock.notify_all()
            return job

    def take(self, client, timeout, gone=lambda: False):
        """The next job of client; none after timeout, or once gone() says the page that
        asked has hung up (its web process ended), so the job waits for the next page."""
        deadline = time.monotonic() + timeout
        with self.lock:
            self.polling[client] = self.polling.get(client, 0) + 1
            try:
                while True:
                    queue = self.queues.get(client)
                    if queue:
                        return queue.pop(0)
                    left = deadline - time.monotonic()
                    if left <= 0 or gone():
                        return None
                    self.lock.wait(min(left, 0.2))
            finally:
                self.polling[client] -= 1
                self.lock.notify_all()

    def wait_polls_over(self, client, timeout=30):
        """Waits until no long poll of client is open: a page that went away leaves its last
        one open, and a job handed to it would be lost."""
        with self.lock:
            if not self.lock.wait_for(lambda: not self.polling.get(client), timeout):
                raise Failure("a long poll of %s stays open" % client)

    def finish(self, number, result):
        with self.lock:
            job = self.jobs.get(number)
        if job is not None:
            job.result = result
            job.done.set()

    def add_hello(self, client, payload):
        with self.lock:
            self.hellos.setdefault(client, []).append(payload)
            self.lock.notify_all()

    def gate(self, name):
        with self.lock:
            return self.gates.setdefault(name, threading.Event())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "e2e"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def _entry(self):
        parsed = urllib.parse.urlsplit(self.path)
        return {
            "time": time.monotonic(),
            "method": self.command,
            "host": (self.headers.get("Host") or "").split(":")[0],
            "path": parsed.path,
            "query": dict(urllib.parse.parse_qsl(parsed.query)),
            "headers": {k.lower(): v for k, v in self.headers.items()},
        }

    def _send(self, status, body=b"", ctype="application/json", extra=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _hung_up(self):
        # A client sends nothing while it waits for an answer: a readable socket has hung up.
        try:
            return bool(select.select([self.connection], [], [], 0)[0])
        except (OSError, ValueError):
            return True

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _static(self, name, entry):
        path = os.path.join(WEBAPP_DIR, name)
        if not os.path.isfile(path):
            return self._send(404, "no such page", "text/plain")
        hold = entry["query"].get("hold")
        if hold:
            # The test holds this page back until it has looked at the window meanwhile.
            self.state.gate(hold).wait(60)
        ctype = {"html": "text/html; charset=utf-8", "js": "text/javascript"}[name.split(".")[-1]]
        with open(path, "rb") as f:
            extra = []
            if name.endswith(".html") and entry["host"] == APP_HOST:
                extra.append(("Set-Cookie", self.state.cookie + "; Path=/; Secure; SameSite=Lax"))
            self._send(200, f.read(), ctype, extra)

    def do_GET(self):
        entry = self._entry()
        self.state.record(entry)
        path = entry["path"]
        if path == "/":
            return self._static(self.state.index, entry)
        if path == "/config":
            return self._send(200, json.dumps(self.state.config))
        if path == "/drop":  # the connection ends without an answer: a failed load
            self.close_connection = True
            return None
        if path == "/to-file":  # a server that sends the window to a local file
            return self._send(302, extra=[("Location", "file:///etc/hostname")])
        if path == "/next":
            job = self.state.take(entry["query"].get("client", ""), 8.0, self._hung_up)
            if job is None:
                return self._send(200, '{"none": true}')
            return self._send(200, json.dumps({"job": job.number, "action": job.action,
                                               "args": job.args}))
        if path.startswith("/") and "/" not in path[1:]:
            return self._static(path[1:], entry)
        self._send(404, "not found", "text/plain")

    def do_POST(self):
        entry = self._entry()
        body = self._body()
        entry["body_size"] = len(body)
        self.state.record(entry)
        path = entry["path"]
        if path == "/done":
            message = json.loads(body)
            self.state.finish(message["job"], message.get("result"))
            return self._send(200, "{}")
        if path == "/hello":
            message = json.loads(body)
            self.state.add_hello(message["client"], message)
            return self._send(200, "{}")
        if path == "/beacon":
            with self.state.lock:
                self.state.beacons.append((entry["time"], json.loads(body or b"{}")))
                self.state.lock.notify_all()
            return self._send(200, "{}")
        if path == "/report":
            with self.state.lock:
                self.state.reports.append(json.loads(body))
                self.state.lock.notify_all()
            return self._send(200, "{}")
        if path == "/login":
            return self._send(200, "{}", extra=[("Set-Cookie", self.state.login_cookie +
                                                 "; Max-Age=86400; Secure; Path=/")])
        if path == "/upload":
            with self.state.lock:
                self.state.uploads.append({"headers": entry["headers"], "body": body})
                self.state.lock.notify_all()
            return self._send(200, '{"stored": true}')
        self._send(404, "not found", "text/plain")

    def do_HEAD(self):
        self.do_GET()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, state, certfile, keyfile):
        super().__init__(("127.0.0.1", 443), Handler)
        self.state = state
        self.tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self.tls.load_cert_chain(certfile, keyfile)

    def get_request(self):
        sock, addr = super().get_request()
        # The handshake happens on the handler's thread, so one slow client blocks no other.
        return self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # clients hang up on long polls when a page goes away


# ---------------------------------------------------------------------------------------------
# Display, bus, home


def private_x_sockets():
    # X servers of other namespaces may take the same display number: their lock files hold
    # pids of another pid namespace, which look stale from here. A private socket folder keeps
    # every client of this world on its own server.
    os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
    run(["mount", "-t", "tmpfs", "-o", "mode=1777,size=1m", "tmpfs", "/tmp/.X11-unix"])


def start_xvfb(logdir):
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(w,),
                            stdout=open(os.path.join(logdir, "xvfb.log"), "w"),
                            stderr=subprocess.STDOUT)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
    return proc, ":" + number.decode().strip()


def start_bus(folder, logdir):
    address = "unix:path=" + os.path.join(folder, "bus")
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + address],
                            stdout=open(os.path.join(logdir, "dbus.log"), "w"),
                            stderr=subprocess.STDOUT)
    wait_until("the session bus", lambda: os.path.exists(os.path.join(folder, "bus")), 20)
    return proc, address


def make_home(folder):
    home = os.path.join(folder, "home")
    documents = os.path.join(home, "Fixture Documents")
    telemetry = os.path.join(documents, "iRacing", "telemetry")
    os.makedirs(telemetry)
    config = os.path.join(home, ".config")
    os.makedirs(config)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Fixture Documents"\n')
    with open(os.path.join(documents, "iRacing", "app.ini"), "w") as f:
        f.write("[Graphics]\nfullscreen=0\n\n[irsdk]\nirsdkEnableDisk=1\nIrsdkLog=0\n")
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    return home, documents, telemetry, runtime


class World:
    """Everything a test needs inside the namespaces. Use as a context manager."""

    def __init__(self, outdir, index="index.html", serve=True):
        self.outdir = outdir
        self.index = index
        self.serve_at_start = serve
        self.server = None
        self.procs = []

    def __enter__(self):
        os.makedirs(self.outdir, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="world-", dir=self.outdir)
        setup_network()
        self.certificate = trust_and_resolve(self.tmp)
        self.state = ServerState(self.index)
        if self.serve_at_start:
            self.serve()
        private_x_sockets()
        xvfb, self.display = start_xvfb(self.outdir)
        bus, self.bus_address = start_bus(self.tmp, self.outdir)
        self.procs += [xvfb, bus]
        self.home, self.documents, self.telemetry, self.runtime = make_home(self.tmp)
        self.env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        }
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if key in os.environ:
                self.env[key] = os.environ[key]
        # The test's own X and bus clients use the same display and bus.
        os.environ.update({"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address})
        return self

    def serve(self):
        """Starts the HTTPS server; until then nothing listens on 127.0.0.1:443."""
        self.server = Server(self.state, *self.certificate)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            stop(proc)
        if self.server:
            self.server.shutdown()
        return False

    def spawn(self, argv, name, env_overrides=None, drop=()):
        env = dict(self.env)
        env.update(env_overrides or {})
        for key in drop:
            env.pop(key, None)
        out = open(os.path.join(self.outdir, name + ".stdout"), "w")
        err = open(os.path.join(self.outdir, name + ".stderr"), "w")
        proc = subprocess.Popen(argv, env=env, stdout=out, stderr=err, cwd=self.home)
        proc.log_name = name
        self.procs.append(proc)
        return proc

    def stderr_of(self, name):
        with open(os.path.join(self.outdir, name + ".stderr"), errors="replace") as f:
            return f.read()

    def stdout_of(self, name):
        with open(os.path.join(self.outdir, name + ".stdout"), errors="replace") as f:
            return f.read()

    # Talking to the pages -----------------------------------------------------------------
    def hello(self, client, timeout=60, after=0):
        """The latest hello of the page called client, waiting for the (after+1)-th one."""
        def seen():
            with self.state.lock:
                got = self.state.hellos.get(client, [])
                return got[-1] if len(got) > after else None
        return wait_until("page %s to say hello" % client, seen, timeout)

    def hello_count(self, client):
        with self.state.lock:
            return len(self.state.hellos.get(client, []))

    def ask(self, client, action, timeout=60, **args):
        """Has the page run one of its actions and gives back its JSON result."""
        job = self.state.submit(client, action, args)
        if not job.done.wait(timeout):
            raise Failure("page %s did not answer %s %r within %d s" % (client, action, args,
                                                                       timeout))
        return job.result

    def send(self, client, action, **args):
        """Like ask, but does not wait: the answer is taken later with result()."""
        return self.state.submit(client, action, args)

    @staticmethod
    def result(job, timeout=60):
        if not job.done.wait(timeout):
            raise Failure("page did not answer %s %r within %d s" % (job.action, job.args,
                                                                    timeout))
        return job.result


def stop(proc, grace=5.0):
    if proc.poll() is not None:
        return proc.returncode
    proc.terminate()
    try:
        return proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()
