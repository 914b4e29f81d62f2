"""Harness of the user scenarios: the real program under its own Xvfb, its own program folder and its own local
database server, driven only through X input (xdotool's XTest events) and read back through what a user sees
(window titles, screenshots) and, for the outcome, the program's database (read-only) and files.

Every process a scenario starts carries a tag in its environment; whatever carries it is ended when the scenario
ends, and also when the scenario's own process dies without cleaning up (a watchdog process waits for that).
"""

import contextlib
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from PIL import Image, ImageChops, ImageStat

SCREEN_W, SCREEN_H = 1366, 768
# Bounds of the waits: generous, a loaded machine takes its time; a wait ends as soon as its condition holds.
START_BOUND_S = 240
WAIT_BOUND_S = 60
POLL_S = 0.1

_TAG_NAME = "TZ_SCENARIO_RUN"

# The watchdog: reads its standard input until the scenario's process is gone (end of file), then ends every
# process tagged with this run. Runs in a session of its own so a kill of the test's group does not take it.
_WATCHDOG = r"""
import os, signal, sys, time
tag = sys.argv[1].encode()
sys.stdin.buffer.read()
def tagged():
    found = []
    for d in os.listdir('/proc'):
        if not d.isdigit() or int(d) == os.getpid():
            continue
        try:
            with open('/proc/%s/environ' % d, 'rb') as f:
                if tag in f.read().split(b'\0'):
                    found.append(int(d))
        except OSError:
            pass
    return found
for sig in (signal.SIGTERM, signal.SIGKILL):
    for pid in tagged():
        try:
            os.kill(pid, sig)
        except OSError:
            pass
    end = time.monotonic() + 30
    while tagged() and time.monotonic() < end:
        time.sleep(0.2)
"""


def _free_port():
    """A loopback port nothing is bound to, below the range the system hands out to outgoing connections: a port of
    that range may become the local end of another program's connection before the scenario's server binds it."""
    import random
    low = 32768
    with contextlib.suppress(OSError, ValueError, IndexError):
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    candidates = random.sample(range(10000, low), min(200, low - 10000)) if low - 10000 >= 1000 else []
    for port in candidates + [0]:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise AssertionError("no free loopback port")


def wait_until(condition, bound_s=WAIT_BOUND_S, what="condition"):
    """Polls condition() until it returns a true value (returned) or bound_s passes (AssertionError)."""
    end = time.monotonic() + bound_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out after %ss waiting for %s" % (bound_s, what))
        time.sleep(POLL_S)


