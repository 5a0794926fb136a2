"""Reads docs/hardware-record.tsv, the release's one record of tests on real
hardware, and renders each row's status for the documentation page and the test
report alike, so that the two cannot disagree.

The record has one row per component of the page's section 2, in the page's
order; a row whose status nobody has filled reads "Not verified". A record with
a missing, unknown, repeated or half-filled row is refused with the line at fault.
"""
import collections
import datetime
import html
import os
import re

RECORD_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "hardware-record.tsv")
COLUMNS = ["component", "status", "date", "evidence"]
COMPONENTS = ["Operating system", "CPS", "Cable", "Tested USB chipset", "Tested radio", "GP388",
              "GP320 / other cables"]
NOT_VERIFIED = "Not verified"
RESULTS = ("Verified", "Failed")

Row = collections.namedtuple("Row", "component status date evidence")


class RecordError(ValueError):
    pass


def placeholder(component):
    """The page template's placeholder name for a component's status."""
    return "HARDWARE_" + re.sub(r"[^A-Z0-9]+", "_", component.upper()).strip("_")


def parse(text, name="hardware record"):
    rows, header = [], None
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [f.strip() for f in line.split("\t")]
        where = f"{name}, line {number}"
        if header is None:
            header = fields
            if header != COLUMNS:
                raise RecordError(f"{where}: the header must be {' / '.join(COLUMNS)}")
            continue
        if len(fields) > len(COLUMNS):
            raise RecordError(f"{where}: more than {len(COLUMNS)} tab-separated fields")
        component, status, date, evidence = fields + [""] * (len(COLUMNS) - len(fields))
        if status in ("", NOT_VERIFIED):
            if date or evidence:
                raise RecordError(f"{where}: {component}: a date or evidence without a result")
            status = NOT_VERIFIED
        elif status in RESULTS:
            try:
                datetime.date.fromisoformat(date)
            except ValueError:
                raise RecordError(f"{where}: {component}: {status} needs the test's date as YYYY-MM-DD") from None
            if not evidence:
                raise RecordError(f"{where}: {component}: {status} needs what was checked")
        else:
            raise RecordError(f"{where}: {component}: status {status!r} is none of "
                              f"{', '.join(RESULTS)} or empty")
        rows.append(Row(component, status, date, evidence))
    found = [row.component for row in rows]
    if found != COMPONENTS:
        raise RecordError(f"{name}: the rows must be {', '.join(COMPONENTS)}, in that order; "
                          f"found {', '.join(found) or 'none'}")
    return rows


def load(path=RECORD_FILE):
    with open(path, encoding="utf-8") as handle:
        return parse(handle.read(), os.path.basename(path))


def status_text(row):
    """The status as both documents print it."""
    if row.status == NOT_VERIFIED:
        return NOT_VERIFIED
    return f"{row.status} on {row.date}: {row.evidence}"


def status_html(row, label=""):
    """The status as an HTML fragment in ASCII (other characters as references)."""
    text = html.escape(label + status_text(row), quote=False).encode("ascii", "xmlcharrefreplace").decode("ascii")
    kind = "not-verified" if row.status == NOT_VERIFIED else row.status.lower()
    return f'<span class="status {kind}">{text}</span>'


def placeholders(rows):
    """Template values: HARDWARE_<COMPONENT> for each row, labelled for the page's
    "Requirement / verified status" column."""
    return {placeholder(row.component): status_html(row, "Verified status: ") for row in rows}
