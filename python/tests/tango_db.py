# SPDX-License-Identifier: LGPL-2.1-or-later
"""A Tango database of its own for tests and scripts.

MariaDB and the Tango database server (DataBaseds) run as child processes of
this one, on free ports of 127.0.0.1, with their data in a temporary folder;
stop() (or the end of the with-block or of the fixture) stops every process
started here, device servers included, and removes the folder, also when
the test failed.

    with TangoDatabase() as db:
        db.add_server("lab1", ["lab/goniometer/1"])
        db.put_device_property("lab/goniometer/1", {"Device": sim.device})
        db.start_server("lab1")
        # clients: TANGO_HOST=db.tango_host, or db.env() for child processes

As a pytest fixture (`from tango_db import tango_db`): one database for the
test session, with TANGO_HOST set in this process while it runs. A Tango
client reads TANGO_HOST once per process, so a process has one default
database; tests keep apart through their own server instances and device
names. When GONIOCTL_TEST_TANGO_HOST names a database that is already
running (run_tango_tests.py starts one for all its test processes), the
fixture uses that one (TangoDatabase.attach) instead of starting its own.

Also here, for the tests of the device server: Controller, a goniosim at a
fixed address that can be stopped and started again, and Events, the change
events of a device's attributes as they come.

Needs Debian's mariadb-server and tango-db (DataBaseds, the schema) and
tango_admin; missing() says what is not there. The children also end with
this process if it is killed (setpriv --pdeathsig), and at interpreter exit.
"""

from __future__ import annotations

import contextlib
import gc
import os
import re
import secrets
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import weakref
from pathlib import Path
from typing import Any, Iterable, Iterator, Mapping, Optional, Union

try:
    import pytest
except ImportError:  # a script without pytest uses the context manager only
    pytest = None

__all__ = ["Controller", "DeviceServer", "Events", "TangoDatabase", "missing", "SERVER",
           "tango_db"]

# The name the device server gives Tango: gonioctl.tango's main() runs it as
# "gonioctl-tango", so its instances are registered as gonioctl-tango/INSTANCE.
SERVER = "gonioctl-tango"
CLASS = "Goniometer"

# The SQL that Debian's tango-db feeds to dbconfig-common: tables, stored
# procedures and the rows of the database server's own devices. It sources
# the files under /usr/share/tango-db by absolute path.
SCHEMA = Path("/usr/share/dbconfig-common/data/tango-db/install/mysql")
# The database server's own instance: its devices are in SCHEMA.
DATABASEDS_INSTANCE = "2"

# Small InnoDB files: the Tango tables are MyISAM, and the default redo log
# alone is 100 MB.
_INNODB = ["--innodb-log-file-size=8M", "--innodb-buffer-pool-size=16M"]


def _program(*names: str, dirs: Iterable[str] = ("/usr/sbin", "/usr/lib/tango")) -> Optional[str]:
    """The first of names found on PATH or in dirs (sbin is not on every PATH)."""
    for name in names:
        found = shutil.which(name) or next(
            (str(Path(d) / name) for d in dirs if os.access(Path(d) / name, os.X_OK)), None)
        if found:
            return found
    return None


def _programs() -> dict[str, Optional[str]]:
    return {
        "mariadbd": _program("mariadbd", "mysqld"),
        "install_db": _program("mariadb-install-db", "mysql_install_db"),
        "client": _program("mariadb", "mysql"),
        "databaseds": _program("DataBaseds"),
        "tango_admin": _program("tango_admin"),
    }


def missing() -> Optional[str]:
    """Why no database can be started here, or None."""
    packages = {"mariadbd": "mariadb-server", "install_db": "mariadb-server",
                "client": "mariadb-client", "databaseds": "tango-db",
                "tango_admin": "libtango-tools"}
    absent = {packages[k] for k, v in _programs().items() if v is None}
    if not SCHEMA.is_file():
        absent.add("tango-db")
    try:
        import tango  # noqa: F401
    except ImportError:
        absent.add("python3-tango")
    if not absent:
        return None
    names = " ".join(sorted(absent))
    return f"not installed: {names} (scripts/deps.sh, or apt-get install {names})"


