"""The stamped documentation page: file form, self-containment, structure, and
that every product-identity value on it comes from the settings."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import page  # noqa: E402
import product  # noqa: E402

SETTINGS = page.settings.load()
TITLE, VERSION = SETTINGS["PRODUCT_TITLE"], SETTINGS["PRODUCT_VERSION"]

HEADINGS = [
    "1. What this package does",
    "2. Requirements and compatibility",
    "3. Installation",
    "4. Daily use, restarts and cable changes",
    "5. Installed files and registration",
    "6. Uninstallation and recovery",
    "7. How the bridge works",
    "8. Serial configuration, protocol and errors",
    "9. Development and test record",
    "10. Troubleshooting",
    "11. Building from source",
]

# Section number -> (column names, first cell of each row).
TABLES = {
    2: (["Component", "Requirement / verified status"],
        ["Operating system", "CPS", "Cable", "Tested USB chipset", "Tested radio", "GP388",
         "GP320 / other cables", "CommSBEP x64"]),
    5: (["Location", "Contents"],
        ["%ProgramFiles(x86)%\\" + product.INSTALL_FOLDER, "CPS R03.11.16_EN folder",
         "%ProgramData%\\" + product.DATA_FOLDER,
         "%LOCALAPPDATA%\\" + product.LOG_FOLDER + "\\" + product.BRIDGE_LOG]),
    8: (["IOCTL", "Interface operation"],
        ["0x220007 / 0x22000B", "0x22000F", "0x220013", "0x220017 / 0x22001B",
         "0x22001F / 0x220023", "0x22002B"]),
    9: (["Stage", "Result / limitation"], ["0.1", "0.2", "0.3.0", "Installer", "Radio change"]),
    10: (["Symptom", "What to check"],
         ["No COM port", "Port number changed", "Cannot create unknown radio component",
          "open-fault: 5 / Access denied", "setconfig-fault: 87 or 31", "No echo / ACK",
          "Failure while writing", "Keyboard stops working in the VM"]),
}

# Elements and attributes through which a page loads something, and CSS that does.
LOADING_ELEMENTS = {"script", "img", "link", "iframe", "frame", "object", "embed", "video", "audio",
                    "source", "track", "picture", "svg", "base", "form", "input", "noscript"}
LOADING_ATTRIBUTES = {"src", "srcset", "poster", "data", "background", "style", "action", "formaction"}
LOADING_CSS = re.compile(r"url\s*\(|@import|@font-face|image-set\s*\(", re.I)


def loading_problems(text):
    """What in an HTML text makes a browser fetch another resource (or run code)."""
    root, _ = page.parse(text)
    problems = []

    def walk(element):
        for child in element.elements():
            if child.tag in LOADING_ELEMENTS:
                problems.append(f"<{child.tag}>")
            for name, value in child.attrs.items():
                if name in LOADING_ATTRIBUTES or name.startswith("on"):
                    problems.append(f"<{child.tag} {name}>")
                if name == "href" and child.tag != "a":
                    problems.append(f"<{child.tag} href>")
                if name == "href" and not re.match(r"(mailto:|https?://|#)", value or ""):
                    problems.append(f"relative link {value!r}")
            if child.tag == "style" and LOADING_CSS.search(child.raw_text()):
                problems.append("style sheet loads " + LOADING_CSS.search(child.raw_text()).group(0))
            walk(child)

    walk(root)
    return problems


class FileForm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(page.stamped_path(), "rb") as handle:
            cls.data = handle.read()
        cls.text = cls.data.decode("utf-8")
        cls.root, cls.declarations = page.parse(cls.text)

    def test_utf8_without_byte_order_mark_with_line_feeds_only(self):
        self.assertFalse(self.data.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\r", self.data)
        self.assertTrue(self.data.endswith(b"</html>\n"))
        self.assertNotIn("@@", self.text, "a placeholder was left unfilled")

    def test_document_head(self):
        self.assertTrue(self.text.startswith('<!DOCTYPE html>\n<html lang="en">\n'))
        head = self.root.find("head")
        metas = [m.attrs for m in head.find_all("meta")]
        self.assertIn({"charset": "utf-8"}, metas)
        self.assertIn({"name": "viewport", "content": "width=device-width,initial-scale=1"}, metas)
        self.assertEqual(head.find("title").text(), f"{TITLE} — Documentation {VERSION}")
        self.assertEqual(len(self.root.find_all("style")), 1)
        self.assertIs(self.root.find("style").parent, head)

    def test_order_of_the_body(self):
        body = self.root.find("body")
        self.assertEqual([e.tag for e in body.elements()], ["header", "main"])
        main = body.find("main")
        self.assertEqual([e.tag for e in main.elements()], ["section"] * 11 + ["footer"])


class SelfContained(unittest.TestCase):
    def test_page_references_no_resource(self):
        with open(page.stamped_path(), encoding="utf-8") as handle:
            self.assertEqual(loading_problems(handle.read()), [])

    def test_each_kind_of_reference_is_noticed(self):
        cases = [
            ('<img src="logo.png" alt="">', "<img>"),
            ('<link rel="stylesheet" href="https://cdn.example/x.css">', "<link>"),
            ("<style>@import 'print.css';</style>", "@import"),
            ("<style>body { background: url(bg.png); }</style>", "url("),
            ("<style>@font-face { font-family: X; }</style>", "@font-face"),
            ('<p style="color: red">x</p>', "<p style>"),
            ("<script>1</script>", "<script>"),
            ('<a href="Documentation-print.html">x</a>', "relative link"),
        ]
        for snippet, expected in cases:
            with self.subTest(snippet):
                found = loading_problems(f"<html><head></head><body>{snippet}</body></html>")
                self.assertTrue(any(expected in p for p in found), found)


class Structure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(page.stamped_path(), encoding="utf-8") as handle:
            cls.root, _ = page.parse(handle.read())
        cls.sections = page.sections(cls.root)

    def test_header(self):
        header = self.root.find("header")
        self.assertEqual(header.find("p", "maker").text(), "Made by " + SETTINGS["MAKER_NAME"])
        self.assertEqual(header.find("h1").text(), "Harlune Bridge")
        self.assertIn("GP300/GM300 CPS on Windows ARM", header.find("p", "subtitle").text())
        labels = [li.text() for li in header.find("ul", "labels").find_all("li")]
        self.assertEqual(labels, [f"{VERSION} · {SETTINGS['RELEASE_DATE']}", SETTINGS["AUTHOR_CREDIT"],
                                  "Windows 11 ARM64"])
        self.assert_contact(header.find("p", "contact"), "Contact: ")

    def assert_contact(self, element, prefix):
        email, website = SETTINGS["CONTACT_EMAIL"], SETTINGS["WEBSITE"]
        self.assertTrue(element.text().endswith(f"{prefix}{email} · {website}"), element.text())
        links = [(a.attrs["href"], a.text()) for a in element.find_all("a")]
        self.assertEqual(links, [("mailto:" + email, email), (website, website)])

    def test_eleven_numbered_sections_each_opening_with_its_heading(self):
        self.assertEqual([s.elements()[0].tag for s in self.sections], ["h2"] * 11)
        self.assertEqual([s.elements()[0].text() for s in self.sections], HEADINGS)

    def test_tables_have_their_columns_and_rows(self):
        for number, expected in TABLES.items():
            with self.subTest(section=number):
                tables = self.sections[number - 1].find_all("table")
                self.assertEqual(len(tables), 1)
                self.assertEqual(page.table_rows(tables[0]), expected)
        others = [n for n in range(1, 12) if n not in TABLES and self.sections[n - 1].find("table")]
        self.assertEqual(others, [])

    def test_numbered_steps(self):
        for number, must_mention in ((3, SETTINGS["SETUP_FILE_NAME"]), (4, "Ctrl+W")):
            with self.subTest(section=number):
                steps = self.sections[number - 1].find("ol").find_all("li")
                self.assertEqual(len(steps), 5)
                self.assertIn(must_mention, " ".join(s.text() for s in steps))

    def test_preformatted_blocks(self):
        blocks = {n: [p.raw_text() for p in s.find_all("pre")] for n, s in enumerate(self.sections, 1)}
        self.assertEqual({n for n, b in blocks.items() if b}, {5, 6, 7, 11})
        classes = blocks[5][0].split("\n")
        self.assertEqual([line.split()[0] for line in classes], ["ESBEP:", "SBEP:"])
        chain = blocks[7][0].split("\n")
        self.assertEqual(len(chain), 7)
        self.assertTrue(chain[0].startswith("CPS"))
        self.assertEqual([line[:2] for line in chain[1:]], ["→ "] * 6)
        self.assertTrue(chain[-1].endswith("cable and radio"))
        build, digests = blocks[11]
        self.assertEqual(build, "./build.sh")
        lines = digests.split("\n")
        self.assertEqual(lines[0::2], [c["file"] for c in product.CLASSES.values()])
        for digest in lines[1::2]:
            self.assertRegex(digest, r"^[0-9A-F]{64}$")

    def test_note_credits_the_maker_and_disclaims_motorola(self):
        note = self.sections[0].find("div", "note")
        self.assertIsNotNone(note)
        text = note.text()
        for needed in (SETTINGS["MAKER_NAME"], SETTINGS["AUTHOR_CREDIT"], "Motorola", "certified"):
            self.assertIn(needed, text)
        self.assert_contact(note, "Contact: ")

    def test_footer(self):
        footer = self.root.find("footer")
        text = footer.text()
        for needed in (SETTINGS["MAKER_NAME"], SETTINGS["AUTHOR_CREDIT"], "© " + SETTINGS["RELEASE_YEAR"],
                       "Motorola and Windows"):
            self.assertIn(needed, text)
        self.assert_contact(footer.find_all("p")[1], "")


class FollowsSettings(unittest.TestCase):
    """Stamped with other settings, the page shows those and none of the real ones."""

    def test_every_identity_value_comes_from_the_settings(self):
        stand_ins = {
            "PRODUCT_TITLE": "Zeta Product", "PRODUCT_VERSION": "9.8.7", "MAKER_NAME": "Zedcorp",
            "AUTHOR_CREDIT": "Q. Tester", "CONTACT_EMAIL": "q@zed.example", "WEBSITE": "https://zed.example/q",
            "RELEASE_DATE": "1 January 2031", "RELEASE_YEAR": "2031", "SETUP_FILE_NAME": "Zed-Setup-9.8.7.exe",
            "VCOMESBP_SHA256": "A" * 64, "VCOMSBEP_SHA256": "B" * 64,
            "TEST_REPORT_FILE_NAME": "Zed-9.8.7-report.html",
        }
        with tempfile.TemporaryDirectory() as folder:
            output = os.path.join(folder, "Documentation.html")
            subprocess.run([sys.executable, page.FILL, "--template", page.TEMPLATE, "--output", output]
                           + [f"--set={k}={v}" for k, v in stand_ins.items()], check=True)
            with open(output, encoding="utf-8") as handle:
                text = handle.read()
        root, _ = page.parse(text)
        self.assertEqual(root.find("title").text(), "Zeta Product — Documentation 9.8.7")
        self.assertIn("9.8.7 · 1 January 2031", root.find("header").text())
        self.assertIn("Zed-Setup-9.8.7.exe", page.sections(root)[2].text())
        self.assertIn("A" * 64 + "\n" + product.CLASSES["SBEP"]["file"] + "\n" + "B" * 64, text)
        self.assertIn("Zed-9.8.7-report.html", page.sections(root)[8].text())
        # The stage row of this release in the development record is history, not the current version.
        text = text.replace("<td>" + VERSION + "</td>", "", 1)
        for key in stand_ins:
            if key != "MAKER_NAME":  # also part of fixed folder names
                with self.subTest(key):
                    self.assertNotIn(SETTINGS[key], text)
        self.assertNotIn("by " + SETTINGS["MAKER_NAME"], text)


if __name__ == "__main__":
    unittest.main()
