"""The program's first moments: one frameless window on the start page."""

import os
import shutil
import subprocess
import time

from harness import BUILD_DIR, SCREEN, DesktopTestCase, control_bundle_files, install, wait_for

START_TEXTS = ["Starting application...", "Preparing application files...", "Starting server..."]


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return out.strip()


class StartPage(DesktopTestCase):
    def start(self, binary=None):
        """The program with a server that never starts listening, so the
        start page stays."""
        prefix = os.path.join(self.desktop.root, "prefix")
        installed = install(prefix, control_bundle_files())
        if binary:
            shutil.copy2(binary, installed)
        return self.desktop.start_app(installed, extra_env={"CONTROL_MODE": "slow-start"})

    def test_one_frameless_centred_window_with_the_start_page(self):
        self.start()
        wid = self.main_window()
        self.assertEqual(len(self.desktop.windows()), 1, "one top-level window")
        info = self.desktop.window_info(wid)
        self.assertEqual((info["width"], info["height"]), (1280, 800))
        self.assertEqual((info["x"], info["y"]), ((SCREEN[0] - 1280) // 2, (SCREEN[1] - 800) // 2))
        # No native frame: the window asks for no decorations, and the
        # window manager draws none around it.
        self.assertIn("0x2, 0x0", self.desktop.window_property(wid, "_MOTIF_WM_HINTS"))
        self.assertIn("= 0, 0, 0, 0", self.desktop.window_property(wid, "_NET_FRAME_EXTENTS"))

        paragraphs = wait_for(lambda: (p := self.desktop.paragraphs()) and "v1.0.37" in p and p,
                              what="the version line")
        self.assertIn("Hospital Management Information System", paragraphs)
        status = [p for p in paragraphs if p in START_TEXTS]
        self.assertEqual(len(status), 1, paragraphs)

        # The dark background of the style sheet fills the window once drawn.
        wait_for(lambda: pixel(self.desktop.screenshot("start-page.png", wid), 5, 5) == "srgb(15,23,42)",
                 what="the page drawn")
        # The logo mark fades in, then pulses between full and 0.7 opacity:
        # light once the fade-in has been drawn, whatever the moment. The
        # picture is kept for review.
        def logo_light():
            shot = self.desktop.screenshot("start-page.png", wid)
            logo = [int(c) for c in pixel(shot, 640, 300)[5:-1].split(",")]
            return all(c > 150 for c in logo) and shot
        shot = wait_for(logo_light, what="the logo drawn")
        self.assertEqual(pixel(shot, 1275, 795), "srgb(15,23,42)")

    def test_script_that_does_not_match_its_hash_does_not_run(self):
        self.start(os.path.join(BUILD_DIR, "bin", "zanfer-hmis-tampered-page"))
        self.main_window()
        wait_for(lambda: "Hospital Management Information System" in self.desktop.paragraphs(), what="the start page")
        # Give the version call every chance to happen; the line stays empty.
        time.sleep(3)
        paragraphs = self.desktop.paragraphs()
        self.assertTrue(any(p in START_TEXTS for p in paragraphs), paragraphs)
        self.assertFalse([p for p in paragraphs if "1.0.37" in p], paragraphs)
