#!/usr/bin/env python3
"""Reads memcheck's XML reports and fails on leaks that are ours.

  valgrind_leaks.py --source-root DIR REPORT.xml...

A leak ("definitely lost" or "indirectly lost") is ours when one of our frames (a source
file under app/ net/ login/ lobby/ room/ ui/ platform/ protocol/ server/ of DIR) made the
allocation through its own calls. main() and the session loop are on the stack of nearly everything a
Qt program allocates, so a frame of ours counts only when it lies inside the first frame
where Qt or GLib hand out an event, and within a few library calls of the allocation: what
a library hands back to us (a new object, a copied string) is a call or two deep, while a
cache that fontconfig fills while Qt lays out our label is twenty. Leaks of ours are printed with their stacks and fail the check (exit 1); the others
(Qt, fontconfig, GLib, X libraries) are only counted. Other memcheck errors are counted,
and those with a frame of ours are printed as a notice.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET

OUR_FOLDERS = ("app", "net", "login", "lobby", "room", "ui", "platform", "protocol", "server")
LEAK_KINDS = ("Leak_DefinitelyLost", "Leak_IndirectlyLost")
# Frames where an event loop hands something to whoever waits for it.
DISPATCH_MARKS = (
    "QCoreApplication::notify",
    "QCoreApplication::notifyInternal",
    "QApplication::notify",
    "QCoreApplicationPrivate::notify_helper",
    "QCoreApplication::sendPostedEvents",
    "QCoreApplicationPrivate::sendPostedEvents",
    "QEventLoop::exec",
    "QEventLoop::processEvents",
    "QCoreApplication::processEvents",
    "QEventDispatcher",
    "QWindowSystemInterface",
    "QGuiApplicationPrivate::process",
    "g_main_context_dispatch",
    "g_main_context_iterate",
)
# Allocator frames, and how many library frames may lie between them and our own.
ALLOCATORS = ("malloc", "calloc", "realloc", "memalign", "posix_memalign", "aligned_alloc",
              "operator new", "operator new[]")
MAX_LIBRARY_DEPTH = 12


def is_ours(frame, root):
    d = frame.findtext("dir")
    f = frame.findtext("file")
    if not d or not f:
        return False
    path = os.path.normpath(os.path.join(d, f))
    rel = os.path.relpath(path, root)
    if rel.startswith(".."):
        return False
    return rel.split(os.sep, 1)[0] in OUR_FOLDERS


def is_dispatch(frame):
    fn = frame.findtext("fn") or ""
    return any(mark in fn for mark in DISPATCH_MARKS)


def is_inlined_std(frame):
    # The standard library's templates inlined into the caller: the caller's own frame.
    return (frame.findtext("dir") or "").startswith("/usr/include")


def made_by_us(frames, root):
    depth = 0
    for frame in frames:
        fn = frame.findtext("fn") or ""
        if fn.split("(")[0] in ALLOCATORS or is_inlined_std(frame):
            continue
        if is_dispatch(frame):
            return False
        if is_ours(frame, root):
            return True
        depth += 1
        if depth > MAX_LIBRARY_DEPTH:
            return False
    return False


def describe(frame):
    fn = frame.findtext("fn") or frame.findtext("ip") or "?"
    f = frame.findtext("file")
    if f:
        return f"{fn} ({f}:{frame.findtext('line')})"
    return f"{fn} ({os.path.basename(frame.findtext('obj') or '?')})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-root", required=True)
    ap.add_argument("reports", nargs="+")
    args = ap.parse_args()
    root = os.path.realpath(args.source_root)

    ours_total = others_total = 0
    for report in args.reports:
        name = os.path.basename(report)
        try:
            tree = ET.parse(report)
        except (OSError, ET.ParseError) as e:
            print(f"{name}: cannot read the Valgrind report: {e}")
            return 1
        doc = tree.getroot()
        status = [s.findtext("state") for s in doc.iter("status")]
        if "FINISHED" not in status:
            print(f"{name}: the program did not finish under Valgrind; no leak search was made")
            return 1
        ours = []
        others = 0
        other_bytes = 0
        errors_ours = []
        errors_others = 0
        for err in doc.findall("error"):
            kind = err.findtext("kind") or ""
            stack = err.find("stack")
            frames = list(stack.findall("frame")) if stack is not None else []
            if kind in LEAK_KINDS:
                if made_by_us(frames, root):
                    ours.append(err)
                else:
                    others += 1
                    other_bytes += int(err.findtext("xwhat/leakedbytes") or 0)
            elif kind.startswith("Leak_"):
                continue
            elif made_by_us(frames, root):
                errors_ours.append(err)
            else:
                errors_others += 1
        print(
            f"{name}: {len(ours)} leak(s) of ours; {others} leak(s) inside libraries "
            f"({other_bytes} bytes); {len(errors_ours)} other error(s) through our code, "
            f"{errors_others} other error(s) inside libraries"
        )
        for err in ours:
            print(f"  LEAK {err.findtext('xwhat/text') or err.findtext('kind')}")
            for frame in err.find("stack").findall("frame"):
                print(f"      {describe(frame)}")
        for err in errors_ours:
            print(f"  notice: {err.findtext('kind')}: {err.findtext('what') or ''}")
            for frame in err.find("stack").findall("frame")[:12]:
                print(f"      {describe(frame)}")
        ours_total += len(ours)
        others_total += others
    print(f"leaks: {ours_total} ours, {others_total} inside libraries")
    return 1 if ours_total else 0


if __name__ == "__main__":
    sys.exit(main())
