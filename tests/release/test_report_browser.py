"""A sample test report (HARLUNE_REPORT_SAMPLE, made from the fixture results) in
headless Chromium with no network: it loads alone, shows the page's screen style,
fits a narrow window, and prints without dark areas."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The documentation page's test helpers (tests/docs): the browser and the checks of every document in the page's style.
sys.path.insert(1, os.path.join(HERE, "..", "docs"))
import devtools  # noqa: E402
import pixels  # noqa: E402
from test_page_browser import StyledDocument  # noqa: E402


class ReportInBrowser(StyledDocument, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.url = "file://" + os.path.abspath(os.environ["HARLUNE_REPORT_SAMPLE"])
        cls.folder = tempfile.TemporaryDirectory(prefix="release-report-browser-")
        cls.browser = devtools.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.folder.cleanup()

    def test_print_has_no_dark_areas(self):
        self.browser.open(self.url)
        path = os.path.join(self.folder.name, "report.pdf")
        with open(path, "wb") as handle:
            handle.write(self.browser.print_pdf())
        self.assert_printed_without_dark_areas(pixels.pdf_pages(path))


if __name__ == "__main__":
    unittest.main()
