"""Run by scripts/packages.sh with the interpreter of a venv the package was installed into (no
pytest there): the package is the installed one, loads the library it carries, and reads the
fixture archive as the C++ library does. Usage: python check_installed.py FIXTURE_DIR"""

import sys
from pathlib import Path

import ondrelmoor_dat
from ondrelmoor_dat import Archive, _native

folder = Path(sys.argv[1])
package = Path(ondrelmoor_dat.__file__).resolve().parent
assert Path(sys.prefix).resolve() in package.parents, f"imported {package}, not from {sys.prefix}"
# Loaded from inside the package, even where the system has a copy of its own.
assert Path(_native.lib._name).resolve().parent == package, f"loaded {_native.lib._name}"

expected = {}
for line in (folder / "basic.txt").read_text(encoding="utf-8").splitlines():
    words = line.split(" ")
    if words[0] == "record" and words[7] == "ok":
        expected[int(words[1], 16)] = b"" if words[8] == "-" else bytes.fromhex(words[8])

with Archive(folder / "basic.dat") as archive:
    assert expected and all(archive[record_id] == data for record_id, data in expected.items())
    print(f"ondrelmoor_dat {ondrelmoor_dat.__version__} from {package}: {len(archive)} records, "
          f"{len(expected)} read as expected")
