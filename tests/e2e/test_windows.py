"""End-to-end test of the Windows program: the real .exe under Wine on Xvfb against the stand-in
vendor server, driven with the mouse and keyboard as a user would, in a throwaway Wine prefix
and home folder.

    python3 tests/e2e/test_windows.py --program build/win/tolvane-download-manager.exe \
        --module build/win/quarnel-standin.exe --server build/run/vendor-server \
        --as-standard-user build/win/tests/as-standard-user.exe [--artifacts DIR] \
        [unittest options]

The module on the server is a small Windows program that records its arguments and the folder
it runs in, so that the test sees that the installation started it, and where. Wine gives every
process administrator rights: the program is started as a user without them through
as-standard-user.exe, as Windows starts it for a user, unless a test plays a start "as
administrator".
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from driver import DriverError, Session  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(ROOT, "tools", "vendor-server", "demo")
ARGS = argparse.Namespace(program=None, module=None, server=None, artifacts=None,
                          as_standard_user=None)

SELECTION = "Tolvane Downloadmanager"
COMPLETION = "Tolvane Download-Manager"
LANGUAGE = "Tolvane Download Manager"
REG = r"C:\windows\system32\reg.exe"
STORE = r"HKCU\Software\VB and VBA Program Settings\Tolvane-Rechner"


class WineSession(Session):
    """A Session whose program is a Windows program run by Wine in a prefix of its own."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.prefix = os.path.join(self.work, "prefix")
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self._wineserver = None

    def wine_env(self):
        env = self.env()
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "WINEDEBUG": "-all",
            "TOLVANE_QUARNEL_LOG": self.windows_path(self.quarnel_log),
        })
        return env

    @staticmethod
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def wine_name(self, path):
        """The name a path inside the prefix's drive C: has for Windows."""
        rel = os.path.relpath(path, self.drive_c)
        return "C:\\" + rel.replace("/", "\\")

    def start_prefix(self):
        env = self.wine_env()
        env["TOLVANE_QUARNEL_LOG"] = ""
        # One server for the whole session, so that every wine command does not start one.
        self._wineserver = subprocess.Popen(["wineserver", "-p", "-f"], env=env,
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        subprocess.run(["wineboot", "--init"], env=env, capture_output=True, timeout=300,
                       check=True)

    def close(self):
        if self._wineserver:
            env = self.wine_env()
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=30)
            try:
                self._wineserver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._wineserver.kill()
        super().close()

    def start_program(self, args=(), server_url=None, as_administrator=False):
        self._program_out = self._open("program.out", "w+b")
        self._program_err = self._open("program.err", "w+b")
        env = self.wine_env()
        if server_url:
            env["TOLVANE_SERVER_URL"] = server_url
        launcher = [] if as_administrator else [ARGS.as_standard_user]
        self._program = subprocess.Popen(
            ["wine", *launcher, self.program, *args], env=env, cwd=self.work,
            stdout=self._program_out, stderr=self._program_err)
        return self._program

    def user_folder(self, *parts):
        """A folder of the prefix's one user (Wine names the user after the account)."""
        users = os.path.join(self.drive_c, "users")
        names = [u for u in os.listdir(users) if u != "Public"]
        assert len(names) == 1, names
        return os.path.join(users, names[0], *parts)

    def user_programs(self):
        """The user's own program folder and, in it, the suite's."""
        return self.user_folder("AppData", "Local", "Programs", "tolvane")

    def module_folder(self):
        """The folder the module's set-up ran in, as Windows names it."""
        with open(self.quarnel_log + ".cwd", encoding="utf-8") as f:
            return f.read()

    def wine(self, *args):
        result = subprocess.run(["wine", *args], env=self.wine_env(), capture_output=True,
                                timeout=120)
        return result.stdout.decode("utf-8", "replace").replace("\r", "")

    def registry(self, section):
        """The values of one section of the settings, names in lower case. Exported by reg.exe
        as a .reg file, which is UTF-16 whatever the console's code page."""
        out = os.path.join(self.work, "section.reg")
        if os.path.exists(out):
            os.remove(out)
        self.wine(REG, "export", STORE + "\\" + section, self.windows_path(out), "/y")
        if not os.path.exists(out):
            return {}
        with open(out, "rb") as f:
            text = f.read().decode("utf-16")
        values = {}
        for line in text.splitlines():
            m = re.match(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$', line)
            if m:
                unescape = lambda v: re.sub(r"\\(.)", r"\1", v)  # noqa: E731
                values[unescape(m.group(1)).lower()] = unescape(m.group(2))
        return values

    # Wine draws the frame of a tool window itself; other windows are their client area.
    def client_offset(self, window, form):
        cw, ch = driver.form_size_px(form)
        border = max(0, (window.width - cw) // 2)
        return border, max(0, window.height - ch - border)

    def click_control(self, window, form, control):
        left, top, width, height = driver.control_rect_px(form, control)
        dx, dy = self.client_offset(window, form)
        self.click(window, dx + left + width // 2, dy + top + height // 2)

    def wait_form(self, title, form, timeout=60):
        """A window of the title whose size is the form's, give or take Wine's frame."""
        cw, ch = driver.form_size_px(form)

        def fits():
            return [w for w in self.windows() if w.title == title and
                    0 <= w.width - cw <= 12 and 0 <= w.height - ch <= 40]
        found = driver._wait_for(fits, timeout, 0.1)
        if not found:
            self.fail(f"no window {title!r} for {form} within {timeout} s")
        time.sleep(0.3)
        return found[0]

    def answer(self, title, timeout=60, screenshot=None):
        return self.answer_by_key(title, "Return", timeout, screenshot)

    def answer_by_key(self, title, key, timeout=60, screenshot=None):
        box = self.wait_window(title, timeout)
        if screenshot:
            self.screenshot(box, screenshot)
        self.key(box, key)
        self.wait_gone(box, 30)
        return box


class WindowsE2ETest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvane-e2e-win-content-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def content(self):
        folder = os.path.join(self.tmp, "content")
        shutil.copytree(DEMO, folder)
        shutil.copyfile(ARGS.module, os.path.join(folder, "quarnel.exe"))
        return folder

    def test_german_first_start_installs_into_the_users_own_program_folder(self):
        content = self.content()
        name = "windows-german-first-start"
        with WineSession(ARGS.program, ARGS.server, content, out_dir=ARGS.artifacts,
                         name=name) as s:
            s.start_prefix()
            s.start_program()
            lang = s.wait_form(LANGUAGE, "frmLanguage")
            s.screenshot(lang, "w-language.png")
            s.click_control(lang, "frmLanguage", "cmdGerman")
            w = s.wait_form(SELECTION, "frmDownload")
            s.click_control(w, "frmDownload", "cmdNext")
            lst = "lstAvailable"
            # Available: Rechner, Berechnungsmodul, five definitions, two manuals, the solver.
            s.click_control(w, "frmDownload", "cmdRight")  # no entry clicked: the first
            left, top, _, _ = driver.control_rect_px("frmDownload", lst)
            s.click(w, left + 9, top + 9)  # the tick box of the first entry: the module
            s.tick_entry(w, "frmDownload", lst, 0)  # DEF: Mechanik
            s.select_entry(w, "frmDownload", lst, 1)  # DEF: Statik
            s.click_control(w, "frmDownload", "cmdRight")
            for _ in range(3):  # after Wärme, Strömung, Elektro: manual 1, manual 2, solver
                s.tick_entry(w, "frmDownload", lst, 3)
            s.screenshot(w, "w-lists-picked.png")
            s.click_control(w, "frmDownload", "cmdOK")
            s.answer(COMPLETION, screenshot="w-completion.png")
            s.answer("Handbuch")
            self.assertEqual(s.wait_exit(60), 0)

            # The user's own program folder; nothing for all users.
            program_files = s.user_programs()
            self.assertFalse(os.path.exists(os.path.join(s.drive_c, "Program Files (x86)",
                                                         "tolvane")))
            for file in ("Tolvane-Rechner.exe", "quarnel.exe", "Mechanik.cls", "Statik.cls"):
                self.assertSameBytes(os.path.join(program_files, file),
                                     os.path.join(content, file))
            self.assertSameBytes(os.path.join(program_files, "TolvaneSudokuResolver.exe"),
                                 os.path.join(content, "software", "TolvaneSudokuResolver.exe"))
            self.assertEqual(sorted(os.listdir(program_files)),
                             sorted(["Tolvane-Rechner.exe", "quarnel.exe", "Mechanik.cls",
                                     "Statik.cls", "TolvaneSudokuResolver.exe"]))

            settings = s.registry("Settings")
            self.assertEqual(settings.get("language"), "SG")
            quarnel = s.registry("Quarnel")
            self.assertEqual(quarnel.get("calc1"), "Mechanik.cls")
            self.assertEqual(quarnel.get("calc2"), "Statik.cls")
            self.assertNotIn("calc3", quarnel)
            self.assertEqual(quarnel.get("mechanik.cls"), "Mechanik für Anfänger")

            # The module's silent set-up ran, from the installation folder and in it.
            self.assertTrue(driver._wait_for(lambda: os.path.exists(s.quarnel_log + ".cwd"), 20))
            self.assertEqual(s.quarnel_calls(), ["SILENTINSTALL"])
            self.assertEqual(s.module_folder().lower(),
                             s.wine_name(program_files).lower())

            # The shortcuts and the manuals on the user's own desktop, none on the shared one.
            public = os.path.join(s.drive_c, "users", "Public", "Desktop")
            self.assertFalse(os.path.isdir(public) and
                             [f for f in os.listdir(public) if f.endswith(".lnk")])
            desktop = s.user_folder("Desktop")
            found = {f: os.path.join(desktop, f) for f in os.listdir(desktop)}
            self.assertIn("Tolvane Rechner.lnk", found)
            self.assertIn("Tolvane Sudoku Resolver.lnk", found)
            for manual in ("Handbuch_Tolvane-Rechner.pdf", "Handbuch_Tolvane_Berechnungsmodul.pdf"):
                self.assertIn(manual, found)
                self.assertSameBytes(found[manual], os.path.join(content, manual))

            paths = [r["path"] for r in s.requests()]
            self.assertEqual(paths[:2], ["/money/deflist.txt", "/money/rechnerversion.txt"])
            self.assertEqual(sorted(paths[2:]), sorted([
                "/money/Tolvane-Rechner.exe", "/money/quarnel.exe", "/money/Mechanik.cls",
                "/money/Statik.cls", "/money/Handbuch_Tolvane-Rechner.pdf",
                "/money/Handbuch_Tolvane_Berechnungsmodul.pdf",
                "/software/TolvaneSudokuResolver.exe"]))

    def test_english_road_by_keyboard_alone(self):
        self.road_by_keyboard_alone("EN")

    def test_german_road_by_keyboard_alone(self):
        self.road_by_keyboard_alone("SG")

    def road_by_keyboard_alone(self, language):
        """From the language window to the closing message with the keyboard alone, as a
        user without administrator rights, into the user's own program folder."""
        content = self.content()
        with WineSession(ARGS.program, ARGS.server, content, out_dir=ARGS.artifacts,
                         name=f"windows-keyboard-only-{language}") as s:
            s.start_prefix()
            s.start_program()
            lang = s.wait_form(LANGUAGE, "frmLanguage")
            # The focus starts on the German square; the English one is the next.
            s.key(lang, *(["Tab", "Return"] if language == "EN" else ["Return"]))
            w = s.wait_form(SELECTION, "frmDownload")
            s.key(w, "Return")  # "Next ->", where the focus starts
            # Available: Rechner, module, five definitions (the second Heat transfer, Wärme),
            # in German the manuals, and the solver. Space ticks the entry with the focus mark:
            # it moves right.
            s.key(w, "space")  # the Rechner
            s.key(w, "Down", "Down", "space")  # Heat transfer
            s.key(w, "Tab", "Tab", "Return")  # ">" moves the current entry: Statics
            # Statics back again: the right list, its third entry, then "<".
            s.key(w, "shift+Tab", "Home", "Down", "Down", "Tab", "Tab", "space")
            s.screenshot(w, f"w-keyboard-picked-{language}.png")
            s.key(w, "Tab", "Return")  # "Begin download"
            s.answer_by_key(COMPLETION, "Escape",
                            screenshot=f"w-keyboard-completion-{language}.png")
            self.assertEqual(s.wait_exit(60), 0)

            program_files = s.user_programs()
            self.assertEqual(sorted(os.listdir(program_files)),
                             ["Tolvane-Rechner.exe", "Waerme.cld"])
            for file in ("Tolvane-Rechner.exe", "Waerme.cld"):
                self.assertSameBytes(os.path.join(program_files, file),
                                     os.path.join(content, file))
            self.assertEqual(s.registry("Settings").get("language"), language)
            self.assertEqual(s.registry("Quarnel").get("calc1"), "Waerme.cld")
            paths = [r["path"] for r in s.requests()]
            self.assertEqual(sorted(paths[2:]), ["/money/Tolvane-Rechner.exe",
                                                 "/money/Waerme.cld"])
            self.assertIn("Tolvane Rechner.lnk", os.listdir(s.user_folder("Desktop")))

    def test_a_folder_that_cannot_be_made_ends_the_run_after_one_message(self):
        """A file where the user's program folder would be made: one message, nothing fetched
        or installed, no completion box; the window stays for another try or Cancel."""
        content = self.content()
        with WineSession(ARGS.program, ARGS.server, content, out_dir=ARGS.artifacts,
                         name="windows-no-folder") as s:
            s.start_prefix()
            programs = os.path.dirname(s.user_programs())
            os.makedirs(programs, exist_ok=True)
            with open(s.user_programs(), "w") as f:
                f.write("in the way")
            s.start_program()
            w = self.pick_the_rechner_and_begin(s)
            s.answer("Error creating a folder", screenshot="w-no-folder.png")
            time.sleep(1)
            self.assertEqual([x.title for x in s.windows() if x.title == COMPLETION], [])
            self.assertEqual([r["path"] for r in s.requests()],
                             ["/money/deflist.txt", "/money/rechnerversion.txt"])
            s.click_control(w, "frmDownload", "cmdCancel")
            self.assertEqual(s.wait_exit(60), 0)
            with open(s.user_programs()) as f:
                self.assertEqual(f.read(), "in the way")
            self.assertFalse(os.path.exists(s.quarnel_log))

    def test_started_as_administrator_it_installs_for_all_users(self):
        """Started "as administrator" (Wine's own token), the run installs into the machine's
        program folder. Wine gives every file to its user, so others may change that folder:
        the shortcut then goes on the administrator's own desktop, never the shared one."""
        content = self.content()
        with WineSession(ARGS.program, ARGS.server, content, out_dir=ARGS.artifacts,
                         name="windows-as-administrator") as s:
            s.start_prefix()
            s.start_program(as_administrator=True)
            self.pick_the_rechner_and_begin(s)
            s.answer(COMPLETION)
            self.assertEqual(s.wait_exit(60), 0)
            machine = os.path.join(s.drive_c, "Program Files (x86)", "tolvane")
            self.assertEqual(os.listdir(machine), ["Tolvane-Rechner.exe"])
            self.assertFalse(os.path.exists(s.user_programs()))
            public = os.path.join(s.drive_c, "users", "Public", "Desktop")
            self.assertFalse(os.path.isdir(public) and
                             [f for f in os.listdir(public) if f.endswith(".lnk")])
            self.assertIn("Tolvane Rechner.lnk", os.listdir(s.user_folder("Desktop")))

    @staticmethod
    def pick_the_rechner_and_begin(s):
        """An English first start that moves the main program alone and begins the download."""
        lang = s.wait_form(LANGUAGE, "frmLanguage")
        s.click_control(lang, "frmLanguage", "cmdEnglish")
        w = s.wait_form(SELECTION, "frmDownload")
        s.click_control(w, "frmDownload", "cmdNext")
        s.tick_entry(w, "frmDownload", "lstAvailable", 0)
        s.click_control(w, "frmDownload", "cmdOK")
        return w

    def assertSameBytes(self, path, source):
        self.assertTrue(os.path.isfile(path), f"{path} is missing")
        with open(path, "rb") as a, open(source, "rb") as b:
            self.assertEqual(a.read(), b.read(), f"{path} differs from {source}")


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--as-standard-user", required=True)
    parser.add_argument("--artifacts")
    known, rest = parser.parse_known_args()
    ARGS.program, ARGS.module, ARGS.server = known.program, known.module, known.server
    ARGS.artifacts = known.artifacts
    ARGS.as_standard_user = os.path.abspath(known.as_standard_user)
    if ARGS.artifacts:
        os.makedirs(ARGS.artifacts, exist_ok=True)
    for tool in ("wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            raise DriverError(f"{tool} is needed")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
