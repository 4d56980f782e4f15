# Shared by the accessibility and keyboard tests: the real program started on
# the AT-SPI bus of the private session, read back as a screen reader reads
# it, and driven with real X input through xdotool. Imported, not run.
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

WORK = tempfile.mkdtemp()


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    shot = os.path.join(WORK, "failure.png")
    if subprocess.call(["import", "-window", "root", shot], stderr=subprocess.DEVNULL) == 0:
        print("screenshot: " + shot, file=sys.stderr)
    sys.exit(1)


def pump(seconds=0.0):
    """Lets the AT-SPI events that arrived meanwhile reach their listeners."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(condition, what, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            value = condition()
        except Exception:  # an object that went away meanwhile is not there yet
            value = None
        if value:
            return value
        time.sleep(0.05)
    fail(what)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def key(*names):
    for name in names:
        xdotool("key", name)
        time.sleep(0.15)


def click_at(x, y, repeat=1):
    xdotool("mousemove", str(x), str(y))
    time.sleep(0.2)
    xdotool("click", "--repeat", str(repeat), "--delay", "60", "1")


def visible_window(title):
    """The X window shown under exactly this title, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def expect_no_window(title, seconds=1.0):
    time.sleep(seconds)
    if visible_window(title):
        fail('"%s" opened though it should not have' % title)


def type_path_into_requester(title, path):
    wait_for(lambda: visible_window(title), 'no "%s" requester' % title)
    time.sleep(0.5)
    xdotool("type", "--delay", "5", path)
    key("Return")


def make_picture(name):
    """A 640 x 480 colour ramp: every filter of the catalogue changes it."""
    path = os.path.join(WORK, name)
    subprocess.run(["convert", "-size", "480x640", "gradient:#ff8000-#2040c0", "-rotate", "90", path], check=True)
    return path


class Program:
    def __init__(self, binary):
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.process = subprocess.Popen([binary], env=environment)
        self.app = wait_for(self._find, "the program never appeared on the AT-SPI bus")

    def _find(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.process.pid and app.childCount > 0:
                return app
        return None

    def window(self, name, role=pyatspi.ROLE_FRAME):
        for child in self.app:
            if child is not None and child.getRole() == role and child.name == name:
                return child
        return None

    def wait_window(self, name, role=pyatspi.ROLE_FRAME):
        return wait_for(lambda: self.window(name, role), 'no window named "%s"' % name)

    def alive(self):
        return self.process.poll() is None

    def expect_alive(self, after):
        if not self.alive():
            fail("the program ended after " + after)

    def wait_exit(self, seconds=15):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            fail("the program did not end")

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


def focused(accessible):
    """Whether the object, or for a list one of its rows, has the keyboard focus."""
    if accessible.getState().contains(pyatspi.STATE_FOCUSED):
        return True
    if accessible.getRole() == pyatspi.ROLE_LIST:
        return any(row is not None and row.getState().contains(pyatspi.STATE_FOCUSED) for row in accessible)
    return False


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def centre(accessible):
    x, y, width, height = extents(accessible)
    return x + width // 2, y + height // 2


def grab(accessible):
    """The pixels on the screen where the object is, as raw RGB bytes."""
    x, y, width, height = extents(accessible)
    shot = os.path.join(WORK, "screen.png")
    subprocess.run(["import", "-window", "root", shot], check=True)
    return subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "rgb:-"],
                          check=True, capture_output=True).stdout


def run(main):
    """Runs a test's steps and always ends the program it started; the work
    folder stays behind only when the test failed, for its screenshot."""
    program = None

    def started(binary):
        nonlocal program
        program = Program(binary)
        return program

    try:
        main(started)
    finally:
        if program is not None:
            program.kill()
    shutil.rmtree(WORK, ignore_errors=True)
    print("PASS")
