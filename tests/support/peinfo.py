"""Reads what the tests need from a PE file: exports, imports, resources."""
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build"))
import settings  # noqa: E402  (build/settings.py)

RT_VERSION, RT_MANIFEST = 16, 24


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


def resources(pe):
    """{type id: [(name id, [language ids])]} of the resource tree."""
    resource_types(pe)
    return {kind.id: [(name.id, [language.id for language in name.directory.entries])
                      for name in kind.directory.entries]
            for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries}


def manifest(pe):
    """The application manifest's XML, parsed."""
    resource_types(pe)
    kind = next(entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries if entry.id == RT_MANIFEST)
    data = kind.directory.entries[0].directory.entries[0].data.struct
    return ElementTree.fromstring(pe.get_data(data.OffsetToData, data.Size))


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
