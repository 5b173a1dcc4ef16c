"""A desktop for tests of the real program: an X server (Xvfb), a window
manager (openbox), a session bus and the accessibility bus with its registry,
all private to one test, and helpers that find and work controls through
assistive technology (AT-SPI), as a screen reader or a user would.

Use:

    from desktop_session import DesktopSession, skip_unless_available

    skip_unless_available()              # exit 77 (ctest: skipped) with the reason
    with DesktopSession() as s:
        prog = s.start_program(s.binary("KALVO_BINARY"), cwd=data_dir)
        app = s.app("kalvo", prog.pid)   # the program's accessible application
        s.press(s.find(app, "Выход", "menu item"))
        s.wait_exit(prog)

One session per process: the accessibility library stays connected to the
buses of the first session it saw.

Every wait polls its condition until it holds or a guard (default 20 s)
runs out; a guard that runs out fails the test with what was awaited.
Nothing here sleeps a fixed time.

The session's processes are children of the test and are ended, by their
process ids, when the session ends (also when the test fails).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
GUARD = 20.0

_TOOLS = {
    "Xvfb": "xvfb",
    "openbox": "openbox",
    "dbus-daemon": "dbus",
    "xprop": "x11-utils",
}
_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def missing():
    """What the desktop tests need and this machine lacks (Debian package names)."""
    out = [pkg for tool, pkg in _TOOLS.items() if shutil.which(tool) is None]
    if not os.path.exists(_BUS_LAUNCHER):
        out.append("at-spi2-core")
    try:
        import gi  # noqa: F401
        gi.require_version("Atspi", "2.0")
        import pyatspi  # noqa: F401
    except (ImportError, ValueError):
        out.append("python3-pyatspi")
    return out


def skip_unless_available():
    """Ends the test as skipped, saying why, when the desktop cannot be had."""
    lacking = missing()
    if lacking:
        print("SKIPPED: the desktop tests need these Debian packages, which are not installed: "
              + " ".join(lacking) + " (scripts/setup.sh installs them)")
        sys.exit(SKIP)


def _pump():
    """Delivers the accessibility events that arrived (to the listeners)."""
    try:
        from gi.repository import GLib
        ctx = GLib.MainContext.default()
        while ctx.pending():
            ctx.iteration(False)
    except ImportError:
        pass


def wait_for(cond, what, guard=GUARD, step=0.02):
    """Polls cond() until it is truthy; returns its value. Fails after guard."""
    end = time.monotonic() + guard
    while True:
        try:
            value = cond()
        except Exception:  # a control going away while we look
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("waited %.0f s for %s" % (guard, what))
        time.sleep(step)
        _pump()


class DesktopSession:
    def __init__(self, width=1280, height=1024):
        self.width = width
        self.height = height
        self.tmp = tempfile.mkdtemp(prefix="kalvo-desktop-")
        self.env = dict(os.environ)
        self._procs = []  # (name, Popen), in start order
        self._programs = []
        self._logs = []

    # ---- life ------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.config = os.path.join(self.tmp, "config")
        os.makedirs(self.config)
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                  "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"):
            self.env.pop(k, None)
        self.env.update({
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": self.config,
            "HOME": self.tmp,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "NO_AT_BRIDGE": "0",
        })
        # The X server picks a free display and tells us which.
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (self.width, self.height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=self.log("xvfb"))
        os.close(w)
        self._procs.append(("Xvfb", xvfb))
        display = self._read_line(r, "the X server's display number")
        self.env["DISPLAY"] = ":" + display
        # The session bus.
        r, w = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w],
                               pass_fds=(w,), env=self.env, stdout=subprocess.DEVNULL,
                               stderr=self.log("dbus"))
        os.close(w)
        self._procs.append(("dbus-daemon", bus))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_line(r, "the session bus address")
        # The accessibility bus and its registry, before any program starts
        # (a program looks for the bus once, when it starts).
        launcher = subprocess.Popen([_BUS_LAUNCHER, "--launch-immediately"], env=self.env,
                                    stdout=subprocess.DEVNULL,
                                    stderr=self.log("at-spi"))
        self._procs.append(("at-spi-bus-launcher", launcher))
        wait_for(lambda: self._a11y_address(), "the accessibility bus")
        # The window manager.
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=self.log("openbox"))
        self._procs.append(("openbox", wm))
        wait_for(self._wm_ready, "the window manager")
        # This process speaks to the same buses (pyatspi reads the environment
        # when it first connects).
        for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[k] = self.env[k]
        import pyatspi  # noqa: F401  (connects now, to this session)
        self.pyatspi = pyatspi

    def stop(self):
        for p in self._programs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for name, p in reversed(self._procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self._procs.clear()
        for f in self._logs:
            f.close()
        self._logs.clear()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def log(self, name):
        """A log file of the session (kept until the session ends)."""
        f = open(os.path.join(self.tmp, name + ".log"), "a")
        self._logs.append(f)
        return f

    def _read_line(self, fd, what):
        data = b""
        end = time.monotonic() + GUARD
        with os.fdopen(fd, "rb", buffering=0) as f:
            while not data.endswith(b"\n"):
                if time.monotonic() > end:
                    raise AssertionError("no answer for " + what)
                chunk = f.read(1)
                if not chunk:
                    break
                data += chunk
        line = data.decode().strip()
        if not line:
            raise AssertionError("no answer for " + what)
        return line

    def _a11y_address(self):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True, text=True, timeout=5)
        return out.returncode == 0 and "unix:" in out.stdout

    def _wm_ready(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                             capture_output=True, text=True, timeout=5)
        return out.returncode == 0 and "window id" in out.stdout

    # ---- programs ----------------------------------------------------------

    @staticmethod
    def binary(variable):
        path = os.environ.get(variable)
        if not path or not os.path.exists(path):
            raise AssertionError("%s does not name a built program (%r)" % (variable, path))
        return os.path.abspath(path)

    def start_program(self, path, cwd, args=(), env=None):
        e = dict(self.env)
        if env:
            e.update(env)
        log = self.log(os.path.basename(path))
        p = subprocess.Popen([path, *args], cwd=cwd, env=e, stdout=log, stderr=log)
        self._programs.append(p)
        return p

    def wait_exit(self, program, guard=GUARD):
        try:
            return program.wait(timeout=guard)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %.0f s" % guard)

    def settings_file(self):
        return os.path.join(self.config, "kalvo.INI")

    # ---- assistive technology -------------------------------------------------

    def app(self, name, pid=None, guard=GUARD):
        """The accessible application of a running program."""
        def look():
            desktop = self.pyatspi.Registry.getDesktop(0)
            for a in desktop:
                if a is None or a.name != name:
                    continue
                if pid is None or a.get_process_id() == pid:
                    return a
            return None
        return wait_for(look, "the application %r on the accessibility bus" % name, guard)

    def find_all(self, root, name=None, role=None, pred=None, limit=None):
        """Every accessible below root with that name and role (None: any)."""
        out = []

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                count = node.childCount
            except Exception:
                return
            for i in range(count):
                try:
                    c = node.getChildAtIndex(i)
                except Exception:
                    continue
                if c is None:
                    continue
                try:
                    role_name = c.getRoleName()
                    hit = (name is None or c.name == name) and (role is None or role_name == role) and \
                        (pred is None or pred(c))
                except Exception:  # went away while we looked
                    continue
                if hit:
                    out.append(c)
                    if limit and len(out) >= limit:
                        return
                # A table's cells are reached through its table interface.
                if role_name != "table":
                    walk(c, depth + 1)
                if limit and len(out) >= limit:
                    return

        walk(root, 0)
        return out

    def find(self, root, name=None, role=None, pred=None):
        found = self.find_all(root, name, role, pred, limit=1)
        return found[0] if found else None

    def wait_find(self, root, name=None, role=None, pred=None, guard=GUARD, showing=False):
        def look():
            return self.find(root, name, role,
                             lambda c: (not showing or self.has_state(c, "showing")) and (pred is None or pred(c)))
        return wait_for(look, "%s %r" % (role or "a control", name), guard)

    def has_state(self, acc, state):
        states = acc.getState().getStates()
        return any(self.pyatspi.stateToString(s) == state for s in states)

    def press(self, acc, action=None):
        """Does the control's action (its first, or the one named)."""
        a = acc.queryAction()
        index = 0
        if action is not None:
            names = [a.getName(i) for i in range(a.nActions)]
            index = names.index(action)
        if not a.doAction(index):
            raise AssertionError("the action of %r refused" % acc.name)

    def text(self, acc):
        t = acc.queryText()
        return t.getText(0, t.characterCount)

    def set_text(self, acc, value):
        acc.queryEditableText().setTextContents(value)

    def extents(self, acc):
        """x, y, width, height on the screen."""
        e = acc.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def click(self, acc, dx=None, dy=None):
        """Clicks the left mouse button on the control (its middle, or dx, dy
        pixels into it), as the mouse does: the window comes to the front and
        takes the keyboard."""
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        x, y, w, h = self.extents(acc)
        Atspi.generate_mouse_event(x + (w // 2 if dx is None else dx), y + (h // 2 if dy is None else dy), "b1c")

    def focus(self, acc):
        """Asks for the focus; answers None (so it can stand in a wait's
        condition before the check of the focused state)."""
        acc.queryComponent().grabFocus()
        return None

    _KEYSYMS = {"Menu": 0xFF67, "F10": 0xFFC7, "Return": 0xFF0D, "Down": 0xFF54, "Up": 0xFF52,
                "Insert": 0xFF63, "Delete": 0xFFFF, "Escape": 0xFF1B, "Tab": 0xFF09}
    # Key codes of the modifiers in the X server's default (evdev) keymap.
    _MODIFIERS = {"Shift": 50, "Control": 37, "Alt": 64}

    def key(self, name, modifiers=()):
        """Types a key by its X keysym ("Menu", "F10", or one character) to
        the focused window, as the keyboard does, with modifiers ("Shift",
        "Control") held around it."""
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        sym = self._KEYSYMS[name] if name in self._KEYSYMS else ord(name)
        held = [self._MODIFIERS[m] for m in modifiers]
        for code in held:
            Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
        try:
            if held and name in ("F10",):
                Atspi.generate_keyboard_event(76, None, Atspi.KeySynthType.PRESSRELEASE)
            else:
                Atspi.generate_keyboard_event(sym, None, Atspi.KeySynthType.SYM)
        finally:
            for code in reversed(held):
                Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)

    # ---- events ----------------------------------------------------------------

    def watch_popups(self):
        """From now on, remembers every pop-up menu that is shown (a pop-up
        is a window of its own, announced by an event, not a child in the
        tree)."""
        self.popups = []

        def shown(e):
            try:
                if e.detail1 == 1 and e.source.getRoleName() == "popup menu":
                    self.popups.append(e.source)
            except Exception:  # gone already
                pass
        self._popup_listener = shown
        self.pyatspi.Registry.registerEventListener(shown, "object:state-changed:showing")

    def wait_popup(self, name, guard=GUARD):
        """The next pop-up menu of that name to be shown."""
        from gi.repository import GLib
        def look():
            GLib.MainContext.default().iteration(False)
            for p in self.popups:
                try:
                    if p.name == name and self.has_state(p, "showing"):
                        return p
                except Exception:
                    pass
            return None
        popup = wait_for(look, "a pop-up menu %r" % name, guard)
        self.popups.clear()
        return popup

    def table_rows(self, table):
        t = table.queryTable()
        return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]

    def table_headers(self, table):
        t = table.queryTable()
        return [t.getColumnDescription(c) for c in range(t.nColumns)]


