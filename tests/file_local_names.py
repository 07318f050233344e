#!/usr/bin/env python3
"""Checks that the files of a folder keep their file-local names and macros
to themselves.

A folder's files are compiled a few at a time as one unit (the unity build):
what one file puts in its unnamed namespace, declares static at namespace
scope, or #defines, is seen by the files after it in the unit. Two files with
a helper function of one name then make a silent overload, or one file's call
reaches the other's function; a macro left defined changes the files after
it. Which files share a unit depends on the folder's files, so

  - a file-local name (a function, a variable, a type, an alias, an
    unscoped enumerator) is given once in the whole folder, and no header of
    the project declares it in the same namespace: no new file, and no
    include a neighbour adds, can bring a clash together (a silent overload,
    or an error in a file its author never touched); only aliases of one
    name for one type may meet;
  - a macro a source file defines is undefined again in that file.

Test files keep their names in `namespace VELMO_UNITY_ID`, a namespace of its
own in every file; what they put in an unnamed namespace counts.

Usage: file_local_names.py [source root [folder...]]
       The folders whose files are compiled together (their own .cpp files,
       not those of folders below); every folder under src/ and tests/ when
       none is given. The root is this repository's when none is given.
"""

import pathlib
import re
import sys
from collections import defaultdict

IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
PUNCTUATION = re.compile(r"[(){};]")
BRACES = re.compile(r"[{}]")
# Declarations that name nothing a neighbour could clash with.
SKIPPED_HEAD = re.compile(r"^(static_assert|using\s+namespace|friend|extern\s+\"C\")\b")
MACRO_CALL = re.compile(r"^[A-Z][A-Z0-9_]*\s*\(")
# "alignas(64)" may lead a declaration like an attribute.
ALIGNAS = re.compile(r"\balignas\s*\((?:[^()]|\([^()]*\))*\)")
# The head of a class or enumeration whose body follows: a declarator after
# its closing brace declares a variable ("struct {...} state;").
CLASS_HEAD = re.compile(r"^(?:\w+\s+)*?(?:struct|class|union|enum)\b")
# What may stand before "static" in a declaration's specifiers.
SPECIFIERS = {"constexpr", "consteval", "constinit", "inline", "const", "volatile", "thread_local", "extern"}
KEYWORDS = {"const", "constexpr", "consteval", "constinit", "static", "inline", "thread_local", "volatile",
            "mutable", "unsigned", "signed", "long", "short", "int", "char", "bool", "float", "double", "void",
            "auto", "typename", "noexcept", "override", "final", "explicit", "virtual", "struct", "class"}


NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|(?<![\w])(?:u8|u|U|L)?R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"'
                   r"|(?<![\w])'(?:\\.|[^'\\\n]){1,8}'|^[ \t]*#(?:\\\n|[^\n])*", re.S | re.M)


def stripped(text):
    """The code without comments, literals and preprocessor lines (line
    breaks kept, so positions still count lines)."""
    return NOISE.sub(lambda m: '""' * (m.group(0)[:1] in "\"uULR") + "\n" * m.group(0).count("\n"), text)


def without_groups(head, opening, closing):
    """head with every balanced opening...closing group removed."""
    out = []
    depth = 0
    for c in head:
        if c == opening:
            depth += 1
        elif c == closing and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    return "".join(out)


def without_template_heads(head):
    """head without its leading "template <...>" parameter lists (angle
    brackets balanced); None when one is left open."""
    while head.startswith("template"):
        rest = head[len("template"):].lstrip()
        if not rest.startswith("<"):
            break
        depth = 0
        for index, c in enumerate(rest):
            depth += c == "<"
            depth -= c == ">"
            if depth == 0:
                head = rest[index + 1:].strip()
                break
        else:
            return None
    return head


def is_static(head):
    """Whether a namespace-scope declaration is static: "static" among the
    specifiers before its type, in any order ("constexpr static",
    "inline static"), after its template parameter lists and attributes."""
    head = without_template_heads(ALIGNAS.sub(" ", re.sub(r"\[\[.*?\]\]", " ", head)).strip()) or ""
    for word in head.split():
        if word == "static":
            return True
        if word not in SPECIFIERS:
            return False
    return False


def top_level_parts(text, angles=True):
    """text split at the commas outside brackets (and, with `angles`,
    outside template arguments)."""
    opening, closing = ("(<[{", ")>]}") if angles else ("([{", ")]}")
    parts = []
    depth = 0
    start = 0
    for index, c in enumerate(text):
        if c in opening:
            depth += 1
        elif c in closing and depth:
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:index])
            start = index + 1
    parts.append(text[start:])
    return parts


def before_declarator_end(text):
    """text up to its first "(", "=", "{", "[" or ";" outside template
    arguments, after decltype(...) groups."""
    text = re.sub(r"\bdecltype\s*\((?:[^()]|\([^()]*\))*\)", " ", text)
    depth = 0
    for index, c in enumerate(text):
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0 and c in "(={[;":
            return text[:index]
    return text


