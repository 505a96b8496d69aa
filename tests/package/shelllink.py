"""Reads a Windows shortcut (.lnk, the Shell Link Binary File Format) the way the shell starts
it: the target's path, its arguments, the working folder and the description. Python standard
library only, so that a test on Linux can read what an installer made under Wine.

    link = shelllink.read("Tolvane Download Manager.lnk")
    link.target, link.arguments, link.working_dir, link.description
"""

import struct
from dataclasses import dataclass

HEADER_SIZE = 0x4C
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")

HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80

VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1


@dataclass
class ShellLink:
    target: str
    arguments: str
    working_dir: str
    description: str
    relative_path: str
    icon_location: str
    show_command: int


class NotAShellLink(ValueError):
    pass


def _c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    end = data.index(b"\0", offset)
    return data[offset:end].decode("cp1252")


def _target(info):
    """The target's path from the LinkInfo structure: the local base path and its suffix."""
    header_size, flags, _, base, _, suffix = struct.unpack_from("<IIIIII", info, 4)
    if not flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        return ""
    if header_size >= 0x24:
        base_unicode, suffix_unicode = struct.unpack_from("<II", info, 28)
        if base_unicode:
            return _c_string(info, base_unicode, True) + _c_string(info, suffix_unicode, True)
    return _c_string(info, base, False) + _c_string(info, suffix, False)


def parse(data):
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data)[0] != HEADER_SIZE \
            or data[4:20] != LINK_CLSID:
        raise NotAShellLink("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    show_command = struct.unpack_from("<I", data, 60)[0]
    pos = HEADER_SIZE
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size = struct.unpack_from("<I", data, pos)[0]
        target = _target(data[pos:pos + size])
        pos += size
    unicode = bool(flags & IS_UNICODE)
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION):
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            size = count * 2 if unicode else count
            raw = data[pos:pos + size]
            # Wine counts the terminating NUL as a character of the string.
            text = raw.decode("utf-16-le") if unicode else raw.decode("cp1252")
            strings[flag] = text.rstrip("\0")
            pos += size
    return ShellLink(target=target, arguments=strings.get(HAS_ARGUMENTS, ""),
                     working_dir=strings.get(HAS_WORKING_DIR, ""),
                     description=strings.get(HAS_NAME, ""),
                     relative_path=strings.get(HAS_RELATIVE_PATH, ""),
                     icon_location=strings.get(HAS_ICON_LOCATION, ""),
                     show_command=show_command)


def read(path):
    with open(path, "rb") as f:
        return parse(f.read())
