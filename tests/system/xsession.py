"""Driving programs in the X display as a user does, with xdotool only:
windows are found by title, every wait has a deadline."""
import ctypes
import fcntl
import os
import re
import shutil
import struct
import subprocess
import time


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def visible_windows(title):
    """Ids of the visible windows whose title is exactly `title`."""
    # xdotool takes a POSIX extended regular expression.
    pattern = "^%s$" % re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", title)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], capture_output=True, text=True)
    return found.stdout.split()


def first_window(*titles):
    """(title, id) of a visible window with the first of `titles` that has one."""
    for title in titles:
        ids = visible_windows(title)
        if ids:
            return title, ids[0]
    return None


# The program under test, when set: a wait ends at once if it has ended.
watched = None


def wait_until(condition, what, seconds=20.0):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if watched is not None and watched.poll() is not None:
            raise AssertionError("the program ended (exit %d) while waiting for %s" % (watched.returncode, what))
        if time.monotonic() > deadline:
            raise AssertionError("waited %.0f s for %s" % (seconds, what))
        time.sleep(0.05)


def wait_for_window(title, seconds=20.0):
    return wait_until(lambda: (visible_windows(title) or [None])[0], 'the window "%s"' % title, seconds)


def wait_for_no_window(title, seconds=20.0):
    wait_until(lambda: not visible_windows(title), 'the window "%s" to close' % title, seconds)


def focus(window):
    # No window manager runs in the test display: focus is set directly.
    xdotool("windowfocus", "--sync", window)


def keys(*names):
    xdotool("key", "--delay", "30", *names)


def click(window, left, top):
    """A left click at (left, top) inside the window."""
    xdotool("mousemove", "--window", window, str(left), str(top), "click", "1")


def type_text(text):
    keep_keys_for(text)
    xdotool("type", "--delay", "15", text)


def keep_keys_for(text):
    """Gives each character of `text` that the keyboard map lacks a key of
    its own, for as long as the display lives. Left to itself, xdotool maps
    such a character for one keystroke and takes the key back at once; a
    program slow to read the keyboard map (GTK reads it when it gets to the
    keystroke) then reads the map without it, and the character is lost."""
    # Keysyms of characters past ASCII: Latin-1 ones are their code points,
    # the others the code point plus 0x1000000.
    wanted = {ord(c) if ord(c) <= 0xFF else 0x1000000 + ord(c) for c in text if ord(c) > 0x7F}
    if not wanted:
        return
    # One test at a time changes the map: tests share the display.
    lock_path = os.path.join("/tmp", "orvessa-keymap%s.lock" % re.sub(r"\W", "_", os.environ["DISPLAY"]))
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        table = subprocess.run(["xmodmap", "-pke"], check=True, capture_output=True, text=True).stdout
        mapped, free = set(), []
        for line in table.splitlines():
            code, _, names = line.partition("=")
            if not names.split():
                free.append(int(code.split()[1]))
            mapped.update(names.split())
        for keysym in sorted(wanted):
            if keysym_name(keysym) in mapped:
                continue
            if not free:
                raise AssertionError("no free key left in the keyboard map for %r" % text)
            subprocess.run(["xmodmap", "-e", "keycode %d = 0x%x 0x%x" % (free.pop(), keysym, keysym)], check=True)


def keysym_name(keysym):
    """The name xmodmap shows for `keysym` ("aacute" for 0xE1)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XKeysymToString.restype = ctypes.c_char_p
    x11.XKeysymToString.argtypes = [ctypes.c_ulong]
    name = x11.XKeysymToString(keysym)
    return name.decode() if name else "0x%x" % keysym

def geometry(window):
    """(x, y, width, height) of the window on the screen."""
    values = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", window).split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def screenshot(window, path):
    """A picture of the window's area of the screen, with whatever lies over
    it, as the user sees it; returns its (width, height)."""
    left, top, width, height = geometry(window)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage", path],
                   check=True, capture_output=True)
    return png_size(path)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s is not a PNG image" % path)
    return struct.unpack(">II", header[16:24])


def require_display():
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no X display: run under xvfb-run")
    for tool in ("xdotool", "xmodmap", "import"):
        if not shutil.which(tool):
            raise SystemExit("%s is missing: run scripts/setup.sh" % tool)


def _display():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    return x11, display


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def pointer_name():
    """The name of the pointer shown now ("progress", "left_ptr"...), as the
    cursor theme named it; empty for one without a name (the X default, or
    a frame of an animated pointer)."""
    return pointer()[0]


def pointer():
    """(name, serial) of the pointer shown now: an animated pointer shows
    frame after frame, each of its own serial and without a name."""
    x11, display = _display()
    try:
        xfixes = ctypes.CDLL("libXfixes.so.3")
        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            raise AssertionError("the X server tells no pointer (XFIXES)")
        name, serial = image.contents.name, image.contents.cursor_serial
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XFree(image)
        return (name.decode() if name else ""), serial
    finally:
        x11.XCloseDisplay(display)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(window):
    """Asks the window to close, as a window manager's close button does
    (WM_DELETE_WINDOW): the test display has no window manager."""
    x11, display = _display()
    try:
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        message = _ClientMessage(type=33, send_event=1, display=display, window=int(window),
                                 message_type=x11.XInternAtom(display, b"WM_PROTOCOLS", 0), format=32)
        message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(message))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def screen_size():
    width, height = xdotool("getdisplaygeometry").split()
    return int(width), int(height)


def visible_windows_of_any_name():
    """Ids of every visible window, named or not (a menu, a list popped up)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], capture_output=True, text=True)
    return found.stdout.split()
