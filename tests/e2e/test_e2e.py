"""End-to-end tests: the real program under Xvfb against the stand-in vendor server, each in a
fresh throwaway home folder.

    python3 tests/e2e/test_e2e.py --program build/tolvane-download-manager \
        --server build/vendor-server [--artifacts DIR] [unittest options]

Screenshots of the boxes a person may want to read are saved in the artifacts folder.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
from driver import Session, setting  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(ROOT, "tools", "vendor-server", "demo")
ARGS = argparse.Namespace(program=None, server=None, artifacts=None)

APP = "Tolvane-Rechner"
SELECTION = "Tolvane Downloadmanager"
COMPLETION = "Tolvane Download-Manager"
LANGUAGE = "Tolvane Download Manager"  # also the progress window's title; told apart by size


def windows_path(posix):
    return posix.replace("/", "\\")


class E2ETest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tolvane-e2e-content-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def content(self, version=None, extra_defs=(), files=None):
        """A copy of the demo content; version replaces rechnerversion.txt, extra_defs are
        (position, line) pairs put into deflist.txt, files maps names to new bytes."""
        folder = os.path.join(self.tmp, "content")
        shutil.copytree(DEMO, folder)
        if version is not None:
            with open(os.path.join(folder, "rechnerversion.txt"), "wb") as f:
                f.write(version.encode())
        if extra_defs:
            path = os.path.join(folder, "deflist.txt")
            with open(path, "rb") as f:
                lines = f.read().split(b"\r\n")
            for position, line in extra_defs:
                lines.insert(position, line.encode("cp1252"))
            with open(path, "wb") as f:
                f.write(b"\r\n".join(lines))
        for name, data in (files or {}).items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder

    def session(self, content):
        name = self.id().rsplit(".", 1)[-1]
        return Session(ARGS.program, ARGS.server, content, out_dir=ARGS.artifacts, name=name)

    def seed_settings(self, s, text):
        os.makedirs(os.path.dirname(s.settings_file), exist_ok=True)
        with open(s.settings_file, "w", encoding="utf-8") as f:
            f.write(text)

    def assertSameBytes(self, path, source):
        self.assertTrue(os.path.isfile(path), f"{path} is missing")
        with open(path, "rb") as a, open(source, "rb") as b:
            self.assertEqual(a.read(), b.read(), f"{path} differs from {source}")

    def open_selection(self, s):
        """Waits for the selection window and leaves its welcome panel."""
        w = s.wait_window(SELECTION, form="frmDownload")
        s.click_control(w, "frmDownload", "cmdNext")
        return w

    # --------------------------------------------------------------------------------------

    def test_german_first_start_installs_everything_picked(self):
        content = self.content()
        with self.session(content) as s:
            s.start_program()
            lang = s.wait_window(LANGUAGE, form="frmLanguage")
            s.click_control(lang, "frmLanguage", "cmdGerman")
            w = self.open_selection(s)
            lst = "lstAvailable"
            # Available: Rechner 2.1, Berechnungsmodul 1.3, five definitions, two manuals,
            # the solver.
            s.click_control(w, "frmDownload", "cmdRight")  # no entry clicked: the first
            left, top, _, _ = driver.control_rect_px("frmDownload", lst)
            s.click(w, left + 11, top + 8)  # the tick box of the first entry: the module
            s.tick_entry(w, "frmDownload", lst, 0)  # DEF: Mechanik
            s.select_entry(w, "frmDownload", lst, 1)  # DEF: Statik
            s.click_control(w, "frmDownload", "cmdRight")
            for _ in range(3):  # after Wärme, Strömung, Elektro: manual 1, manual 2, solver
                s.tick_entry(w, "frmDownload", lst, 3)
            s.screenshot(w, "a-lists-picked.png")
            s.click_control(w, "frmDownload", "cmdOK")
            s.answer_message(COMPLETION, screenshot="a-completion.png")
            s.answer_message("Handbuch")
            self.assertEqual(s.wait_exit(), 0)

            data = os.path.join(s.data_home, "tolvane")
            for name in ("Tolvane-Rechner.exe", "quarnel.exe", "Mechanik.cls", "Statik.cls"):
                self.assertSameBytes(os.path.join(data, name), os.path.join(content, name))
            self.assertSameBytes(os.path.join(data, "TolvaneSudokuResolver.exe"),
                                 os.path.join(content, "software", "TolvaneSudokuResolver.exe"))
            for manual in ("Handbuch_Tolvane-Rechner.pdf", "Handbuch_Tolvane_Berechnungsmodul.pdf"):
                self.assertSameBytes(os.path.join(s.desktop, manual), os.path.join(content, manual))
                self.assertFalse(os.path.exists(os.path.join(data, manual)))
            self.assertEqual(sorted(os.listdir(data)),
                             sorted(["Tolvane-Rechner.exe", "quarnel.exe", "Mechanik.cls",
                                     "Statik.cls", "TolvaneSudokuResolver.exe"]))

            ini = s.settings()
            self.assertEqual(setting(ini, APP, "Settings", "Language"), "SG")
            self.assertEqual(setting(ini, APP, "Quarnel", "calc1"), "Mechanik.cls")
            self.assertEqual(setting(ini, APP, "Quarnel", "calc2"), "Statik.cls")
            self.assertIsNone(setting(ini, APP, "Quarnel", "calc3"))
            self.assertEqual(setting(ini, APP, "Quarnel", "mechanik.cls"), "Mechanik für Anfänger")
            self.assertEqual(setting(ini, APP, "Quarnel", "statik.cls"),
                             "Statik und Festigkeit (höhere Lasten)")

            links = {n for n in os.listdir(s.desktop) if n.endswith(".desktop")}
            self.assertEqual(links, {"Tolvane Rechner.desktop",
                                     "Tolvane Sudoku Resolver.desktop"})
            with open(os.path.join(s.desktop, "Tolvane Rechner.desktop"), encoding="utf-8") as f:
                self.assertIn(os.path.join(data, "Tolvane-Rechner.exe"), f.read())
            with open(os.path.join(s.desktop, "Tolvane Sudoku Resolver.desktop"),
                      encoding="utf-8") as f:
                self.assertIn(os.path.join(data, "TolvaneSudokuResolver.exe"), f.read())

            self.assertEqual(s.quarnel_calls(), ["SILENTINSTALL"])
            self.assertEqual(s.xdg_open_calls(), [data])

            reqs = s.requests()
            self.assertEqual([r["path"] for r in reqs], [
                "/money/deflist.txt", "/money/rechnerversion.txt",
                "/money/Tolvane-Rechner.exe", "/money/quarnel.exe", "/money/Mechanik.cls",
                "/money/Statik.cls", "/money/Handbuch_Tolvane-Rechner.pdf",
                "/money/Handbuch_Tolvane_Berechnungsmodul.pdf",
                "/software/TolvaneSudokuResolver.exe"])
            for r in reqs[:2]:
                self.assertRegex(r["user_agent"], r"^Tolvane DownloadManager v\.\d+\.\d+$")
            for r in reqs[2:]:
                self.assertEqual(r["user_agent"], os.path.basename(ARGS.program))

    def test_english_second_start_offers_only_what_is_new(self):
        # A newer main program and one new definition, third in the list; the five others
        # and the module are installed.
        content = self.content(version="2.2__1.3",
                               extra_defs=[(2, "Optik.cls:Optics:Optik und Licht")],
                               files={"Optik.cls": b"Optik definitions\r\n"})
        with self.session(content) as s:
            data = os.path.join(s.data_home, "tolvane")
            os.makedirs(data)
            with open(os.path.join(data, "quarnel.exe"), "wb") as f:
                f.write(b"installed module\n")
            defs = ["Mechanik.cls", "Waerme.cld", "Statik.cls", "Stroemung.cld", "Elektro.cls"]
            slots = "".join(f"calc{i}={n}\n{n.lower()}={n[:-4]}\n" for i, n in enumerate(defs, 1))
            self.seed_settings(s, (
                "[Tolvane-Rechner\\Settings]\nLanguage=EN\nVersion=2.1\n"
                "[Tolvane-Rechner\\Quarnel]\n"
                f"Path={windows_path(data)}\\quarnel.exe\nVersion=1.3\n"
                f"AppPath={windows_path(data)}\n" + slots))

            s.start_program()
            # No language window: the selection window comes first.
            w = self.open_selection(s)
            s.screenshot(w, "b-english-lists.png")
            # Offered: Tolvane-Calculator 2.2, DEF: Optics, the solver. Entry 1 is the new
            # definition only when nothing installed is offered before it.
            s.tick_entry(w, "frmDownload", "lstAvailable", 1)
            s.click_control(w, "frmDownload", "cmdOK")
            s.answer_message(COMPLETION, screenshot="b-completion.png")
            self.assertEqual(s.wait_exit(), 0)

            self.assertSameBytes(os.path.join(data, "Optik.cls"),
                                 os.path.join(content, "Optik.cls"))
            ini = s.settings()
            self.assertEqual(setting(ini, APP, "Quarnel", "calc6"), "Optik.cls")
            self.assertEqual(setting(ini, APP, "Quarnel", "optik.cls"), "Optics")
            self.assertEqual(setting(ini, APP, "Settings", "Language"), "EN")
            self.assertEqual([r["path"] for r in s.requests()][2:], ["/money/Optik.cls"])
            self.assertEqual(s.quarnel_calls(), [])
            self.assertEqual(os.listdir(s.desktop), [])
            self.assertEqual(s.xdg_open_calls(), [data])

    def test_cancelled_and_failed_downloads_keep_old_files(self):
        # The module is large enough to take many reads, trickled so that there is time to
        # cancel; one definition fails with a server error.
        module = b"#!/bin/sh\nexit 0\n" + b"# padding\n" * 6000
        content = self.content(files={"quarnel.exe": module})
        with self.session(content) as s:
            data = os.path.join(s.data_home, "tolvane")
            os.makedirs(data)
            old_module = os.path.join(data, "quarnel.exe")
            with open(old_module, "wb") as f:
                f.write(b"#!/bin/sh\n# the old module\n")
            self.seed_settings(s, "[Tolvane-Rechner\\Settings]\nLanguage=SG\n")
            s.set_fault("/money/quarnel.exe", "trickle 1024 100")
            s.set_fault("/money/Statik.cls", "status 500")

            s.start_program()
            w = self.open_selection(s)
            lst = "lstAvailable"
            s.tick_entry(w, "frmDownload", lst, 1)  # Berechnungsmodul
            s.tick_entry(w, "frmDownload", lst, 1)  # DEF: Mechanik
            s.tick_entry(w, "frmDownload", lst, 2)  # DEF: Statik
            s.click_control(w, "frmDownload", "cmdOK")

            progress = s.wait_window(LANGUAGE, form="frmShowDownload")
            s.screenshot(progress, "c-progress.png")
            s.click_control(progress, "frmShowDownload", "cmdCancel")
            s.answer_message("Fehler beim Download", screenshot="c-download-error.png")
            s.answer_message(COMPLETION, screenshot="c-completion.png")
            self.assertEqual(s.wait_exit(), 0)

            with open(old_module, "rb") as f:
                self.assertEqual(f.read(), b"#!/bin/sh\n# the old module\n")
            self.assertSameBytes(os.path.join(data, "Mechanik.cls"),
                                 os.path.join(content, "Mechanik.cls"))
            self.assertEqual(sorted(os.listdir(data)), ["Mechanik.cls", "quarnel.exe"])
            ini = s.settings()
            self.assertEqual(setting(ini, APP, "Quarnel", "calc1"), "Mechanik.cls")
            self.assertIsNone(setting(ini, APP, "Quarnel", "calc2"))
            self.assertIsNone(setting(ini, APP, "Quarnel", "statik.cls"))
            self.assertEqual(s.quarnel_calls(), [], "the module's set-up ran")
            paths = [r["path"] for r in s.requests()]
            self.assertIn("/money/quarnel.exe", paths)
            self.assertIn("/money/Statik.cls", paths)

    def test_german_run_on_a_schreibtisch_desktop(self):
        # A German desktop: the desktop folder is ~/Schreibtisch and ~/Desktop does not exist.
        content = self.content()
        with self.session(content) as s:
            os.rmdir(s.desktop)
            with open(os.path.join(s.config_home, "user-dirs.dirs"), "w") as f:
                f.write('XDG_DESKTOP_DIR="$HOME/Schreibtisch"\n')
            self.seed_settings(s, "[Tolvane-Rechner\\Settings]\nLanguage=SG\n")
            s.start_program()
            w = self.open_selection(s)
            # Rechner, Berechnungsmodul, five definitions, then the two manuals.
            s.tick_entry(w, "frmDownload", "lstAvailable", 7)
            s.tick_entry(w, "frmDownload", "lstAvailable", 7)
            s.click_control(w, "frmDownload", "cmdOK")
            s.answer_message(COMPLETION)
            s.answer_message("Handbuch")
            self.assertEqual(s.wait_exit(), 0)

            desktop = os.path.join(s.home, "Schreibtisch")
            for manual in ("Handbuch_Tolvane-Rechner.pdf", "Handbuch_Tolvane_Berechnungsmodul.pdf"):
                self.assertSameBytes(os.path.join(desktop, manual), os.path.join(content, manual))
            self.assertEqual(sorted(os.listdir(desktop)),
                             ["Handbuch_Tolvane-Rechner.pdf",
                              "Handbuch_Tolvane_Berechnungsmodul.pdf"])
            self.assertFalse(os.path.exists(s.desktop))

    def test_new_account_without_local_share(self):
        # No ~/.local at all; the progress window shows the path as a Linux user writes it.
        content = self.content()
        with Session(ARGS.program, ARGS.server, content, out_dir=ARGS.artifacts,
                     name="acct") as s:
            shutil.rmtree(os.path.join(s.home, ".local"))
            self.seed_settings(s, "[Tolvane-Rechner\\Settings]\nLanguage=EN\n")
            s.set_fault("/money/Mechanik.cls", "trickle 16 200")
            s.start_program()
            w = self.open_selection(s)
            s.tick_entry(w, "frmDownload", "lstAvailable", 2)  # DEF: Mechanics
            s.click_control(w, "frmDownload", "cmdOK")
            progress = s.wait_window(LANGUAGE, form="frmShowDownload")
            text = s.read_text(progress, "e-progress-new-account.png")
            self.assertIn("/tmp/tolvane-e2e-acct-", text)
            # Read by OCR, which may take "l" for "i": the separators are what counts here.
            self.assertRegex(text, r"share/tolvane/Mechanik\.c\S\S")
            self.assertNotIn("\\", text)
            s.answer_message(COMPLETION, timeout=60)
            self.assertEqual(s.wait_exit(), 0)

            data = os.path.join(s.data_home, "tolvane")
            self.assertSameBytes(os.path.join(data, "Mechanik.cls"),
                                 os.path.join(content, "Mechanik.cls"))
            self.assertEqual(os.stat(os.path.join(s.home, ".local")).st_mode & 0o777, 0o700)
            self.assertEqual(s.xdg_open_calls(), [data])

    def test_damaged_settings_are_kept_aside_and_the_user_told(self):
        damaged = b"[Tolvane-Rechner\\Settings]\nLanguage=DE\x00\xff\xfe" + bytes(range(256)) * 4
        with self.session(self.content()) as s:
            os.makedirs(os.path.dirname(s.settings_file), exist_ok=True)
            with open(s.settings_file, "wb") as f:
                f.write(damaged)
            s.start_program()
            # A binary file: the language is asked again, and its first write keeps the file
            # aside and says so in a box of its own before the selection window.
            lang = s.wait_window(LANGUAGE, form="frmLanguage")
            s.click_control(lang, "frmLanguage", "cmdEnglish")
            s.answer_message(LANGUAGE, screenshot="d-damaged-settings.png")  # the program title
            self.open_selection(s)
            folder = os.path.dirname(s.settings_file)
            kept = [n for n in os.listdir(folder)
                    if n.startswith(os.path.basename(s.settings_file) + ".damaged-")]
            self.assertEqual(len(kept), 1, os.listdir(folder))
            with open(os.path.join(folder, kept[0]), "rb") as f:
                self.assertEqual(f.read(), damaged)
            with open(s.settings_file, "rb") as f:
                self.assertIn(b"Language=EN", f.read())
            self.assertIn("is damaged", s.program_stderr())

    def test_refused_command_line_ends_silently_before_any_window(self):
        # The toolkit's own options are no keyword; with or without a display nothing shows.
        with self.session(None) as s:
            for args in (["-style", "fusion"], ["WRONG"], ["RECHNER", "x"]):
                for display in ("", s.display):
                    env = {**s.env(), "DISPLAY": display}
                    result = subprocess.run([ARGS.program, *args], env=env, capture_output=True,
                                            timeout=20)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b"", b""), f"{args} on display {display!r}")
            self.assertEqual(s.windows(), [])
            self.assertFalse(os.path.exists(s.settings_file))

    def test_no_server_shows_no_connection(self):
        with socket.socket() as probe:  # a port on which nothing listens
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with self.session(None) as s:
            s.start_program(server_url=f"http://127.0.0.1:{port}")
            lang = s.wait_window(LANGUAGE, form="frmLanguage")
            s.click_control(lang, "frmLanguage", "cmdGerman")
            s.answer_message("Keine Verbindung", screenshot="d-no-connection.png")
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(setting(s.settings(), APP, "Settings", "Language"), "SG")
            self.assertFalse(os.path.exists(os.path.join(s.data_home, "tolvane")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--artifacts", default=os.path.abspath("e2e-artifacts"))
    args, rest = parser.parse_known_args()
    ARGS.program, ARGS.server = os.path.abspath(args.program), os.path.abspath(args.server)
    ARGS.artifacts = os.path.abspath(args.artifacts)
    os.makedirs(ARGS.artifacts, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
