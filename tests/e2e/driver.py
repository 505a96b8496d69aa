"""Drives the real download manager under Xvfb, the way a user would.

A Session starts a private X display (Xvfb), the stand-in vendor server on a content folder
and the program in a throwaway home folder, and offers what a user does: wait for a window by
its title, click a control by its design rectangle (twips), press keys, type, read and close
message boxes, take screenshots. Every wait has a timeout; when one runs out, a screenshot of
the whole screen is saved and the program's error output is printed.

Python standard library only, plus the commands Xvfb, xdotool and ImageMagick's import.

    with Session(program, server, content, out_dir) as s:
        s.start_program()
        w = s.wait_window("Tolvane Download Manager")
        s.click_control(w, "frmLanguage", "cmdGerman")
        ...
        assert s.wait_exit() == 0
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

TWIPS_PER_PIXEL = 15  # 96 dpi; Xvfb is started with -dpi 96

# Design rectangles (left, top, width, height in twips) of the controls the road passes,
# relative to the client area; a control on a frame names the frame.
FORMS = {
    "frmLanguage": {
        "size": (4230, 1245),
        "controls": {
            "cmdEnglish": (3750, 180, 345, 345, None),
            "cmdGerman": (3750, 765, 345, 345, None),
        },
    },
    "frmWait": {
        "size": (3255, 960),
        "controls": {
            "cmdCancel": (60, 630, 3150, 270, None),
        },
    },
    "frmDownload": {
        "size": (6090, 5160),
        "controls": {
            "fmeStart": (60, 90, 5955, 4440, None),
            "cmdNext": (3675, 3915, 2130, 420, "fmeStart"),
            "lstAvailable": (105, 885, 2745, 2985, None),
            "cmdRight": (2910, 1500, 210, 600, None),
            "cmdLeft": (2910, 2100, 210, 600, None),
            "lstDownload": (3150, 885, 2745, 2985, None),
            "cmdCancel": (90, 4035, 2835, 420, None),
            "cmdOK": (3120, 4050, 2895, 420, None),
            "chkShowInfo": (105, 4590, 240, 360, None),
            "lblShowInfo": (345, 4620, 5550, 540, None),
        },
    },
    "frmShowDownload": {
        "size": (5670, 2175),
        "controls": {
            "Frame1": (195, 750, 5310, 540, None),
            "lblProgress": (195, 1335, 5310, 240, None),
            "cmdCancel": (1905, 1620, 1815, 495, None),
        },
    },
    "frmMSGBox": {
        "size": (6105, 3495),
        "controls": {
            "chkConfirm": (720, 2160, 5055, 255, None),
            "cmdOK": (1680, 2760, 1455, 495, None),
            "cmdCancel": (3240, 2760, 1455, 495, None),
        },
    },
}


def form_size_px(form):
    w, h = FORMS[form]["size"]
    return (round(w / TWIPS_PER_PIXEL), round(h / TWIPS_PER_PIXEL))


def control_rect_px(form, control):
    """The control's rectangle in client pixels (left, top, width, height)."""
    controls = FORMS[form]["controls"]
    left, top, width, height, container = controls[control]
    while container:
        cl, ct, _, _, container = controls[container]
        left, top = left + cl, top + ct
    return tuple(round(v / TWIPS_PER_PIXEL) for v in (left, top, width, height))


class DriverError(AssertionError):
    pass


class Window:
    def __init__(self, wid, title, x, y, width, height):
        self.id, self.title = wid, title
        self.x, self.y, self.width, self.height = x, y, width, height

    @property
    def size(self):
        return (self.width, self.height)

    def __repr__(self):
        return f"Window({self.id}, {self.title!r}, {self.width}x{self.height}+{self.x}+{self.y})"


