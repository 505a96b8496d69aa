"""A guided tour: plays a German first start on a content folder under Xvfb, as a user would,
and saves a screenshot of every window it passes.

    python3 tests/e2e/tour.py --program P --server S --content DIR --out OUT

The road: the language window, the wait window, the welcome panel, the two lists before and
after picking, a progress window, the completion box and the manual box. The definitions list
and one manual are sent slowly, so that the wait window and a progress window stay long
enough to be seen. Prints where the screenshots are and what was installed.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driver import DriverError, Session, form_size_px  # noqa: E402

SLOW_FILE = "/money/Handbuch_Tolvane_Berechnungsmodul.pdf"


def tour(program, server, content, out):
    os.makedirs(out, exist_ok=True)
    with Session(program, server, content, out_dir=out, name="tour") as s:
        s.set_fault("/money/deflist.txt", "trickle 24 100")
        s.set_fault(SLOW_FILE, "trickle 16 100")
        shots = []

        def shot(window, name):
            shots.append(s.screenshot(window, name))

        s.start_program()
        lang = s.wait_window("Tolvane Download Manager", form="frmLanguage")
        shot(lang, "01-language.png")
        s.click_control(lang, "frmLanguage", "cmdGerman")

        wait = s.wait_window("Tolvane Download-Manager", timeout=5, form="frmWait",
                             required=False)
        if wait:
            shot(wait, "02-wait.png")
        else:
            print("(the wait window was gone before it could be caught)")

        w = s.wait_window("Tolvane Downloadmanager", form="frmDownload")
        shot(w, "03-welcome.png")
        s.click_control(w, "frmDownload", "cmdNext")
        time.sleep(0.3)
        shot(w, "04-lists.png")

        # The main program, the module, two definitions, both manuals and the solver.
        lst = "lstAvailable"
        s.click_control(w, "frmDownload", "cmdRight")
        s.click_control(w, "frmDownload", "cmdRight")
        s.tick_entry(w, "frmDownload", lst, 0)
        s.select_entry(w, "frmDownload", lst, 1)
        s.click_control(w, "frmDownload", "cmdRight")
        for _ in range(3):
            s.tick_entry(w, "frmDownload", lst, 3)
        time.sleep(0.3)
        shot(w, "05-lists-picked.png")
        s.click_control(w, "frmDownload", "cmdOK")

        # Fast files come and go; the slow manual's progress window stays.
        deadline = time.monotonic() + 30
        first_seen = {}
        while True:
            now = time.monotonic()
            found = s.find_windows("Tolvane Download Manager", form_size_px("frmShowDownload"))
            steady = [p for p in found if now - first_seen.setdefault(p.id, now) >= 0.8]
            if steady:
                try:
                    shot(steady[0], "06-progress.png")
                    break
                except DriverError:  # it closed just now; the next one may stay
                    pass
            if now > deadline:
                s.fail("no progress window stayed long enough to be seen")
            time.sleep(0.1)

        box = s.wait_window("Tolvane Download-Manager", timeout=30)
        shot(box, "07-completion.png")
        s.key(box, "Return")
        s.wait_gone(box)
        box = s.wait_window("Handbuch")
        shot(box, "08-manual.png")
        s.key(box, "Return")
        s.wait_gone(box)
        status = s.wait_exit()

        installed = []
        for folder in (s.data_home, s.desktop):
            for dirpath, _, files in os.walk(folder):
                installed += [os.path.relpath(os.path.join(dirpath, f), s.home) for f in files]
        settings = open(s.settings_file, encoding="utf-8").read() \
            if os.path.exists(s.settings_file) else ""

    print(f"The download manager ended with status {status}.")
    print(f"Screenshots in {out}:")
    for path in shots:
        print(f"  {os.path.basename(path)}")
    print("Installed (in the throwaway home):")
    for path in sorted(installed):
        print(f"  ~/{path}")
    print("Settings file:")
    print("".join(f"  {line}\n" for line in settings.splitlines()), end="")
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--content", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        status = tour(args.program, args.server, args.content, os.path.abspath(args.out))
    except DriverError as e:
        print(f"The tour stopped: {e}", file=sys.stderr)
        return 1
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
