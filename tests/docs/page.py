"""Loads the stamped documentation page into a small element tree for the tests."""
import html.parser
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "build"))
import settings  # noqa: E402  (build/settings.py)

TEMPLATE = os.path.join(SOURCE, "docs", "Documentation.html.in")
FILL = os.path.join(SOURCE, "build", "fill_template.py")
BLOCKS = {"p", "div", "li", "ul", "ol", "table", "thead", "tbody", "tr", "td", "th", "pre", "br",
          "section", "header", "footer", "main", "h1", "h2", "h3"}
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


def pe_dir():
    return os.environ["HARLUNE_PE_DIR"]


def stamped_path():
    return os.path.join(pe_dir(), "payload", "Documentation.html")


class Element:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        """Text content with runs of white space folded to one blank."""
        parts = []
        for child in self.children:
            if isinstance(child, str):
                parts.append(child)
            elif child.tag in BLOCKS:
                parts.append(" " + child.text() + " ")
            else:
                parts.append(child.text())
        return re.sub(r"\s+", " ", "".join(parts)).strip()

    def raw_text(self):
        """Text content as written, white space kept (for preformatted blocks)."""
        return "".join(c if isinstance(c, str) else c.raw_text() for c in self.children)

    def elements(self):
        return [c for c in self.children if isinstance(c, Element)]

    def find_all(self, tag=None, class_name=None):
        found = []
        for child in self.elements():
            if (tag is None or child.tag == tag) and (
                    class_name is None or class_name in child.attrs.get("class", "").split()):
                found.append(child)
            found.extend(child.find_all(tag, class_name))
        return found

    def find(self, tag=None, class_name=None):
        found = self.find_all(tag, class_name)
        return found[0] if found else None


class _Builder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Element("#document", {}, None)
        self.current = self.root
        self.declarations = []

    def handle_decl(self, decl):
        self.declarations.append(decl)

    def handle_starttag(self, tag, attrs):
        element = Element(tag, attrs, self.current)
        self.current.children.append(element)
        if tag not in VOID:
            self.current = element

    def handle_startendtag(self, tag, attrs):
        self.current.children.append(Element(tag, attrs, self.current))

    def handle_endtag(self, tag):
        node = self.current
        while node is not None and node.tag != tag:
            node = node.parent
        if node is None:
            raise ValueError(f"end tag </{tag}> without a start tag")
        if node is not self.current:
            raise ValueError(f"</{tag}> closes <{self.current.tag}> implicitly")
        self.current = node.parent

    def handle_data(self, data):
        self.current.children.append(data)


def parse(text):
    builder = _Builder()
    builder.feed(text)
    builder.close()
    return builder.root, builder.declarations


def sections(root):
    main = root.find("main")
    return [s for s in main.elements() if s.tag == "section"]


def table_rows(table):
    """(header cells, [first cell of each body row]) of a table."""
    header = [th.text() for th in table.find("thead").find_all("th")]
    rows = [tr.elements()[0].text() for tr in table.find("tbody").find_all("tr")]
    return header, rows
