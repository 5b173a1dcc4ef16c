"""The frame's place under a window manager: it stays where it was over runs
without a move, and a place off the screen (or a size below the designed
one) is brought back, for the frame and for a child window."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (DesktopSession, read_settings, skip_unless_available, wait_for,  # noqa: E402
                             write_settings)

KEYS = ("XPos", "YPos", "Width", "Height")


class FramePlace(unittest.TestCase):
    # One desktop for the process: the accessibility library keeps the buses
    # it first connected to.
    @classmethod
    def setUpClass(cls):
        cls.s = DesktopSession().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.s.__exit__(None, None, None)

    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="kalvo-data-")
        if os.path.exists(self.s.settings_file()):
            os.remove(self.s.settings_file())

    def tearDown(self):
        shutil.rmtree(self.data, ignore_errors=True)

    def run_once(self, inside=None):
        """Starts the program, waits for its frame, calls inside(app, frame),
        ends it from the menu; answers the frame's extents on the screen."""
        s = self.s
        prog = s.start_program(DesktopSession.binary("KALVO_BINARY"), cwd=self.data)
        app = s.app("kalvo", prog.pid)
        frame = s.wait_find(app, role="frame")
        wait_for(lambda: s.has_state(frame, "showing") and s.extents(frame)[2] > 0, "the frame shown")
        if inside:
            inside(app, frame)
        extents = s.extents(frame)
        s.press(s.find(app, "Выход", "menu item"))
        self.assertEqual(s.wait_exit(prog), 0)
        return extents

    def saved(self, section="Main"):
        return tuple(read_settings(self.s.settings_file(), section, k) for k in KEYS)

    def test_place_survives_runs_without_a_move(self):
        # The first run is placed by the window manager and saves its place;
        # three more runs without a move restore it and save it unchanged
        # (a place read with the window manager's frame and set without it
        # would creep by the title bar's height each run).
        self.run_once()
        saved = self.saved()
        self.assertTrue(all(saved), saved)
        for run in range(3):
            with self.subTest(run=run + 2):
                self.run_once()
                self.assertEqual(self.saved(), saved)

    def test_junk_places_are_brought_back_on_screen(self):
        s = self.s
        write_settings(s.settings_file(), {
            "Main": {"Maximize": "No", "XPos": "-30000", "YPos": "40000", "Width": "3", "Height": "2"},
            "Verno": {"Maximize": "No", "XPos": "9000", "YPos": "-9000", "Width": "1", "Height": "1"},
        })
        seen = {}

        def on_screen(e):
            x, y, w, h = e
            return w > 0 and x >= 0 and y >= 0 and x + w <= s.width and y + h <= s.height

        def open_verno(app, frame):
            s.press(s.find(app, "Верно или неверно ?", "menu item"))
            window = s.wait_find(app, "Верно или неверно ?", "frame")

            # The list opens, then its procedure restores its place; the
            # frame's own place is restored once it is shown.
            def settled():
                f, c = s.extents(frame), s.extents(window)
                seen["frame"], seen["child"] = f, c
                fx, fy, fw, fh = f
                cx, cy, cw, ch = c
                return on_screen(f) and cw > 0 and fx <= cx and fy <= cy and cx + 40 <= fx + fw and \
                    cy + 20 <= fy + fh
            try:
                wait_for(settled, "the frame on the screen and the list inside it")
            except AssertionError:
                self.fail("the frame at %s, the list at %s" % (seen.get("frame"), seen.get("child")))
            s.press(s.find(window, "Закрыть", "push button"))
            wait_for(lambda: read_settings(s.settings_file(), "Verno", "XPos") != "9000", "the list's place saved")

        self.run_once(open_verno)
        self.assertTrue(on_screen(seen["frame"]), seen["frame"])
        # Not below the designed size (310 x 190 units), in the file too.
        self.assertGreaterEqual(int(read_settings(s.settings_file(), "Main", "Width")), 310)
        self.assertGreaterEqual(int(read_settings(s.settings_file(), "Main", "Height")), 190)
        self.assertGreaterEqual(int(read_settings(s.settings_file(), "Main", "XPos")), 0)
        self.assertGreaterEqual(int(read_settings(s.settings_file(), "Verno", "Width")), 208)
        self.assertGreaterEqual(int(read_settings(s.settings_file(), "Verno", "XPos")), 0)
        self.assertGreaterEqual(int(read_settings(s.settings_file(), "Verno", "YPos")), 0)


if __name__ == "__main__":
    skip_unless_available()
    unittest.main(verbosity=2)