def declared_names(head, defines, after_class=False):
    """The names a namespace-scope declaration introduces, each with what an
    alias of it stands for (None for a function, a variable or a type it
    defines: `defines` when a body follows). Two aliases of one name for the
    same type may meet in one unit; any other two clash. `after_class`: the
    head follows a class's closing brace, so it holds only declarators."""
    head = " ".join(head.split())
    head = ALIGNAS.sub(" ", re.sub(r"\[\[.*?\]\]", " ", head)).strip()
    if after_class:
        names = []
        for part in top_level_parts(head):
            words = [word for word in IDENTIFIER.findall(before_declarator_end(part)) if word not in KEYWORDS]
            if words:
                names.append((words[0], None))
        return names
    if not head or SKIPPED_HEAD.match(head) or MACRO_CALL.match(head):
        return []
    head = without_template_heads(head)
    if head is None:
        return []
    tag = re.match(r"^(?:struct|class|union|enum(?:\s+(?:class|struct))?)\s+(?:alignas\s*\([^)]*\)\s*)?"
                   r"([A-Za-z_]\w*)\s*(?:final\b|:|$)", head)
    if tag:
        return [(tag.group(1), None)] if defines else []
    alias = re.match(r"^using\s+([A-Za-z_]\w*)\s*=\s*(.+)$", head)
    if alias:
        return [(alias.group(1), "= " + alias.group(2).strip())]
    if head.startswith("typedef "):
        # "typedef int (*Handler)(int);" names what it wraps in parentheses.
        wrapped = re.search(r"\(\s*[*&]\s*([A-Za-z_]\w*)\s*\)", head)
        if wrapped:
            return [(wrapped.group(1), head)]
        parts = top_level_parts(head)
        names = []
        for index, part in enumerate(parts):
            words = [word for word in IDENTIFIER.findall(without_groups(before_declarator_end(part), "<", ">"))
                     if word not in KEYWORDS | {"typedef", "enum", "union"}]
            if words:
                names.append((words[-1], head))
        return names
    if head.startswith(("using ", "namespace ")) or "operator" in IDENTIFIER.findall(head):
        return []
    # A variable or a function: the name before the first "(", "=", "{" or
    # "[" of each declarator ("static int a, *b = 0;" declares a and b).
    names = []
    for index, part in enumerate(top_level_parts(head)):
        # Template arguments name no declaration: "f<Provider>" declares f.
        part = without_groups(before_declarator_end(part), "<", ">")
        words = IDENTIFIER.findall(part)
        if index == 0:
            named = [name for name in words if name not in KEYWORDS]
            if not named or len(words) < 2:
                return []
            names.append((named[-1], None))
        elif [name for name in words if name not in KEYWORDS]:
            names.append(([name for name in words if name not in KEYWORDS][0], None))
    return names


def enumerators(code, opening):
    """The enumerators of the enumeration whose body opens at `opening`."""
    depth = 0
    for inner in BRACES.finditer(code, opening):
        depth += 1 if inner.group() == "{" else -1
        if depth == 0:
            body = code[opening + 1:inner.start()]
            break
    else:
        return []
    found = []
    # "a = 1 << 2": no template arguments in an enumerator's value.
    for part in top_level_parts(body, angles=False):
        name = re.match(r"\s*([A-Za-z_]\w*)", part)
        if name:
            found.append((name.group(1), opening + 1 + body.find(part) + name.start(1)))
    return found


