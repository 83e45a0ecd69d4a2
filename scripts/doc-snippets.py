#!/usr/bin/env python3
"""Turns the C++ blocks of a guide into sources that a compiler checks.

    python3 scripts/doc-snippets.py GUIDE.md OUT_DIR

Every ```cpp block becomes code:
  - a block right after the line "<!-- program -->" is a whole program:
    OUT_DIR/program_LINE.cc, as written;
  - the one block after "<!-- fragments start with -->" begins
    OUT_DIR/fragments.cc: the includes every fragment may count on;
  - any other block is a fragment: the body of a function of its own in
    OUT_DIR/fragments.cc, which returns vendrel::Error and takes as
    parameters the names the guide gives fragments (PARAMETERS).
#line directives point the compiler's messages at the guide's lines.
Also writes OUT_DIR/CMakeLists.txt, which builds each file with
find_package(vendrel), and prints the files written, one a line. Fails when
the guide has no program or no fragment, or not one block of includes, so
that a changed marker cannot make the check empty.
"""
import os
import sys

PROGRAM_MARK = "<!-- program -->"

PRELUDE_MARK = "<!-- fragments start with -->"

PARAMETERS = """\
    [[maybe_unused]] const std::string& host,
    [[maybe_unused]] std::shared_ptr<model::AppContextFactory> factory,
    [[maybe_unused]] model::AppContext& ctx,
    [[maybe_unused]] const UUID& id,
    [[maybe_unused]] const model::Subject& subject,
    [[maybe_unused]] const model::Check& check,
    [[maybe_unused]] const UUID& coordinator"""

CMAKE = """\
cmake_minimum_required(VERSION 3.25)
project(vendrel_guide_snippets LANGUAGES CXX)
find_package(vendrel 0.4 CONFIG REQUIRED)
file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
foreach(source ${sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE vendrel::mongo vendrel::database)
endforeach()
"""


def blocks(lines):
    """Yields (first code line number, mark, code) per ```cpp block; mark
    is the HTML comment on the line before the block, or None."""
    i = 0
    while i < len(lines):
        if lines[i].rstrip() == "```cpp":
            j = i - 1
            while j >= 0 and not lines[j].strip():
                j -= 1
            mark = lines[j].strip() if j >= 0 and lines[j].startswith("<!--") else None
            start = i + 1
            end = start
            while end < len(lines) and lines[end].rstrip() != "```":
                end += 1
            if end == len(lines):
                sys.exit(f"line {i + 1}: a ```cpp block that never ends")
            yield start + 1, mark, "".join(lines[start:end])
            i = end
        i += 1


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    guide, out = sys.argv[1], sys.argv[2]
    with open(guide, encoding="utf-8") as f:
        lines = f.readlines()
    os.makedirs(out, exist_ok=True)
    written = []
    prelude = []
    fragments = []
    for line, mark, code in blocks(lines):
        if mark == PROGRAM_MARK:
            path = os.path.join(out, f"program_{line}.cc")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f'#line {line} "{guide}"\n{code}')
            written.append(path)
            continue
        if mark == PRELUDE_MARK:
            prelude.append(f'#line {line} "{guide}"\n{code}')
            continue
        # The braces let a fragment declare a name that is also a
        # parameter, as a reader's own code would.
        fragments.append(
            f"\nError Fragment{line}(\n{PARAMETERS}) {{\n  {{\n"
            f'#line {line} "{guide}"\n{code}'
            f"  }}\n  return Error();\n}}\n")
    if len(prelude) != 1 or not written or not fragments:
        sys.exit(f"{guide}: expected one block of includes, programs and fragments; found "
                 f"{len(prelude)}, {len(written)} and {len(fragments)}")
    # Not static: each fragment is compiled and linked, so a function the
    # guide names that the libraries lack fails the link.
    fragments.append("\nint main() { return 0; }\n")
    path = os.path.join(out, "fragments.cc")
    with open(path, "w", encoding="utf-8") as f:
        f.write(prelude[0] + "".join(fragments))
    written.append(path)
    with open(os.path.join(out, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(CMAKE)
    print("\n".join(written))


if __name__ == "__main__":
    main()
