#!/usr/bin/env python3
"""Keeps Launcher.exe loadable on Windows 7 SP1.

Reads the import directory of a PE file and compares every imported
DLL!function with the allow-list (tools/windows/windows7_imports.txt): the
functions Windows 7 SP1 has, by DLL. Windows refuses to start a program whose
import it lacks, while mingw-w64's headers declare Windows 8+ functions
whatever _WIN32_WINNT says and Wine loads them all, so only this check sees
such a regression. A function the list names as looked up at run time must
never be imported directly either.

  imports_check.py LIST PROGRAM.exe   exit 1 naming each DLL!function refused
  imports_check.py --print PROGRAM    the imports, in the list's form
"""

import struct
import sys

IMPORT_DIRECTORY = 1
RUN_TIME_SECTION = "looked up at run time"


class PeError(Exception):
    pass


def _u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def _u64(data, at):
    return struct.unpack_from("<Q", data, at)[0]


def _c_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode("ascii")


def read_imports(data):
    """[(dll, function)] of the import directory; an ordinal reads as "ordinal N"."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = _u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections = _u16(data, pe + 6)
    optional_size = _u16(data, pe + 20)
    optional = pe + 24
    magic = _u16(data, optional)
    if magic == 0x20B:  # PE32+
        directories, thunk_size, ordinal_flag = optional + 112, 8, 1 << 63
    elif magic == 0x10B:  # PE32
        directories, thunk_size, ordinal_flag = optional + 96, 4, 1 << 31
    else:
        raise PeError("unknown optional header 0x%X" % magic)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        at = table + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
        spans.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(rva):
        for virtual_address, size, raw_pointer in spans:
            if virtual_address <= rva < virtual_address + size:
                return raw_pointer + rva - virtual_address
        raise PeError("address 0x%X lies in no section" % rva)

    import_rva = _u32(data, directories + 8 * IMPORT_DIRECTORY)
    if import_rva == 0:
        return []
    imports = []
    descriptor = offset(import_rva)
    while True:
        lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, descriptor)
        if name_rva == 0 and first_thunk == 0:
            break
        dll = _c_string(data, offset(name_rva))
        thunk = offset(lookup or first_thunk)
        while True:
            entry = _u64(data, thunk) if thunk_size == 8 else _u32(data, thunk)
            if entry == 0:
                break
            if entry & ordinal_flag:
                imports.append((dll, "ordinal %d" % (entry & 0xFFFF)))
            else:
                imports.append((dll, _c_string(data, offset(entry & 0x7FFFFFFF) + 2)))
            thunk += thunk_size
        descriptor += 20
    return imports


def read_list(path):
    """({dll: {function}}, {(dll, function)} looked up at run time); DLL names lower-cased."""
    allowed, run_time = {}, set()
    section = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip()
                if section != RUN_TIME_SECTION:
                    section = section.lower()
                    allowed.setdefault(section, set())
                continue
            if section is None:
                raise PeError("%s:%d: a function before any [dll] line" % (path, number))
            if section == RUN_TIME_SECTION:
                dll, bang, function = line.partition("!")
                if not bang or not dll or not function:
                    raise PeError("%s:%d: not of the form dll!function: %s" % (path, number, line))
                run_time.add((dll.lower(), function))
            else:
                allowed[section].add(line)
    return allowed, run_time


def refusals(imports, allowed, run_time):
    """The imports the list does not allow, each with the reason."""
    out = []
    for dll, function in imports:
        dll = dll.lower()
        if (dll, function) in run_time:
            out.append("%s!%s: to be looked up at run time (newer than Windows 7 SP1), never imported" % (dll, function))
        elif dll not in allowed:
            out.append("%s!%s: a DLL not on the Windows 7 SP1 list" % (dll, function))
        elif function not in allowed[dll]:
            out.append("%s!%s: a function not on the Windows 7 SP1 list" % (dll, function))
    return out


def main(argv):
    if len(argv) == 3 and argv[1] == "--print":
        with open(argv[2], "rb") as f:
            imports = read_imports(f.read())
        by_dll = {}
        for dll, function in imports:
            by_dll.setdefault(dll.lower(), set()).add(function)
        for dll in sorted(by_dll):
            print("[%s]" % dll)
            for function in sorted(by_dll[dll]):
                print(function)
            print()
        return 0
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        allowed, run_time = read_list(argv[1])
        with open(argv[2], "rb") as f:
            imports = read_imports(f.read())
    except (OSError, PeError, struct.error, ValueError) as e:
        print("imports_check: %s" % e, file=sys.stderr)
        return 2
    refused = refusals(imports, allowed, run_time)
    for line in refused:
        print("imports_check: %s: %s" % (argv[2], line), file=sys.stderr)
    if refused:
        print("imports_check: %d of %d imports would keep the program from starting on Windows 7 SP1"
              % (len(refused), len(imports)), file=sys.stderr)
        return 1
    dlls = len({dll.lower() for dll, _ in imports})
    print("imports_check: %d imports from %d DLLs, all on the Windows 7 SP1 list" % (len(imports), dlls))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
