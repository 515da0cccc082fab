#!/usr/bin/env python3
"""Zips the page's files under one folder, the same bytes for the same files: the entries in the
order given, each with a fixed time and mode and no extra fields.

Usage: zip_site.py ZIP FOLDER_NAME FILE...
"""

import os
import sys
import zipfile

FIXED_TIME = (2000, 1, 1, 0, 0, 0)
FILE_MODE = 0o100644  # a regular file, rw-r--r--


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    zip_path, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    temporary = zip_path + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for path in files:
            entry = zipfile.ZipInfo(folder + "/" + os.path.basename(path), FIXED_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = FILE_MODE << 16
            entry.create_system = 3  # Unix, so that the mode counts
            with open(path, "rb") as source:
                archive.writestr(entry, source.read(), compresslevel=9)
    os.replace(temporary, zip_path)


if __name__ == "__main__":
    main()