def namespace_scope_names(text, headers=False):
    """(namespace, name, line, file-local) for every name declared at
    namespace scope: in a source file, only the file-local ones (at the top
    of an unnamed namespace, or static); in a header, every one, classes
    declared ahead too. The namespace is the named namespaces around it."""
    code = stripped(text)
    found = []
    # Each open brace: ("anon",), ("named", name) or ("other",) (a class, a
    # function, an initializer...).
    scopes = []
    head_start = 0
    paren = 0

    def collect(head, position, defines=False, after_class=None):
        if not all(s[0] in ("anon", "named") for s in scopes):
            return
        normalised = " ".join(head.split())
        # Declarators after a class's body are as static as the class's head.
        static = is_static(normalised) if after_class is None else after_class
        file_local = static or any(s[0] == "anon" for s in scopes)
        if not file_local and not headers:
            return
        namespace = "::".join(s[1] for s in scopes if s[0] == "named")
        start = position + len(head) - len(head.lstrip())
        for name, alias in declared_names(normalised, defines or headers, after_class is not None):
            if not name.startswith("VELMO_"):
                found.append((namespace, name, code.count("\n", 0, start) + 1, file_local, alias))
        # An unscoped enumeration's enumerators are names of the namespace.
        if defines and re.match(r"^enum\b(?!\s+(?:class|struct)\b)", normalised):
            for name, at in enumerators(code, position + len(head)):
                found.append((namespace, name, code.count("\n", 0, at) + 1, file_local, None))

    skip_to = 0
    # The head of the class whose body just closed at namespace scope, if any.
    closed_class = None
    for token in PUNCTUATION.finditer(code):
        i = token.start()
        if i < skip_to:
            continue
        c = code[i]
        if c == "(":
            paren += 1
        elif c == ")":
            paren = max(paren - 1, 0)
        elif paren:
            pass
        elif c == ";":
            if closed_class is not None:
                collect(code[head_start:i], head_start, after_class=is_static(closed_class))
            else:
                collect(code[head_start:i], head_start)
            closed_class = None
            head_start = i + 1
        elif c == "{":
            head = code[head_start:i]
            words = head.split()
            if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"]:
                named = [w for w in words if w not in ("inline", "namespace")]
                scopes.append(("named", "::".join(named)) if named else ("anon",))
                head_start = i + 1
            elif re.search(r"=\s*$", head) or (head.strip() == "" and scopes and scopes[-1][0] == "other"):
                # A braced initializer: the declaration ends at its ";".
                depth = 0
                for inner in BRACES.finditer(code, i):
                    depth += 1 if inner.group() == "{" else -1
                    if depth == 0:
                        skip_to = inner.end()
                        break
                else:
                    skip_to = len(code)
            else:
                collect(head, head_start, defines=True)
                normalised = " ".join(head.split())
                plain = ALIGNAS.sub(" ", normalised).strip()
                is_class = CLASS_HEAD.match(plain) and "(" not in plain
                scopes.append(("other", normalised if is_class else None))
                head_start = i + 1
            closed_class = None
        elif c == "}":
            closed_class = None
            if scopes:
                closed = scopes.pop()
                if closed[0] == "other" and closed[1] is not None:
                    closed_class = closed[1]
            head_start = i + 1
    return found


def leaked_macros(text):
    """(name, line) of every macro the file defines and does not undefine
    after."""
    defined = {}
    for number, line in enumerate(text.splitlines(), 1):
        directive = re.match(r"\s*#\s*(define|undef)\s+([A-Za-z_]\w*)", line)
        if not directive:
            continue
        if directive.group(1) == "define":
            defined[directive.group(2)] = number
        else:
            defined.pop(directive.group(2), None)
    return sorted(defined.items(), key=lambda item: item[1])


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    if len(sys.argv) > 2:
        folders = sorted({(root / folder).resolve() for folder in sys.argv[2:]})
    else:
        folders = sorted({path.parent for top in ("src", "tests") for path in (root / top).rglob("*.cpp")
                          if "node_modules" not in path.parts and "data" not in path.relative_to(root).parts})
    # The names the project's headers declare at namespace scope: a file-local
    # name alike clashes with them (ambiguous, or a silent overload) in a
    # unit where a neighbour includes the header.
    header_names = {}
    for top in ("src", "tests"):
        for path in sorted((root / top).rglob("*.h")):
            if "node_modules" in path.parts or "data" in path.relative_to(root).parts:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for namespace, name, line, _, alias in namespace_scope_names(text, headers=True):
                header_names.setdefault((namespace, name), (f"{path.relative_to(root)}:{line}", alias))
    problems = []
    checked = 0
    for folder in folders:
        names = defaultdict(list)
        for path in sorted(folder.glob("*.cpp")):
            checked += 1
            text = path.read_text(encoding="utf-8", errors="replace")
            shown = path.relative_to(root) if path.is_relative_to(root) else path
            for namespace, name, line, _, alias in namespace_scope_names(text):
                if not names[name] or names[name][-1][0] != shown:
                    names[name].append((shown, line, alias))
                declared, its_alias = header_names.get((namespace, name), (None, None))
                if declared and not (alias and alias == its_alias):
                    problems.append(f"{name}: file-local in {shown}:{line}, and {namespace}::{name} is declared in "
                                    f"{declared}: a file beside it that includes that header makes the two clash")
            for name, line in leaked_macros(text):
                problems.append(f"{name}: a macro defined at {shown}:{line} and not undefined after: it would "
                                f"change the files after it in its unit")
        for name, places in sorted(names.items()):
            aliases = {alias for _, _, alias in places}
            if len(places) > 1 and not (len(aliases) == 1 and None not in aliases):
                problems.append(f"{name}: file-local in " + " and ".join(f"{p}:{l}" for p, l, _ in places))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) in {checked} files: give each file-local name one of its own "
              f"in its folder, and #undef what a file #defines (the files of a folder are compiled together)")
        return 1
    print(f"every file-local name and macro of the {checked} files in {len(folders)} folders is its file's own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