def _wait_for(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


class Session:
    """One display, one vendor server and one throwaway home; the program runs in them.

    out_dir receives screenshots (the ones asked for and the ones taken on failure); the
    work folder is removed at the end unless keep is true or a wait failed.
    """

    def __init__(self, program, server, content, out_dir=None, keep=False, name="session"):
        self.program = os.path.abspath(program)
        self.server_bin = os.path.abspath(server)
        self.content = os.path.abspath(content) if content else None
        self.work = tempfile.mkdtemp(prefix=f"tolvane-e2e-{name}-")
        self.out_dir = os.path.abspath(out_dir) if out_dir else os.path.join(self.work, "out")
        os.makedirs(self.out_dir, exist_ok=True)
        self.name = name
        self.keep = keep
        self.failed = False
        self.home = os.path.join(self.work, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.desktop = os.path.join(self.home, "Desktop")
        self.install_dir = os.path.join(self.data_home, "tolvane")
        self.settings_file = os.path.join(self.config_home, "tolvane", "settings.ini")
        self.bin_dir = os.path.join(self.work, "bin")
        self.runtime_dir = os.path.join(self.work, "runtime")
        self.xdg_open_log = os.path.join(self.work, "xdg-open.log")
        self.quarnel_log = os.path.join(self.work, "quarnel.log")
        self.request_log = os.path.join(self.work, "requests.log")
        self.server_url = None
        self.display = None
        self._xvfb = self._server = self._program = None
        self._files = []
        self._program_out = self._program_err = None
        self.exit_status = None
        for d in (self.config_home, self.data_home, self.desktop, self.bin_dir):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        self._write_xdg_open()

    # ----- life cycle -------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start_display()
            if self.content:
                self.start_server()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and not self.failed:
            self._diagnose(f"{exc_type.__name__}: {exc}")
        self.close()
        return False

    def close(self):
        for proc in (self._program, self._server, self._xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for f in self._files:
            f.close()
        if not (self.keep or self.failed):
            shutil.rmtree(self.work, ignore_errors=True)

    def _open(self, name, mode):
        f = open(os.path.join(self.work, name), mode)
        self._files.append(f)
        return f

    def start_display(self):
        read_fd, write_fd = os.pipe()
        self._xvfb_log = self._open("xvfb.log", "wb")
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=self._xvfb_log, stderr=subprocess.STDOUT)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(16)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise DriverError("Xvfb did not start (see %s)" % self._xvfb_log.name)
        self.display = ":" + number.decode().strip()

    def start_server(self, content=None):
        if content:
            self.content = os.path.abspath(content)
        out = self._open("server.out", "w+b")
        self._server = subprocess.Popen(
            [self.server_bin, "--content", self.content, "--log", self.request_log],
            stdout=out, stderr=subprocess.STDOUT)

        def listening():
            out.seek(0)
            for line in out.read().decode(errors="replace").splitlines():
                if line.startswith("listening on "):
                    return line[len("listening on "):].strip()
            return None

        self.server_url = _wait_for(listening, 10)
        if not self.server_url:
            raise DriverError("the vendor server did not start")
        return self.server_url

    def env(self, server_url=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "https_proxy",
                            "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                            "XDG_DESKTOP_DIR", "ALLUSERSPROFILE")}
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "PATH": self.bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "TOLVANE_QUARNEL_LOG": self.quarnel_log,
            "TOLVANE_SERVER_URL": server_url or self.server_url or "",
            "no_proxy": "127.0.0.1,localhost",
            "LANG": os.environ.get("LANG") or "C.UTF-8",
        })
        return env

    def start_program(self, args=(), server_url=None):
        """Starts the program; server_url overrides the stand-in server's address."""
        self._program_out = self._open("program.out", "w+b")
        self._program_err = self._open("program.err", "w+b")
        self._program = subprocess.Popen(
            [self.program, *args], env=self.env(server_url), cwd=self.work,
            stdout=self._program_out, stderr=self._program_err)
        return self._program

    def wait_exit(self, timeout=20):
        """The program's exit status; a failure when it does not end in time."""
        try:
            self.exit_status = self._program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end within {timeout} s")
        return self.exit_status

    def mapped_files(self):
        """The files the running program has mapped (its libraries among them)."""
        with open(f"/proc/{self._program.pid}/maps", encoding="utf-8", errors="replace") as f:
            return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}

    def program_stderr(self):
        if not self._program_err:
            return ""
        self._program_err.flush()
        with open(self._program_err.name, "rb") as f:
            return f.read().decode(errors="replace")

    # ----- failures ---------------------------------------------------------------------

    def _diagnose(self, message):
        self.failed = True
        shot = os.path.join(self.out_dir, f"FAILED-{self.name}-{int(time.time())}.png")
        try:
            self.screenshot_screen(shot)
        except Exception as e:  # the display may be gone
            shot = f"(no screenshot: {e})"
        print(f"\n[{self.name}] {message}\n  screen: {shot}\n  work folder kept: {self.work}")
        try:
            print(f"  open windows: {self.windows()}")
        except Exception:
            pass
        print("  program stderr:\n" + self.program_stderr())

    def fail(self, message):
        self._diagnose(message)
        raise DriverError(message)

    # ----- X commands -------------------------------------------------------------------

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env={**os.environ,
                                "DISPLAY": self.display}, capture_output=True, text=True,
                                timeout=20)
        if check and result.returncode != 0:
            raise DriverError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def windows(self):
        """Every mapped top-level window with a title."""
        ids = self.xdotool("search", "--onlyvisible", "--name", ".", check=False).split()
        found = []
        for wid in ids:
            out = self.xdotool("getwindowname", wid, "getwindowgeometry", "--shell", wid,
                               check=False)
            lines = out.splitlines()
            if not lines:
                continue
            geo = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
            try:
                found.append(Window(int(wid), lines[0], int(geo["X"]), int(geo["Y"]),
                                    int(geo["WIDTH"]), int(geo["HEIGHT"])))
            except (KeyError, ValueError):
                continue
        return found

    def find_windows(self, title, size=None):
        return [w for w in self.windows()
                if w.title == title and (size is None or w.size == tuple(size))]

    def wait_window(self, title, timeout=15, size=None, form=None, required=True):
        """Waits for a visible window with exactly this title (and size, or a form's size).
        When it does not come and is not required, the result is None."""
        if form and size is None:
            size = form_size_px(form)
        found = _wait_for(lambda: self.find_windows(title, size), timeout, 0.1)
        if not found and not required:
            return None
        if not found:
            what = f"{title!r}" + (f" of {size[0]}x{size[1]} px" if size else "")
            self.fail(f"no window {what} within {timeout} s")
        time.sleep(0.15)  # let the first paint reach the screen
        return found[0]

    def wait_gone(self, window, timeout=15):
        def gone():
            return all(w.id != window.id for w in self.windows())
        if not _wait_for(gone, timeout, 0.1):
            self.fail(f"{window} did not close within {timeout} s")

    def program_running(self):
        return self._program is not None and self._program.poll() is None

    # ----- user actions -----------------------------------------------------------------

    def click(self, window, x, y):
        """A left click at client pixel (x, y) of the window."""
        self.xdotool("mousemove", "--window", window.id, x, y, "click", "1")

    def click_twips(self, window, left, top, width, height):
        self.click(window, round((left + width / 2) / TWIPS_PER_PIXEL),
                   round((top + height / 2) / TWIPS_PER_PIXEL))

    def click_control(self, window, form, control):
        left, top, width, height = control_rect_px(form, control)
        self.click(window, left + width // 2, top + height // 2)

    def focus(self, window):
        self.xdotool("windowfocus", window.id, check=False)
        time.sleep(0.05)

    def key(self, window, *keys):
        self.focus(window)
        self.xdotool("key", "--delay", "30", *keys)

    def type_text(self, window, text):
        self.focus(window)
        self.xdotool("type", "--delay", "20", text)

    def select_entry(self, window, form, list_name, row):
        """Makes entry `row` the current entry of a list: a click on the first entry's text,
        then Home and Down, as a user with the keyboard would."""
        left, top, width, _ = control_rect_px(form, list_name)
        self.click(window, left + width // 2, top + 8)
        self.key(window, "Home", *(["Down"] * row))

    def tick_entry(self, window, form, list_name, row):
        """Ticks the check box of entry `row` of a check-box list (current entry + Space)."""
        self.select_entry(window, form, list_name, row)
        self.key(window, "space")

    # ----- message boxes ----------------------------------------------------------------

    def answer_message(self, title, timeout=15, screenshot=None):
        """Waits for the message box with this title, optionally saves a screenshot of it
        (xdotool cannot read its text: the screenshot is for a person), presses Return and
        waits for it to close. Returns the box."""
        box = self.wait_window(title, timeout)
        if screenshot:
            self.screenshot(box, screenshot)
        self.key(box, "Return")
        self.wait_gone(box)
        return box

    # ----- screenshots ------------------------------------------------------------------

    def _shot_path(self, name):
        return name if os.path.isabs(name) else os.path.join(self.out_dir, name)

    def _import(self, window_id, name):
        path = self._shot_path(name)
        result = subprocess.run(["import", "-window", str(window_id), path],
                                env={**os.environ, "DISPLAY": self.display},
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise DriverError(f"no screenshot of window {window_id}: {result.stderr.strip()}")
        return path

    def screenshot(self, window, name):
        """Saves the window as PNG (in out_dir unless name is absolute); returns the path."""
        return self._import(window.id, name)

    def read_text(self, window, name):
        """Saves a screenshot of the window and returns the text on it, read by OCR
        (tesseract), enlarged first so that small print reads well."""
        path = self.screenshot(window, name)
        big = os.path.join(self.work, "ocr.png")
        subprocess.run(["convert", path, "-resize", "400%", "-colorspace", "Gray", big],
                       check=True, capture_output=True, timeout=30)
        result = subprocess.run(["tesseract", big, "-", "--psm", "6"],
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise DriverError(f"tesseract failed: {result.stderr.strip()}")
        return result.stdout

    def screenshot_screen(self, name):
        return self._import("root", name)

    # ----- the stand-in server and what the program left --------------------------------

    def set_fault(self, path, rule):
        query = urllib.parse.urlencode({"path": path, "rule": rule})
        with urllib.request.urlopen(f"{self.server_url}/__control/fault?{query}",
                                    timeout=5) as r:
            if r.read().strip() != b"OK":
                raise DriverError(f"fault {rule!r} on {path} refused")

    def requests(self):
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log, "rb") as f:
            return [json.loads(line) for line in f if line.strip()]

    def xdg_open_calls(self):
        return _read_lines(self.xdg_open_log)

    def quarnel_calls(self):
        return _read_lines(self.quarnel_log)

    def settings(self):
        """The settings file as {(application, section): {key: value}} (names as written)."""
        return read_settings(self.settings_file)

    def _write_xdg_open(self):
        path = os.path.join(self.bin_dir, "xdg-open")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n# Records what the file manager was asked to open.\n"
                    f"printf '%s\\n' \"$@\" >> '{self.xdg_open_log}'\n")
        os.chmod(path, 0o755)


def _read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


_VALUE_ESCAPES = {"\\": "\\", "n": "\n", "r": "\r", '"': '"'}


def _unescape(value):
    value = value.strip(" \t")
    if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
        value = value[1:-1]
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            n = value[i + 1]
            if n in _VALUE_ESCAPES:
                out.append(_VALUE_ESCAPES[n])
                i += 2
                continue
            if n == "x" and i + 3 < len(value):
                out.append(chr(int(value[i + 2:i + 4], 16)))
                i += 4
                continue
        out.append(c)
        i += 1
    return "".join(out)


def read_settings(path):
    sections = {}
    current = None
    if not os.path.exists(path):
        return sections
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line.strip() or line.lstrip()[0] in ";#":
                continue
            if line.startswith("[") and line.endswith("]"):
                app, _, section = line[1:-1].partition("\\")
                current = sections.setdefault((app, section), {})
            elif "=" in line and current is not None:
                key, _, value = line.partition("=")
                current[key.strip()] = _unescape(value)
    return sections


def setting(sections, app, section, key, default=None):
    """A value by names compared without regard to case, as the program compares them."""
    for (a, s), values in sections.items():
        if a.lower() == app.lower() and s.lower() == section.lower():
            for k, v in values.items():
                if k.lower() == key.lower():
                    return v
    return default
