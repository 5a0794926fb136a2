"""The built page in headless Chromium with no network: it loads alone, shows its
screen style, and prints without dark areas and without splitting a section that
fits on one page."""
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import devtools  # noqa: E402
import page  # noqa: E402
import pixels  # noqa: E402

HEADER = (0x09, 0x2C, 0x43)
PRE_BACKGROUND = (0x10, 0x2B, 0x3B)
CODE_BACKGROUND = (0xF1, 0xF5, 0xF7)
PAGE_BACKGROUND = (0xED, 0xF2, 0xF4)
PRINT_PRE_BACKGROUND = (0xEE, 0xEE, 0xEE)
A4, LETTER = (8.27, 11.69), (8.5, 11.0)
# Anti-aliased edges between other colours can hit a colour by chance; an area
# the size of a short code span at the print resolution is well above that.
AREA = 40

REMOVE_PRINT_RULES = """
for (const sheet of document.styleSheets)
  for (let i = sheet.cssRules.length - 1; i >= 0; i--)
    if (sheet.cssRules[i].media && sheet.cssRules[i].media.mediaText.includes('print')) sheet.deleteRule(i);
"""
EACH_SECTION_ON_A_NEW_PAGE = """
const rule = document.createElement('style');
rule.textContent = 'main > section { break-before: page; }';
document.head.appendChild(rule);
"""


def squeeze(text):
    return re.sub(r"\s+", "", text)


def section_spans(pdf_path, sections):
    """(first page, last page) of each section in a printed PDF, found by its
    heading and by the last characters of its text."""
    texts = [squeeze(t) for t in pixels.pdf_page_texts(pdf_path)]
    spans = []
    for section in sections:
        heading, ending = squeeze(section.elements()[0].text()), squeeze(section.text())[-40:]
        first = next((i for i, t in enumerate(texts) if heading in t), None)
        last = next((i for i, t in enumerate(texts) if first is not None and i >= first and ending in t), None)
        if first is None or last is None:
            raise AssertionError(f"section {heading!r} not found in the printed text")
        spans.append((first, last))
    return spans


class StyledDocument:
    """What holds for every document in the page's style, the page and the test
    report alike: a test case with self.browser and self.url mixes these in."""

    def test_loads_alone_without_console_errors(self):
        self.browser.open(self.url)
        self.assertEqual(self.browser.requested_urls(), [self.url])
        self.assertEqual(self.browser.console_problems(), [])

    def test_screen_shows_the_light_page_with_dark_header_and_blocks(self):
        self.browser.open(self.url, width=1280)
        shot = pixels.read_png(self.browser.screenshot_png(scale=0.25))
        self.assertEqual(shot.pixel(2, 2), HEADER)
        for colour in (PAGE_BACKGROUND, PRE_BACKGROUND, (255, 255, 255)):
            with self.subTest(colour=colour):
                self.assertGreater(shot.count_near(colour, tolerance=1), AREA)

    def test_narrow_window_needs_no_sideways_scrolling(self):
        for width in (360, 768):
            with self.subTest(width=width):
                self.browser.open(self.url, width=width, height=800)
                overflow = self.browser.evaluate(
                    "document.documentElement.scrollWidth - document.documentElement.clientWidth")
                self.assertLessEqual(overflow, 0)

    def assert_printed_without_dark_areas(self, pages):
        for number, image in enumerate(pages, 1):
            for colour in (HEADER, PRE_BACKGROUND, CODE_BACKGROUND, PAGE_BACKGROUND):
                with self.subTest(page=number, colour=colour):
                    self.assertLess(image.count_near(colour, tolerance=2), AREA)


class InBrowser(StyledDocument, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = page.stamped_path()
        cls.url = "file://" + os.path.abspath(cls.path)
        with open(cls.path, encoding="utf-8") as handle:
            cls.sections = page.sections(page.parse(handle.read())[0])
        cls.folder = tempfile.TemporaryDirectory(prefix="docs-browser-")
        cls.browser = devtools.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.folder.cleanup()

    def print_to(self, name, script=None, paper=A4):
        self.browser.open(self.url)
        if script:
            self.browser.evaluate(script)
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as handle:
            handle.write(self.browser.print_pdf(paper))
        return path

    def test_a_page_that_reaches_out_is_noticed(self):
        fixture = os.path.join(self.folder.name, "reaches-out.html")
        with open(fixture, "w", encoding="utf-8") as handle:
            handle.write('<!DOCTYPE html><html lang="en"><head><title>t</title>'
                         '<link rel="stylesheet" href="https://fonts.example/x.css"></head>'
                         '<body><p>x</p></body></html>\n')
        self.browser.open("file://" + fixture)
        self.assertIn("https://fonts.example/x.css", self.browser.requested_urls())
        self.assertTrue(any("fonts.example" in p for p in self.browser.console_problems()))

    def test_print_has_no_dark_header_code_or_page_backgrounds(self):
        pages = pixels.pdf_pages(self.print_to("page.pdf"))
        self.assertGreater(len(pages), 1)
        self.assert_printed_without_dark_areas(pages)
        grey = sum(image.count_near(PRINT_PRE_BACKGROUND, tolerance=2) for image in pages)
        self.assertGreater(grey, AREA, "preformatted blocks print on light grey")

    def test_without_the_print_rules_the_dark_areas_would_print(self):
        first = pixels.pdf_pages(self.print_to("screen-style.pdf", REMOVE_PRINT_RULES))[0]
        self.assertGreater(first.count_near(HEADER, tolerance=2), AREA)

    def test_print_keeps_each_section_that_fits_on_one_page_together(self):
        for paper_name, paper in (("A4", A4), ("Letter", LETTER)):
            alone = section_spans(self.print_to("alone.pdf", EACH_SECTION_ON_A_NEW_PAGE, paper), self.sections)
            printed = section_spans(self.print_to("page.pdf", paper=paper), self.sections)
            for section, (first, last), (alone_first, alone_last) in zip(self.sections, printed, alone):
                if alone_first == alone_last:
                    with self.subTest(paper=paper_name, section=section.elements()[0].text()):
                        self.assertEqual(first, last, f"split over pages {first + 1} and {last + 1}")

if __name__ == "__main__":
    unittest.main()
