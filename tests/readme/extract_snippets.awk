# SPDX-License-Identifier: Apache-2.0
# Writes every ```c block of a Markdown file as a C program: out/snippet_N.c
# (a block holding its own main() is taken whole, any other block becomes
# the body of main), and out/snippet_N.cpp, the same program as C++.
# usage: awk -v out=DIR -f extract_snippets.awk README.md
function flush(   file, lines) {
    # errors point at the README's own lines
    file = out "/snippet_" count ".c"
    printf "/* %s, line %d */\n", FILENAME, start > file
    print "#include <stdint.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n" > file
    print "#include \"mvsupport.h\"\n" > file
    lines = "#line " start " \"" FILENAME "\"\n"
    if (body ~ /(^|[^A-Za-z0-9_])main[ \t]*\(/) {
        printf "%s%s", lines, body > file
    } else {
        printf "int main(void) {\n%s%s    return 0;\n}\n", lines, body > file
    }
    close(file)
    file = out "/snippet_" count ".cpp"
    printf "#include \"snippet_%d.c\"\n", count > file
    close(file)
}
/^[ \t]*```[ \t]*$/ && inside { inside = 0; flush(); next }
inside { body = body $0 "\n"; next }
/^[ \t]*```c[ \t]*$/ { inside = 1; count++; start = NR + 1; body = "" }