# What mariadbd and omniORB say when the port is taken.
_PORT_TAKEN = ("Address already in use", "Address in use")


def use_build(build: Path) -> None:
    """The package of this source tree with the library and goniosim of the
    build folder, for this process and the processes it starts (servers,
    clients): for scripts run outside the test suite."""
    source = str(Path(__file__).resolve().parent.parent / "src")
    os.environ.setdefault("GONIOCTL_LIBRARY", str(build / "libgonioctl.so.1"))
    os.environ.setdefault("GONIOSIM", str(build / "sim" / "goniosim"))
    os.environ["PYTHONPATH"] = os.pathsep.join([source, os.environ.get("PYTHONPATH", "")])
    sys.path.insert(0, source)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# setpriv makes the kernel kill the child when this process dies, so a
# killed test run (a ctest timeout) leaves no database running. It execs the
# program: the pid stays the program's. The signal comes when the thread that
# started the child ends: start the database from a thread that outlives it
# (the main thread, as pytest does).
_SETPRIV = shutil.which("setpriv")


class _Child:
    """A child process whose output (stdout and stderr) is kept and watched
    for a line that tells it is ready."""

    def __init__(self, name: str, argv: list[str], ready: str, env: Mapping[str, str],
                 cwd: Optional[str] = None) -> None:
        self.name = name
        prefix = [_SETPRIV, "--pdeathsig", "KILL"] if _SETPRIV else []
        self.process = subprocess.Popen(
            [*prefix, *argv], env=dict(env), cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        self._lines: list[str] = []
        self._ready_text = ready
        self._ready = threading.Event()  # the line came, or the output ended
        # Also drains the pipe, so a chatty child never blocks on it.
        self._reader = threading.Thread(target=self._drain, name=f"{name}-output", daemon=True)
        self._reader.start()

    def _drain(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self._lines.append(line)
            if self._ready_text in line:
                self._ready.set()
        self._ready.set()

    @property
    def output(self) -> str:
        return "".join(self._lines)

    def running(self) -> bool:
        return self.process.poll() is None

    def wait_ready(self, timeout: float) -> bool:
        """True once the ready line came while the process runs; False if it
        ended (or closed its output) first. Raises if neither happens in time."""
        if not self._ready.wait(timeout):
            self.stop()
            raise TimeoutError(f"{self.name} not ready after {timeout:.0f} s:\n{self.output}")
        return self.running() and self._ready_text in self.output

    def stop(self, timeout: float = 30.0) -> None:
        """SIGTERM (each of these shuts down cleanly on it), then SIGKILL."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.process.wait()
        self._reader.join(10.0)  # the rest of the output, up to the end of the pipe
        if not self._reader.is_alive() and self.process.stdout is not None:
            self.process.stdout.close()


def _kill(servers: list["DeviceServer"], children: list[_Child], folder: str) -> None:
    """Last resort at interpreter exit: nothing left running, nothing left on disk."""
    for child in [s._child for s in servers] + children[::-1]:
        if child.process.poll() is None:
            child.process.kill()
            child.process.wait()
    shutil.rmtree(folder, ignore_errors=True)


class DeviceServer:
    """A device server started by TangoDatabase.start_server."""

    def __init__(self, instance: str, child: _Child) -> None:
        self.instance = instance
        self._child = child

    @property
    def process(self) -> subprocess.Popen[str]:
        return self._child.process

    @property
    def output(self) -> str:
        return self._child.output

    def stop(self, timeout: float = 30.0) -> None:
        """SIGTERM (the server stops a move still running, then exits), then SIGKILL.
        Clients that subscribed to its events should be shut down first
        (tango.ApiUtil.cleanup()): PyTango 9.3's event consumer may crash its
        process when it reconnects to a server that went away."""
        self._child.stop(timeout)


class TangoDatabase:
    """MariaDB with the Tango schema and DataBaseds, started by start() or the
    with-statement. timings holds the seconds each step of start and stop took."""

    #: The environment variable that hands a running database to test processes.
    SHARED = "GONIOCTL_TEST_TANGO_HOST"

    def __init__(self, timeout: float = 120.0) -> None:
        self.timeout = timeout
        self.attached = False
        self.timings: dict[str, float] = {}
        self.folder: Optional[str] = None
        self.mysql_port = 0
        self.port = 0
        self._password = secrets.token_hex(12)
        self._programs = _programs()
        self._children: list[_Child] = []
        self._servers: list[DeviceServer] = []
        self._database: Any = None
        self._finalizer: Any = None

    # ---- Life -------------------------------------------------------------------

    def __enter__(self) -> "TangoDatabase":
        if not self.attached:
            self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    @classmethod
    def attach(cls, tango_host: str) -> "TangoDatabase":
        """A database that another process started (HOST:PORT of its DataBaseds):
        servers are registered and started in it as in one of our own, and
        stop() stops those servers only."""
        db = cls()
        db.attached = True
        db.port = int(tango_host.rsplit(":", 1)[1])
        db.folder = tempfile.mkdtemp(prefix="tango-db-client-")
        db._finalizer = weakref.finalize(db, _kill, db._servers, db._children, db.folder)
        return db

    def start(self) -> "TangoDatabase":
        reason = missing()
        if reason:
            raise RuntimeError(f"no Tango database can be started: {reason}")
        began = time.monotonic()
        self.folder = tempfile.mkdtemp(prefix="tango-db-")
        self._finalizer = weakref.finalize(self, _kill, self._servers, self._children,
                                           self.folder)
        try:
            self._timed("install", self._install)
            self._timed("mariadb", self._start_mariadb)
            self._timed("schema", self._load_schema)
            self._timed("databaseds", self._start_databaseds)
        except BaseException:
            self.stop()
            raise
        self.timings["start"] = time.monotonic() - began
        return self

    def stop(self) -> None:
        """Stops the device servers, DataBaseds and MariaDB, and removes the folder."""
        began = time.monotonic()
        self._database = None
        self.stop_servers()
        for child in reversed(self._children):  # DataBaseds before MariaDB
            child.stop(60.0)
        self._children.clear()
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
        if self._finalizer is not None:
            self._finalizer.detach()
            self._finalizer = None
        self.timings["stop"] = time.monotonic() - began

    def stop_servers(self) -> None:
        """Stops the device servers started here, the client side of this process
        first (see DeviceServer.stop): no Tango client may be used afterwards.
        A test stops its servers before their controllers, so that no server
        reopens a path that another test's controller has taken since."""
        running = [s for s in self._servers if s.process.poll() is None]
        if running and "tango" in sys.modules:
            gc.collect()
            sys.modules["tango"].ApiUtil.cleanup()
        for server in self._servers:
            server.stop()
        self._servers.clear()

    def _timed(self, step: str, run: Any) -> None:
        began = time.monotonic()
        run()
        self.timings[step] = time.monotonic() - began

    # ---- MariaDB ------------------------------------------------------------------

    def _path(self, name: str) -> str:
        assert self.folder is not None
        return str(Path(self.folder) / name)

    def _user(self) -> list[str]:
        # mariadbd refuses to run as root unless told to.
        return ["--user=root"] if os.geteuid() == 0 else []

    def _install(self) -> None:
        argv = [self._programs["install_db"], "--no-defaults", f"--datadir={self._path('data')}",
                "--auth-root-authentication-method=normal", "--skip-test-db",
                "--skip-name-resolve", *self._user(), *_INNODB]
        for attempt in range(2):  # it has failed once in a while on a loaded machine
            done = subprocess.run(argv, cwd=self.folder, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=self.timeout)
            if done.returncode == 0:
                return
            shutil.rmtree(self._path("data"), ignore_errors=True)
        raise RuntimeError(f"{argv[0]} failed:\n{done.stdout}{done.stderr}")

    def _start_mariadb(self) -> None:
        """mariadbd on a free port; a port taken between the choice and the
        start makes it exit: another is tried."""
        output = ""
        for _ in range(5):
            port = free_port()
            child = _Child("mariadbd", [
                self._programs["mariadbd"], "--no-defaults", f"--datadir={self._path('data')}",
                f"--socket={self._path('mysqld.sock')}", f"--pid-file={self._path('mysqld.pid')}",
                f"--tmpdir={self.folder}", f"--port={port}", "--bind-address=127.0.0.1",
                "--skip-name-resolve", "--skip-log-bin", *self._user(), *_INNODB],
                ready="ready for connections", env=os.environ, cwd=self.folder)
            self._children.append(child)
            if child.wait_ready(self.timeout):
                self.mysql_port = port
                self._sql("SELECT 1")  # the real test of readiness: a connection
                return
            output = child.output
            child.stop()
            self._children.remove(child)
            if not any(text in output for text in _PORT_TAKEN):
                break
        raise RuntimeError(f"mariadbd did not start:\n{output}")

    def _sql(self, statements: str = "", database: str = "", script: Optional[Path] = None) -> str:
        """Runs SQL as MariaDB's root, through the socket."""
        argv = [self._programs["client"], "--no-defaults", f"--socket={self._path('mysqld.sock')}",
                "--user=root", "--batch"]
        if statements:
            argv += ["--execute", statements]
        if database:
            argv.append(database)
        with open(script if script else os.devnull, "rb") as stdin:
            done = subprocess.run(argv, stdin=stdin, capture_output=True, text=True,
                                  timeout=self.timeout)
        if done.returncode != 0:
            raise RuntimeError(f"SQL failed ({statements or script}):\n{done.stderr}")
        return done.stdout

    def _load_schema(self) -> None:
        """The tango database, and the account DataBaseds connects with (TCP
        from 127.0.0.1, as mariadbd resolves no names)."""
        self._sql("CREATE DATABASE tango; "
                  f"CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '{self._password}'; "
                  "GRANT ALL PRIVILEGES ON tango.* TO 'tango'@'127.0.0.1';")
        self._sql(database="tango", script=SCHEMA)

    # ---- DataBaseds -----------------------------------------------------------------

    @property
    def tango_host(self) -> str:
        return f"127.0.0.1:{self.port}"

    def env(self, base: Optional[Mapping[str, str]] = None,
            **changes: Optional[str]) -> dict[str, str]:
        """An environment for a child process: base (default os.environ) with
        TANGO_HOST set to this database, then changes (None removes a variable)."""
        env = dict(os.environ if base is None else base)
        env["TANGO_HOST"] = self.tango_host
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def _start_databaseds(self) -> None:
        """DataBaseds 2 on a free port. It reads where MariaDB is and its account
        from MYSQL_HOST (host:port), MYSQL_USER, MYSQL_PASSWORD and MYSQL_DATABASE
        (mysql_env())."""
        output = ""
        for _ in range(5):
            self.port = free_port()
            child = self._databaseds()
            if child.wait_ready(self.timeout):
                # Answers, and from MariaDB: its own server is in the tables.
                servers = self.database().get_server_list("DataBaseds/*").value_string
                if f"DataBaseds/{DATABASEDS_INSTANCE}" not in servers:
                    raise RuntimeError(f"DataBaseds answers without its tables: {servers}")
                return
            output = child.output
            child.stop()
            self._children.remove(child)
            if not any(text in output for text in _PORT_TAKEN):
                break
        self.port = 0
        raise RuntimeError(f"DataBaseds did not start:\n{output}")

    @contextlib.contextmanager
    def databaseds_stopped(self) -> Iterator[None]:
        """DataBaseds stopped for the block (MariaDB keeps running), then started
        again on its port: the Tango database is down for everyone meanwhile. Only
        for a database of one's own."""
        assert not self.attached and self._children, "not a database of this process"
        databaseds = next(c for c in self._children if c.name == "DataBaseds")
        self._children.remove(databaseds)
        databaseds.stop()
        try:
            yield
        finally:
            child = self._databaseds()
            if not child.wait_ready(self.timeout):
                raise RuntimeError(f"DataBaseds did not start again:\n{child.output}")

    def mysql_env(self, **changes: Optional[str]) -> dict[str, str]:
        """The environment of a server that reads MariaDB itself (DataBaseds, the
        access control server): where it is and the account, then changes."""
        return self.env(MYSQL_HOST=f"127.0.0.1:{self.mysql_port}", MYSQL_USER="tango",
                        MYSQL_PASSWORD=self._password, MYSQL_DATABASE="tango", **changes)

    def _databaseds(self) -> _Child:
        """Starts DataBaseds on self.port."""
        child = _Child("DataBaseds", [
            self._programs["databaseds"], DATABASEDS_INSTANCE,
            "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            ready="Ready to accept request", env=self.mysql_env(), cwd=self.folder)
        self._children.append(child)
        return child

    # ---- Access control -------------------------------------------------------------

    @staticmethod
    def access_control_missing() -> Optional[str]:
        """Why Tango's access control server cannot run here, or None."""
        return None if _program("TangoAccessControl") else "not installed: tango-accesscontrol"

    def start_access_control(self) -> None:
        """Starts Tango's access control server (TangoAccessControl 1, the device
        sys/access_control/1 that the schema registers) and makes the database's
        clients ask it (the free property CtrlSystem/Services). Its rules are the
        tables access_address and access_device (see grant()). Only for a database
        of one's own: every client of the database is then checked."""
        assert not self.attached, "not a database of this process"
        child = _Child("TangoAccessControl", [
            _program("TangoAccessControl"), "1", "-ORBendPoint", "giop:tcp:127.0.0.1:"],
            ready="Ready to accept request", env=self.mysql_env(SUPER_TANGO="true"),
            cwd=self.folder)
        self._children.append(child)  # stopped before DataBaseds and MariaDB
        if not child.wait_ready(self.timeout):
            raise RuntimeError(f"TangoAccessControl did not start:\n{child.output}")
        self.database().put_property(
            "CtrlSystem", {"Services": ["AccessControl/tango:sys/access_control/1"]})

    def grant(self, user: str, rights: Mapping[str, str], address: str = "*.*.*.*") -> None:
        """Access rules of a user from an address: rights by device pattern ("read" or
        "write"). Written into the tables directly: the server's AddDeviceForUser
        fails on MariaDB's strict SQL mode (Debian 12's default)."""
        values = ", ".join(f"('{user}', '{device}', '{right}', NOW(), NOW())"
                           for device, right in rights.items())
        self._sql(f"INSERT INTO access_address VALUES ('{user}', '{address}', 'FF.FF.FF.FF', "
                  f"NOW(), NOW()); INSERT INTO access_device VALUES {values};", database="tango")

    def database(self) -> Any:
        """A tango.Database client of this database."""
        if self._database is None:
            import tango
            self._database = tango.Database("127.0.0.1", self.port)
        return self._database

    # ---- Device servers ----------------------------------------------------------------

    def add_server(self, instance: str, devices: Union[str, Iterable[str]],
                   cls: str = CLASS, server: str = SERVER) -> None:
        """Registers a device server instance and its devices, as a user would:
        tango_admin --add-server SERVER/INSTANCE CLASS DEVICE[,DEVICE...]."""
        names = [devices] if isinstance(devices, str) else list(devices)
        argv = [self._programs["tango_admin"], "--add-server", f"{server}/{instance}", cls,
                ",".join(names)]
        done = subprocess.run(argv, env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=self.timeout)
        if done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed:\n{done.stdout}{done.stderr}")

    def put_device_property(self, device: str, properties: Mapping[str, Any]) -> None:
        """Sets device properties; a value is a scalar or a sequence of them
        (booleans as true/false, what Tango reads back)."""
        def text(value: Any) -> str:
            return ("true" if value else "false") if isinstance(value, bool) else str(value)

        self.database().put_device_property(device, {
            name: [text(v) for v in value] if isinstance(value, (list, tuple)) else [text(value)]
            for name, value in properties.items()})

    def start_server(self, instance: str, timeout: float = 60.0,
                     **env: Optional[str]) -> DeviceServer:
        """Starts python3 -m gonioctl.tango INSTANCE (registered before, see
        add_server) with TANGO_HOST set to this database and the changes env
        (None removes a variable); returns once it accepts requests. omniORB
        picks its port; 127.0.0.1 is the address the database hands to clients."""
        child = _Child(f"device server {instance}", [
            sys.executable, "-m", "gonioctl.tango", instance,
            "-ORBendPoint", "giop:tcp:127.0.0.1:"],
            ready="Ready to accept request", env=self.env(**env), cwd=self.folder)
        server = DeviceServer(instance, child)
        self._servers.append(server)
        if not child.wait_ready(timeout):
            child.stop()
            raise RuntimeError(f"the device server {instance} did not start:\n{child.output}")
        return server


if pytest is not None:
    @pytest.fixture(scope="session")
    def tango_db():
        """A TangoDatabase for the session, TANGO_HOST set to it in this process."""
        reason = missing()
        if reason:
            pytest.skip(f"no Tango database: {reason}")
        shared = os.environ.get(TangoDatabase.SHARED, "").strip()
        with TangoDatabase.attach(shared) if shared else TangoDatabase() as db:
            previous = os.environ.get("TANGO_HOST")
            os.environ["TANGO_HOST"] = db.tango_host
            try:
                yield db
            finally:
                if previous is None:
                    os.environ.pop("TANGO_HOST", None)
                else:
                    os.environ["TANGO_HOST"] = previous


# ---- For the tests of the device server ------------------------------------------

class Controller:
    """goniosim at an address that stays the same when it is stopped and started
    again, as a controller that is switched off and on: a pseudo-terminal behind a
    symbolic link (transport "pty") or a TCP port of this machine ("socket", as a
    serial device server). Every line it receives goes to one log."""

    _RECEIVED = re.compile(r"^ *[0-9.]+ < (.*)$", re.MULTILINE)

    def __init__(self, folder: Union[str, Path], transport: str = "pty",
                 time_scale: float = 1.0, options: Iterable[str] = ()) -> None:
        self.folder = Path(folder)
        self.transport = transport
        self.options = ["--time-scale", repr(float(time_scale)), *options]
        self.log = self.folder / "traffic.log"
        self._child: Optional[_Child] = None
        if transport == "pty":
            self.device = str(self.folder / "com1")
            self._where = ["--link", self.device]
        else:
            port = free_port()
            self.device = f"socket://127.0.0.1:{port}"
            self._where = ["--listen", f"127.0.0.1:{port}"]

    def start(self) -> "Controller":
        program = os.environ.get("GONIOSIM") or shutil.which("goniosim") or "goniosim"
        child = _Child("goniosim", [program, *self._where, *self.options, "--log",
                                    str(self.log)], ready="\n", env=os.environ)  # its first line
        if not child.wait_ready(30.0) or child.process.poll() is not None:
            child.stop()
            raise RuntimeError(f"goniosim did not start:\n{child.output}")
        self._child = child
        return self

    def stop(self) -> None:
        """Ends goniosim: the link is lost for whoever has it open."""
        if self._child is not None:
            self._child.stop()
            self._child = None

    @contextlib.contextmanager
    def frozen(self) -> Iterator[None]:
        """goniosim stopped (SIGSTOP) for the block: it reads and answers nothing
        until the block ends, whatever the time."""
        assert self._child is not None
        pid = self._child.process.pid
        os.kill(pid, signal.SIGSTOP)
        try:
            yield
        finally:
            os.kill(pid, signal.SIGCONT)

    def received(self) -> list[str]:
        """The lines received so far (all runs), without their carriage return."""
        try:
            text = self.log.read_text(errors="replace")
        except FileNotFoundError:
            return []
        return [m.group(1).removesuffix("<CR>") for m in self._RECEIVED.finditer(text)]

    def wait_received(self, line: str, count: int = 1, timeout: float = 60.0) -> None:
        """Waits until line has been received count times in all (the log grows
        as goniosim writes it; there is no event to wait on but its bytes)."""
        deadline = time.monotonic() + timeout
        while self.received().count(line) < count:
            if time.monotonic() > deadline:
                raise TimeoutError(f"goniosim did not receive {line!r} {count} times")
            time.sleep(0.02)


    def wait_line(self, line: str, since: int = 0, timeout: float = 60.0) -> None:
        """Waits until line (runs of blanks read as one) is among the lines
        received after the first `since`."""
        deadline = time.monotonic() + timeout
        while line not in [re.sub(r" +", " ", seen) for seen in self.received()[since:]]:
            if time.monotonic() > deadline:
                raise TimeoutError(f"goniosim did not receive {line!r}; "
                                   f"received {self.received()[since:]}")
            time.sleep(0.02)


class Events:
    """Change events of some attributes of a device, as (value, quality) per
    lower-case attribute name, in the order they came."""

    def __init__(self, proxy: Any, *names: str) -> None:
        import tango
        self._changed = threading.Condition()
        self.seen: dict[str, list[tuple[Any, Any]]] = {name.lower(): [] for name in names}
        self._proxy = proxy
        self._ids = [proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, self._push)
                     for name in names]

    def _push(self, event: Any) -> None:
        if event.err:
            return
        name = event.attr_name.split("#")[0].rsplit("/", 1)[-1].lower()
        value = event.attr_value.value
        if hasattr(value, "tolist"):
            value = value.tolist()
        with self._changed:
            self.seen[name].append((value, event.attr_value.quality))
            self._changed.notify_all()

    def values(self, name: str, since: int = 0) -> list[Any]:
        with self._changed:
            return [v for v, _ in self.seen[name.lower()][since:]]

    def mark(self, name: str) -> int:
        """The number of events of name so far: wait(..., since=mark) sees only later ones."""
        with self._changed:
            return len(self.seen[name.lower()])

    def wait(self, name: str, predicate: Any, since: int = 0, timeout: float = 60.0,
             quality: Any = None) -> Any:
        """Waits for an event of name, after the first `since`, whose value meets
        predicate (and of that quality, when given); returns its value."""
        def found() -> Optional[tuple[Any, Any]]:
            return next(((v, q) for v, q in self.seen[name.lower()][since:]
                         if predicate(v) and (quality is None or q == quality)), None)
        with self._changed:
            if not self._changed.wait_for(lambda: found() is not None, timeout):
                try:
                    status = self._proxy.status()
                except Exception as e:  # noqa: BLE001 - only for the message
                    status = f"(not read: {e})"
                raise AssertionError(f"no {name} event as expected; seen "
                                     f"{self.seen[name.lower()]}; status {status!r}")
            return found()[0]  # type: ignore[index]

    def close(self) -> None:
        for event_id in self._ids:
            try:
                self._proxy.unsubscribe_event(event_id)
            except Exception:  # the server has gone
                pass


class Xvfb:
    """An X server of its own (Xvfb) on a display number it picks itself, for
    Qt windows in tests and scripts; stop() (or the end of the with-block)
    ends it."""

    def __init__(self, screen: str = "1280x1024x24") -> None:
        self.screen = screen
        self.display = ""
        self.process: Optional[subprocess.Popen[bytes]] = None

    @staticmethod
    def missing() -> Optional[str]:
        return None if _program("Xvfb", dirs=("/usr/bin",)) else "not installed: xvfb"

    def __enter__(self) -> "Xvfb":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self, timeout: float = 30.0) -> "Xvfb":
        read, write = os.pipe()
        prefix = [_SETPRIV, "--pdeathsig", "KILL"] if _SETPRIV else []
        try:
            # -displayfd: the server picks a free display and writes its number.
            self.process = subprocess.Popen(
                [*prefix, "Xvfb", "-displayfd", str(write), "-screen", "0", self.screen,
                 "-nolisten", "tcp"], pass_fds=(write,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write)
        number = b""
        with os.fdopen(read, "rb") as out:
            ready = select_ready(out, timeout)
            while ready and not number.endswith(b"\n"):
                chunk = out.read1(16)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number.strip().decode()}"
        return self

    def env(self, base: Optional[Mapping[str, str]] = None) -> dict[str, str]:
        return {**(os.environ if base is None else base), "DISPLAY": self.display}

    def stop(self) -> None:
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process = None


def select_ready(stream: Any, timeout: float) -> bool:
    import select
    return bool(select.select([stream], [], [], timeout)[0])


def qt_wait(app: Any, predicate: Any, timeout: float = 60.0, what: str = "") -> None:
    """Runs the Qt event loop until predicate() is true (it is checked after
    every round of events); AssertionError after timeout seconds."""
    from taurus.external.qt import Qt
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, \
            f"timed out waiting for {what() if callable(what) else what or predicate}"
        app.processEvents(Qt.QEventLoop.AllEvents, 50)
        Qt.QThread.msleep(10)  # events come from Taurus's threads too
