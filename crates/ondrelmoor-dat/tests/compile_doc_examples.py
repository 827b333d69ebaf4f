#!/usr/bin/env python3
"""Compiles every C, C++ and Python example of README.md (and of docs/*.md) as written.

A block that has its own main() is compiled alone; a fragment is compiled inside a function that
gives it what the text around it has already introduced (`archive`, an opened archive). Warnings
are errors, as in a user's build with -Werror: an example that ignores a [[nodiscard]] result
fails here. Python examples are compiled to bytecode (they need an archive to run).

Usage: compile_doc_examples.py SOURCE_ROOT CXX CC INCLUDE_DIR...
"""

from __future__ import annotations

import pathlib
import re
import subprocess
import sys
import tempfile

CXX_FRAGMENT = """#include <cstdio>
#include <expected>
#include <ondrelmoor_dat/ondrelmoor_dat.hpp>
void example(std::expected<ondrelmoor_dat::DatDatabase, ondrelmoor_dat::DatError>& archive) {
#line %(line)d "%(file)s"
%(code)s
}
"""

C_FRAGMENT = """#include <stdint.h>
#include <stdio.h>
#include <ondrelmoor_dat/ondrelmoor_dat.h>
int example(void) {
#line %(line)d "%(file)s"
%(code)s
    return 0;
}
"""

WHOLE = """#line %(line)d "%(file)s"
%(code)s
"""

BLOCK = re.compile(r"^```(cpp|c|python)\n(.*?)^```", re.MULTILINE | re.DOTALL)


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    cxx, cc, includes = sys.argv[2], sys.argv[3], sys.argv[4:]
    flags = ["-fsyntax-only", "-Wall", "-Wextra", "-Werror"] + [f"-I{d}" for d in includes]
    documents = [root / "README.md", *sorted((root / "docs").glob("**/*.md"))]
    failed = compiled = 0
    with tempfile.TemporaryDirectory() as scratch:
        for document in documents:
            if not document.is_file():
                continue
            text = document.read_text(encoding="utf-8")
            for match in BLOCK.finditer(text):
                language, code = match.group(1), match.group(2)
                line = text.count("\n", 0, match.start(2)) + 1
                where = f"{document.relative_to(root)}:{line}"
                compiled += 1
                if language == "python":
                    try:
                        compile(code, where, "exec")
                    except SyntaxError as error:
                        print(f"{where}: the Python example does not compile: {error}", file=sys.stderr)
                        failed += 1
                    continue
                whole = re.search(r"\bint\s+main\s*\(", code) is not None
                template = WHOLE if whole else (CXX_FRAGMENT if language == "cpp" else C_FRAGMENT)
                source = template % {"line": line, "file": document.name, "code": code}
                suffix = ".cpp" if language == "cpp" else ".c"
                path = pathlib.Path(scratch) / f"example{compiled}{suffix}"
                path.write_text(source, encoding="utf-8")
                command = [cxx, "-std=c++23"] if language == "cpp" else [cc, "-std=c99"]
                run = subprocess.run(command + flags + [str(path)], capture_output=True, text=True)
                if run.returncode != 0:
                    print(f"{where}: the {language} example does not compile:\n{run.stderr}", file=sys.stderr)
                    failed += 1
    print(f"{compiled} examples, {failed} failed")
    if compiled == 0:
        print("no example found: the documents moved?", file=sys.stderr)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
