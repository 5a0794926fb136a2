"""A sample test report (HARLUNE_REPORT_SAMPLE, made from the fixture results) in
headless Chromium with no network: it loads alone, shows the page's screen style,
fits a narrow window, and prints without dark areas."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import devtools  # noqa: E402
import pixels  # noqa: E402
from test_page_browser import AREA, CODE_BACKGROUND, HEADER, PAGE_BACKGROUND, PRE_BACKGROUND  # noqa: E402


class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.url = "file://" + os.path.abspath(os.environ["HARLUNE_REPORT_SAMPLE"])
        cls.folder = tempfile.TemporaryDirectory(prefix="docs-report-browser-")
        cls.browser = devtools.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.folder.cleanup()

    def test_loads_alone_without_console_errors(self):
        self.browser.open(self.url)
        self.assertEqual(self.browser.requested_urls(), [self.url])
        self.assertEqual(self.browser.console_problems(), [])

    def test_screen_shows_the_page_style(self):
        self.browser.open(self.url, width=1280)
        shot = pixels.read_png(self.browser.screenshot_png(scale=0.25))
        self.assertEqual(shot.pixel(2, 2), HEADER)
        for colour in (PAGE_BACKGROUND, PRE_BACKGROUND, (255, 255, 255)):
            with self.subTest(colour=colour):
                self.assertGreater(shot.count_near(colour, tolerance=1), AREA)

    def test_narrow_window_needs_no_sideways_scrolling(self):
        # The digests are the widest text: 64 digits in a table cell.
        for width in (360, 768):
            with self.subTest(width=width):
                self.browser.open(self.url, width=width, height=800)
                overflow = self.browser.evaluate(
                    "document.documentElement.scrollWidth - document.documentElement.clientWidth")
                self.assertLessEqual(overflow, 0)

    def test_print_has_no_dark_areas(self):
        self.browser.open(self.url)
        path = os.path.join(self.folder.name, "report.pdf")
        with open(path, "wb") as handle:
            handle.write(self.browser.print_pdf())
        for number, image in enumerate(pixels.pdf_pages(path), 1):
            for colour in (HEADER, PRE_BACKGROUND, CODE_BACKGROUND, PAGE_BACKGROUND):
                with self.subTest(page=number, colour=colour):
                    self.assertLess(image.count_near(colour, tolerance=2), AREA)


if __name__ == "__main__":
    unittest.main()