class Region:
    """A rectangle on the screen: x, y, width, height."""

    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = int(x), int(y), int(w), int(h)

    def box(self):
        return (self.x, self.y, self.x + self.w, self.y + self.h)

    def center(self):
        return (self.x + self.w // 2, self.y + self.h // 2)

    def sub(self, dx, dy, w, h):
        """A rectangle relative to this one's top left corner."""
        return Region(self.x + dx, self.y + dy, w, h)

    def __repr__(self):
        return "Region(%d, %d, %d, %d)" % (self.x, self.y, self.w, self.h)


def image_difference(a, b):
    """Mean absolute difference of two same-sized images, 0 (equal) to 255."""
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    return sum(ImageStat.Stat(diff).mean) / 3.0


class Program:
    """One run of the program: Xvfb, the program folder, the program and its local database server."""

    def __init__(self, name, program=None, admin_password=None, language="USA"):
        self.name = name
        self.program = program or os.environ.get("TZ_PROGRAM") or os.path.join(
            os.path.dirname(__file__), "..", "..", "build", "tesk-zirure")
        self.program = os.path.abspath(self.program)
        # Short, so the database socket fits below the program folder.
        self.folder = tempfile.mkdtemp(prefix="tzs-%s-" % name[:12])
        self.home = os.path.join(self.folder, "home")
        self.shots = os.path.join(self.folder, "shots")
        self.work = os.path.join(self.folder, "work")
        for d in (self.home, self.shots, self.work, os.path.join(self.folder, "run"),
                  os.path.join(self.folder, "user")):
            os.makedirs(d)
        os.chmod(os.path.join(self.folder, "run"), 0o700)
        self.tag = "%s-%s" % (name, uuid.uuid4().hex)
        self.admin_password = admin_password
        self.language = language
        self.display = None
        self.xvfb = None
        self.proc = None
        self.watchdog = None
        self.shot_count = 0
        self.keep = False
        self.stopped = False
        # Called with the program before it starts: settings and peers a clinic has in place beforehand.
        self.before_launch = None
        self.env = self._environment()

    # ---- start and stop -------------------------------------------------------------------------------------

    def _environment(self):
        env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TESK_ZIRURE_ADMIN_PASSWORD", "XAUTHORITY",
                  "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(k, None)
        user = os.path.join(self.folder, "user")
        env.update({
            _TAG_NAME: self.tag,
            "TESK_ZIRURE_HOME": self.home,
            # Per-user places (instance lock, sockets, registry store, documents) of this run only.
            "HOME": user,
            "XDG_RUNTIME_DIR": os.path.join(self.folder, "run"),
            "XDG_CONFIG_HOME": os.path.join(user, ".config"),
            "XDG_DATA_HOME": os.path.join(user, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(user, ".cache"),
            "TESK_ZIRURE_REGISTRY": os.path.join(user, "registry.ini"),
            "TESK_ZIRURE_SOCKET": "tz-scen-" + uuid.uuid4().hex[:12],
            "TESK_ZIRURE_IPC_NAMESPACE": "scen" + uuid.uuid4().hex[:12],
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        })
        if self.admin_password:
            env["TESK_ZIRURE_ADMIN_PASSWORD"] = self.admin_password
        return env

    def _start_watchdog(self):
        self.watchdog = subprocess.Popen(
            [sys.executable, "-c", _WATCHDOG, "%s=%s" % (_TAG_NAME, self.tag)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, env={k: v for k, v in self.env.items() if k != _TAG_NAME})

    def start_x(self):
        """Starts Xvfb at 1366x768 on a display it picks itself."""
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.folder, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), env=self.env, stdout=subprocess.DEVNULL,
            stderr=log, start_new_session=True)
        log.close()
        os.close(write_fd)
        data = b""
        with os.fdopen(read_fd, "rb") as r:
            while not data.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                data += chunk
        if not data.strip():
            raise AssertionError("Xvfb did not start (see %s/xvfb.log)" % self.folder)
        self.display = ":" + data.decode().strip()
        self.env["DISPLAY"] = self.display

    def write_ini(self, section, key, value):
        """Sets one value of ViriVedoza.ini before the program starts (an 8-bit file; the program keeps that)."""
        path = os.path.join(self.home, "ViriVedoza.ini")
        lines = []
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        out, in_section, done = [], False, False
        for line in lines:
            stripped = line.strip()
            if stripped.startswith("[") and stripped.endswith("]"):
                if in_section and not done:
                    out.append("%s=%s" % (key, value))
                    done = True
                in_section = stripped[1:-1].lower() == section.lower()
            elif in_section and not done and stripped.split("=", 1)[0].strip().lower() == key.lower():
                out.append("%s=%s" % (key, value))
                done = True
                continue
            out.append(line)
        if not done:
            if not in_section:
                out.append("[%s]" % section)
            out.append("%s=%s" % (key, value))
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(out) + "\n")

    def start(self):
        """Xvfb, then the program on a fresh program folder: no server set (it starts its own), the interface
        language chosen, the HL7 listener on a port of its own."""
        self._start_watchdog()
        self.start_x()
        self.write_ini("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", self.language)
        # The usual port may be anybody's; the program moves on from a port that answers.
        self.write_ini("SERVER", "DBPORT", str(_free_port()))
        self.write_ini("HL7", "Port", str(_free_port()))
        if self.before_launch:
            self.before_launch(self)
        self.launch()

    def launch(self):
        """Starts (or starts again) the program itself."""
        with open(os.path.join(self.folder, "program.out"), "ab") as out:
            self.proc = subprocess.Popen([self.program], env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

    def stop(self):
        """Ends the program, its database server and Xvfb; nothing tagged with this run is left."""
        if self.stopped:
            return
        self.stopped = True
        if self.proc and self.proc.poll() is None:
            with contextlib.suppress(OSError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(OSError):
                    os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(30)
        # The local server outlives the program by design: it is ended by its pid file, then anything else tagged.
        pid = self.db_server_pid()
        if pid:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGTERM)
            with contextlib.suppress(AssertionError):
                wait_until(lambda: not _alive(pid), 60, "the database server to end")
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for p in self.tagged_pids():
                with contextlib.suppress(OSError):
                    os.kill(p, sig)
            with contextlib.suppress(AssertionError):
                wait_until(lambda: not self.tagged_pids(), 30, "tagged processes to end")
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(30)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait(30)
        if self.watchdog:
            self.watchdog.stdin.close()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.watchdog.wait(60)
        if not self.keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    def tagged_pids(self):
        mark = ("%s=%s" % (_TAG_NAME, self.tag)).encode()
        found = []
        for d in os.listdir("/proc"):
            if not d.isdigit() or int(d) == os.getpid():
                continue
            if self.watchdog and int(d) == self.watchdog.pid:
                continue
            try:
                with open("/proc/%s/environ" % d, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(d))
            except OSError:
                pass
        return found

    def db_server_pid(self):
        try:
            with open(os.path.join(self.home, "LocalDB", "mysqld.pid")) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return 0
        # Only our own server: its command line names our data folder.
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if self.home.encode() not in f.read():
                    return 0
        except OSError:
            return 0
        return pid

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.keep = True
            self.stop()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.keep = True
            with contextlib.suppress(Exception):
                self.screenshot("failure")
            sys.stderr.write("scenario folder kept: %s\n" % self.folder)
            with contextlib.suppress(OSError):
                with open(os.path.join(self.folder, "program.out"), errors="replace") as f:
                    sys.stderr.write("program output (last lines):\n" + "".join(f.readlines()[-40:]))
        self.stop()
        return False

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    # ---- X input --------------------------------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, text=True,
                           timeout=60)
        if check and r.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        return r.stdout

    def move(self, x, y):
        self.xdotool("mousemove", "--sync", int(x), int(y))

    def click(self, x, y, button=1, repeat=1):
        """Moves the pointer to (x, y) and clicks (repeat 2: a double click)."""
        self.move(x, y)
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    def double_click(self, x, y):
        self.click(x, y, repeat=2)

    def right_click(self, x, y):
        self.click(x, y, button=3)

    def wheel(self, x, y, steps):
        """Turns the wheel over (x, y): steps > 0 towards the user (down), < 0 away (up)."""
        self.move(x, y)
        button = 5 if steps > 0 else 4
        for _ in range(abs(steps)):
            self.xdotool("click", button)

    def type(self, text):
        self.xdotool("type", "--delay", 30, "--", text)

    def key(self, *keys):
        """Presses each key (xdotool names: Return, Tab, ctrl+w, alt+f ...) in turn."""
        for k in keys:
            self.xdotool("key", "--delay", 30, "--", k)

    # ---- windows --------------------------------------------------------------------------------------------

    def windows(self, title_regex):
        """Visible windows whose title matches, as ids."""
        out = self.xdotool("search", "--onlyvisible", "--name", title_regex, check=False)
        return [int(w) for w in out.split()]

    def title(self, wid):
        return self.xdotool("getwindowname", wid, check=False).rstrip("\n")

    def wait_window(self, title_regex, bound_s=WAIT_BOUND_S, exact=False):
        """Waits for a visible window whose title matches; returns its id. exact: the whole title."""
        pattern = "^(%s)$" % title_regex if exact else title_regex

        def found():
            self.check_running()
            wins = self.windows(pattern)
            # xdotool may list a window again as it is being mapped; the largest one is the top level.
            return max(wins, key=lambda w: self.geometry(w).w * self.geometry(w).h) if wins else None
        return wait_until(found, bound_s, "a window titled %r" % title_regex)

    def wait_no_window(self, title_regex, bound_s=WAIT_BOUND_S, exact=False):
        pattern = "^(%s)$" % title_regex if exact else title_regex
        wait_until(lambda: not self.windows(pattern), bound_s, "no window titled %r" % title_regex)

    def geometry(self, wid):
        """The window's place on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        v = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return Region(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"])

    def focus_window(self, wid):
        """Gives the window the keyboard the way a click on it would (no window manager runs here)."""
        self.xdotool("windowfocus", "--sync", wid)

    def check_running(self):
        if self.proc is not None and self.proc.poll() is not None:
            raise AssertionError("the program ended (exit %s); see %s/program.out" % (self.proc.returncode,
                                                                                    self.folder))

    # ---- the screen -----------------------------------------------------------------------------------------

    def grab(self, region=None):
        """The screen (or a region of it) as a PIL image."""
        path = os.path.join(self.folder, "grab.png")
        r = subprocess.run(["import", "-display", self.display, "-window", "root", "png:" + path], env=self.env,
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("import failed: %s" % r.stderr.decode(errors="replace"))
        img = Image.open(path)
        img.load()
        return img.crop(region.box()) if region else img

    def screenshot(self, label, region=None):
        """Saves the screen (or a region) to the scenario's folder; returns the image."""
        img = self.grab(region)
        self.shot_count += 1
        img.save(os.path.join(self.shots, "%02d_%s.png" % (self.shot_count, re.sub(r"[^\w.-]", "_", label))))
        return img

    def wait_region_change(self, region, before, bound_s=WAIT_BOUND_S, threshold=1.0):
        """Waits until the region differs from the image `before` by more than threshold (mean, 0-255)."""
        def changed():
            now = self.grab(region)
            return now if image_difference(now, before) > threshold else None
        return wait_until(changed, bound_s, "%r to change" % region)

    def wait_region_match(self, region, reference, bound_s=WAIT_BOUND_S, threshold=1.0):
        """Waits until the region looks like the image `reference` (mean difference at most threshold)."""
        def same():
            now = self.grab(region)
            return now if image_difference(now, reference) <= threshold else None
        return wait_until(same, bound_s, "%r to match" % region)

    def wait_region_steady(self, region, bound_s=WAIT_BOUND_S, settle=3):
        """Waits until the region shows the same picture on `settle` grabs in a row (painting finished)."""
        state = {"last": None, "same": 0}

        def steady():
            now = self.grab(region)
            if state["last"] is not None and image_difference(now, state["last"]) == 0:
                state["same"] += 1
            else:
                state["same"] = 0
            state["last"] = now
            return now if state["same"] >= settle - 1 else None
        return wait_until(steady, bound_s, "%r to settle" % region)

    # ---- the program folder and its database ----------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def first_password(self):
        if self.admin_password:
            return self.admin_password
        with open(self.path("FirstLogin.txt"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        return lines[1]

    def db_socket(self):
        folder = self.path("LocalDB")
        inside = os.path.join(folder, "mysqld.sock")
        if len(inside.encode()) < 100:
            return inside
        digest = hashlib.sha1(folder.encode()).hexdigest()[:12]
        return os.path.join(os.environ.get("TMPDIR", "/tmp"), "tz-db-%d-%s.sock" % (os.getuid(), digest))

    def query(self, sql, database="virivedoza"):
        """Runs one SELECT on the program's local server (read-only session) and returns the rows as lists of
        strings (None for NULL)."""
        if not re.match(r"^\s*(SELECT|SHOW|DESCRIBE)\b", sql, re.I):
            raise ValueError("read-only queries only")
        import pwd
        user = "root" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name
        r = subprocess.run(
            ["mariadb", "--no-defaults", "--socket=" + self.db_socket(), "-u", user, "--batch", "--raw",
             "--skip-column-names", "--default-character-set=utf8mb4", database,
             "-e", "SET SESSION TRANSACTION READ ONLY; " + sql],
            capture_output=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("query failed: %s: %s" % (sql, r.stderr.decode(errors="replace")))
        rows = []
        for line in r.stdout.decode("utf-8").split("\n"):
            if line == "":
                continue
            rows.append([None if c == "NULL" else c for c in line.split("\t")])
        return rows

    def wait_rows(self, sql, condition=lambda rows: bool(rows), bound_s=WAIT_BOUND_S, database="virivedoza"):
        """Waits until the query's rows satisfy condition; returns them."""
        state = {}

        def ok():
            state["rows"] = self.query(sql, database)
            return condition(state["rows"])
        try:
            wait_until(ok, bound_s, "rows of %r" % sql)
        except AssertionError as e:
            raise AssertionError("%s; last rows: %r" % (e, state.get("rows")))
        return state["rows"]

    # ---- steps users take -----------------------------------------------------------------------------------

    def wait_login_window(self):
        return self.wait_window("Tesk-Zirure Login", START_BOUND_S, exact=True)

    def login(self, user=None, password=None):
        """Logs in through the login window: the user field is filled in already on a new installation; the
        password is typed into the field that has the focus and Return presses the default button. Returns the
        main window's id."""
        login = self.wait_login_window()
        self.login_window = login
        g = self.geometry(login)
        self.screenshot("login")
        # The pointer over the dialog keeps the keyboard there (no window manager moves it elsewhere).
        self.focus_window(login)
        if user is not None:
            self.key("shift+Tab")
            self.key("ctrl+a")
            self.type(user)
            self.key("Tab")
        self.key("ctrl+a")
        self.type(password if password is not None else self.first_password())
        self.key("Return")
        main = self.wait_window("Tesk-Zirure", START_BOUND_S, exact=True)
        self.wait_no_window("Tesk-Zirure Login", WAIT_BOUND_S, exact=True)
        self.main_window = main
        return main


def _alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class ScenarioTest(unittest.TestCase):
    """Base of a scenario: self.app is a started program (not logged in) for each test."""

    language = "USA"
    admin_password = None

    def setUp(self):
        self.app = Program(self.id().split(".")[-1], admin_password=self.admin_password, language=self.language)
        self.app.before_launch = self.before_launch
        self.addCleanup(self._finish)
        self.app.__enter__()

    def before_launch(self, app):
        """Settings and peers in place before the program starts (a scenario's own)."""

    def _finish(self):
        # Failures are on the result by the time cleanups run: a failed scenario keeps its folder.
        result = getattr(self._outcome, "result", None)
        failed = result is not None and any(t is self for t, _ in result.failures + result.errors)
        if failed:
            self.app.__exit__(AssertionError, None, None)
        else:
            self.app.__exit__(None, None, None)


def main():
    unittest.main(verbosity=2)


# ---- steps through the main window ----------------------------------------------------------------------------
# Places below are relative to the window they name (found by its title and geometry); each says what is there.

def main_place(app, dx, dy):
    g = app.geometry(app.main_window)
    return g.x + dx, g.y + dy


def click_main(app, dx, dy, repeat=1):
    x, y = main_place(app, dx, dy)
    app.click(x, y, repeat=repeat)


def main_region(app, dx, dy, w, h):
    return app.geometry(app.main_window).sub(dx, dy, w, h)


# The left panel's tab buttons, the registration page's fields, the reservation list's first row, the work area's
# tabs and the patient page's lists, as laid out at 1366x768.
SEARCH_TAB = (61, 104)
REGISTRATION_TAB = (161, 104)
LEFT_PANEL = (12, 118, 226, 640)
REG_CHART_NO = (152, 137)
REG_FIRST_NAME = (152, 158)
REG_LAST_NAME = (152, 179)
REG_BIRTH_YEAR = (35, 271)
REG_BIRTH_MONTH = (100, 271)
REG_BIRTH_DAY = (158, 271)
REG_REGISTER = (152, 437)
RESERVATION_ROW1 = (60, 442)
PATIENT_TAB = (299, 104)
PANORAMA_TAB = (724, 104)
PATIENT_LIST = (273, 170, 316, 340)
PATIENT_ROW1 = (390, 180)
IMAGE_LIST = (614, 170, 564, 550)
IMAGE_LIST_ROW_H = 20
IMAGE_TYPE_HEADER = (700, 160)
VIEWER_AREA = (258, 150, 940, 605)
VIEWER_PAGE_LABEL = (630, 124, 130, 22)
MENU_IMAGE_MANAGEMENT = (135, 8)
MENU_IMPORT_IMAGES = (142, 30)


def register_patient(app, chart_no, first, last, year, month, day):
    """Registration page: types the patient and presses Register; the order waits in the reservation list."""
    left = main_region(app, *LEFT_PANEL)
    before = app.grab(left)
    click_main(app, *REGISTRATION_TAB)
    app.wait_region_change(left, before)
    for place, text in ((REG_CHART_NO, chart_no), (REG_FIRST_NAME, first), (REG_LAST_NAME, last),
                        (REG_BIRTH_YEAR, year), (REG_BIRTH_MONTH, month), (REG_BIRTH_DAY, day)):
        click_main(app, *place)
        app.type(text)
    app.screenshot("registration_typed")
    click_main(app, *REG_REGISTER)
    app.wait_rows("SELECT PATIENT_ID FROM orderlist WHERE PATIENT_ID = '%s'" % chart_no)


def admit_first_reservation(app, chart_no):
    """A double click on the reservation list's first row makes the order a patient, listed on the patient page."""
    patients = main_region(app, *PATIENT_LIST)
    before = app.grab(patients)
    click_main(app, *RESERVATION_ROW1, repeat=2)
    app.wait_rows("SELECT PATIENT_ID FROM patient WHERE PATIENT_ID = '%s'" % chart_no)
    app.wait_region_change(patients, before)
    app.wait_region_steady(patients)


def select_first_patient(app):
    """Clicks the patient list's first row (the patient's images are listed then)."""
    images = main_region(app, *IMAGE_LIST)
    before = app.grab(images)
    click_main(app, *PATIENT_ROW1)
    return before


def open_import_dialog(app):
    click_main(app, *MENU_IMAGE_MANAGEMENT)
    click_main(app, *MENU_IMPORT_IMAGES)
    return app.wait_window("^Import images")


# The import dialog: its list, its type choice and buttons; the file dialog's type choice and file list.
IMPORT_LIST = (10, 30, 580, 450)
IMPORT_TYPE_COMBO = (753, 330)
IMPORT_LOAD = (691, 409)
IMPORT_INPUT = (815, 409)
IMPORT_CLOSE = (815, 455)
OPEN_TYPE_COMBO = (309, 388)
OPEN_FILE_LIST = (249, 202)


def _in(app, wid, dx, dy):
    g = app.geometry(wid)
    return g.x + dx, g.y + dy


def choose_files(app, dialog, folder, name=None, filter_steps=0):
    """In the import dialog: Load files, then in the file dialog go to the folder (typed), pick the file type
    filter_steps entries further down the type list, and take the named file or (name None) every file shown."""
    listing = app.geometry(dialog).sub(*IMPORT_LIST)
    before = app.grab(listing)
    app.click(*_in(app, dialog, *IMPORT_LOAD))
    opened = app.wait_window("^Open")
    if name is not None:
        app.type(os.path.join(folder, name))
        app.key("Return")
    else:
        app.type(folder.rstrip("/") + "/")
        app.key("Return")
        if filter_steps:
            app.click(*_in(app, opened, *OPEN_TYPE_COMBO))
            app.key(*(["Down"] * filter_steps), "Return")
        app.click(*_in(app, opened, *OPEN_FILE_LIST))
        app.key("ctrl+a")
        app.screenshot("files_chosen")
        app.key("Return")
    wait_until(lambda: opened not in app.windows("^Open"), WAIT_BOUND_S, "the file dialog to close")
    app.wait_region_change(listing, before)


def choose_import_type(app, dialog, steps):
    """Picks the image type `steps` entries below the first (PANORAMA) for the selected rows."""
    app.click(*_in(app, dialog, *IMPORT_TYPE_COMBO))
    app.key("Home", *(["Down"] * steps), "Return")


def import_folder_and_picture(app, folder, picture, patient_id, dicom_count):
    """The import dialog: every DICOM file of the folder as panoramas, the picture as a camera image; Input;
    waits for their rows and closes the dialog."""
    dialog = open_import_dialog(app)
    choose_files(app, dialog, folder, filter_steps=1)  # the second file type: DICOM files
    choose_import_type(app, dialog, 0)  # PANORAMA
    choose_files(app, dialog, os.path.dirname(picture), name=os.path.basename(picture))
    choose_import_type(app, dialog, 3)  # CAMERA
    app.screenshot("import_list")
    app.click(*_in(app, dialog, *IMPORT_INPUT))
    app.wait_rows("SELECT COUNT(*) FROM image WHERE PATIENT_ID = '%s'" % patient_id,
                  lambda rows: int(rows[0][0]) == dicom_count + 1)
    app.screenshot("imported")
    app.click(*_in(app, dialog, *IMPORT_CLOSE))
    app.wait_no_window("^Import images")


def make_dicom_folder(folder, patient_id, count, rows=400, cols=600):
    """Writes count DICOM files (digital X-ray, 12 bits): image i shows i bright bars. Returns their paths."""
    import numpy as np
    from pydicom.dataset import FileDataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid
    from PIL import ImageDraw
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID = meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.PatientName = "Scenario^Sam"
        ds.PatientID = patient_id
        ds.Modality = "PX"
        ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
        ds.StudyDate, ds.StudyTime, ds.InstanceNumber = "20240102", "101500", i + 1
        img = Image.new("L", (cols, rows), 0)
        d = ImageDraw.Draw(img)
        for k in range(i + 1):
            d.rectangle([20 + k * 60, 40, 60 + k * 60, rows - 40], fill=255)
        ds.Rows, ds.Columns = rows, cols
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
        ds.PixelData = (np.asarray(img, dtype=np.uint16) * 16).tobytes()
        path = os.path.join(folder, "pano_%02d.dcm" % (i + 1))
        ds.save_as(path, write_like_original=False)
        paths.append(path)
    return paths


def make_jpeg(path):
    img = Image.new("RGB", (640, 480), (30, 60, 90))
    from PIL import ImageDraw
    ImageDraw.Draw(img).ellipse([100, 100, 500, 400], fill=(220, 180, 40))
    img.save(path, quality=92)
    return path


def stored_file(app, file_path, file_name):
    """The stored file of an image row: the store is E:\\DICOM, below the program folder."""
    return app.path("drives", "E", "DICOM", *file_path.strip("\\").split("\\"), file_name)
