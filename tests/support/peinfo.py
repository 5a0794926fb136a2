"""Reads what the tests need from a PE file: exports, imports, version resource."""
import os
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
import settings  # noqa: E402  (build/settings.py)


def load(path):
    return pefile.PE(path)


def exports(pe):
    """List of (ordinal, name, rva or None, forwarder or None) in table order."""
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    rows = []
    for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        forwarder = symbol.forwarder.decode() if symbol.forwarder else None
        rows.append((symbol.ordinal, symbol.name.decode(), None if forwarder else symbol.address, forwarder))
    return rows


def export_module_name(pe):
    directory = pe.DIRECTORY_ENTRY_EXPORT.struct
    return pe.get_string_at_rva(directory.Name).decode()


def imported_modules(pe):
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def imported_functions(pe, module):
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.dll.decode() == module:
            return [imp.name.decode() for imp in entry.imports if imp.name]
    return []


def resource_types(pe):
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return [entry.id for entry in getattr(pe, "DIRECTORY_ENTRY_RESOURCE").entries]


def version_info(pe):
    """(fixed file info, string table language key, ordered list of (name, value), translation)."""
    fixed = pe.VS_FIXEDFILEINFO[0]
    strings, language, translation = [], None, None
    for info in pe.FileInfo[0]:
        key = info.Key.decode()
        if key == "StringFileInfo":
            for table in info.StringTable:
                language = table.LangID.decode()
                strings = [(k.decode(), v.decode()) for k, v in table.entries.items()]
        elif key == "VarFileInfo":
            for var in info.Var:
                translation = var.entry[b"Translation"]
    return fixed, language, strings, translation