def load_course(folder, banks=("probel", "verno", "otvet")):
    """The sample course's banks imported into folder with kalvo-data."""
    tool = DesktopSession.binary("KALVO_DATA_BINARY")
    course = os.environ["KALVO_COURSE_DIR"]
    for bank in banks:
        subprocess.run([tool, "-C", folder, "import", bank, os.path.join(course, bank + ".gift")], check=True,
                       capture_output=True)


class ProgramTestCase(unittest.TestCase):
    """One running copy of the program on a fresh data folder that holds the
    sample course's banks (those named in banks), shared by the tests of the
    class: cls.data, cls.s (the session), cls.prog, cls.app and cls.frame."""

    banks = ("probel", "verno", "otvet")
    prefix = "kalvo-data-"

    @classmethod
    def prepare(cls):
        """Called after the banks are loaded, before the program starts."""

    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp(prefix=cls.prefix)
        load_course(cls.data, cls.banks)
        cls.prepare()
        cls.s = DesktopSession().__enter__()
        try:
            cls.prog = cls.s.start_program(DesktopSession.binary("KALVO_BINARY"), cwd=cls.data)
            cls.app = cls.s.app("kalvo", cls.prog.pid)
            cls.frame = cls.s.wait_find(cls.app, role="frame")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.s.__exit__(None, None, None)
        shutil.rmtree(cls.data, ignore_errors=True)


def read_settings(path, section, key):
    """One value of the settings file ("" when it is missing)."""
    current = None
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line.startswith("[") and line.endswith("]"):
                    current = line[1:-1]
                elif current == section and "=" in line:
                    k, v = line.split("=", 1)
                    if k.strip() == key:
                        return v.strip()
    except FileNotFoundError:
        pass
    return ""


def write_settings(path, sections):
    """Writes a settings file: {section: {key: value}}."""
    with open(path, "w", encoding="utf-8") as f:
        for section, keys in sections.items():
            f.write("[%s]\n" % section)
            for k, v in keys.items():
                f.write("%s=%s\n" % (k, v))
