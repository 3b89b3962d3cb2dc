#!/usr/bin/env python3
"""Which leaks valgrind_leaks.py lays at our door, on small memcheck reports."""
import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind_leaks.py")
ROOT = "/src/natterly"


def frame(fn, path=None, obj="/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"):
    where = ""
    if path:
        where = f"<dir>{os.path.dirname(path)}</dir><file>{os.path.basename(path)}</file><line>7</line>"
    return f"<frame><ip>0x1</ip><obj>{obj}</obj><fn>{escape(fn)}</fn>{where}</frame>"


def leak(kind, *frames):
    return (f"<error><unique>0x1</unique><tid>1</tid><kind>{kind}</kind><xwhat>"
            f"<text>{kind} record</text><leakedbytes>40</leakedbytes><leakedblocks>1</leakedblocks>"
            f"</xwhat><stack>{''.join(frames)}</stack></error>")


def report(*errors, finished=True):
    state = "<status><state>FINISHED</state></status>" if finished else ""
    return ('<?xml version="1.0"?><valgrindoutput><status><state>RUNNING</state></status>'
            f"{''.join(errors)}{state}</valgrindoutput>")


NEW = frame("operator new(unsigned long)", obj="vgpreload_memcheck-amd64-linux.so")
MAIN = frame("main", f"{ROOT}/app/main.cpp")
LOOP = [frame("QCoreApplication::notifyInternal2(QObject*, QEvent*)"),
        frame("QEventLoop::exec(QFlags<QEventLoop::ProcessEventsFlag>)"),
        frame("SessionWindow::ShowModal()", f"{ROOT}/app/session_window.cpp"), MAIN]


class LeakRule(unittest.TestCase):
    def check(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".xml", delete=False) as f:
            f.write(text)
        try:
            run = subprocess.run([sys.executable, CHECKER, "--source-root", ROOT, f.name],
                                 capture_output=True, text=True)
        finally:
            os.unlink(f.name)
        return run.returncode, run.stdout

    def test_whose_leak(self):
        cases = [
            ("our slot allocates, called from the event loop", "Leak_DefinitelyLost",
             [NEW, frame("RoomWindow::OnSendClicked()", f"{ROOT}/room/room_window.cpp"), *LOOP], 1),
            ("indirectly lost through our server", "Leak_IndirectlyLost",
             [NEW, frame("Session::Start()", f"{ROOT}/server/chat_server.cpp"), MAIN], 1),
            ("Qt's own, handed an event below our modal loop", "Leak_DefinitelyLost",
             [NEW, frame("QXcbWindow::create()"), *LOOP], 0),
            # What a library hands back to our own call is ours to free.
            ("a library call made straight from our code", "Leak_DefinitelyLost",
             [NEW, frame("FcPatternCreate"), frame("QApplication::setFont(QFont const&)"), MAIN], 1),
            ("a library's cache, filled deep below our call", "Leak_IndirectlyLost",
             [NEW, *[frame(f"FcParse{i}") for i in range(20)],
              frame("LoginWindow::LoginWindow(QWidget*)", f"{ROOT}/login/login_window.cpp"), MAIN], 0),
            ("the standard library's templates inlined into our frame", "Leak_IndirectlyLost",
             [NEW, *[frame(f"allocate{i}", f"/usr/include/c++/12/bits/a{i}.h") for i in range(15)],
              frame("LoginWindow::OnSignInClicked()", f"{ROOT}/login/login_window.cpp"), MAIN], 1),
            ("a library thread with no frame of ours", "Leak_DefinitelyLost",
             [NEW, frame("_dbus_read"), frame("start_thread")], 0),
            ("generated code in the build folder", "Leak_DefinitelyLost",
             [NEW, frame("qRegisterResourceData", f"{ROOT}/build/qrc_assets.cpp")], 0),
            ("possibly lost is not counted at all", "Leak_PossiblyLost",
             [NEW, frame("RoomWindow::OnSendClicked()", f"{ROOT}/room/room_window.cpp")], 0),
        ]
        for name, kind, frames, expected in cases:
            with self.subTest(name):
                rc, out = self.check(report(leak(kind, *frames)))
                self.assertEqual(rc, expected, out)
                if expected:
                    self.assertIn("LEAK", out)
                    # the whole stack, from the allocation out to main
                    printed = [l for l in out.splitlines() if l.startswith("      ")]
                    self.assertEqual(len(printed), len(frames), out)
                    self.assertIn("operator new", printed[0])
                    self.assertEqual(printed[-1].strip(), "main (main.cpp:7)")

    def test_counts_in_the_summary(self):
        rc, out = self.check(report(
            leak("Leak_DefinitelyLost", NEW, frame("FcPatternCreate"), *LOOP),
            leak("Leak_DefinitelyLost", NEW, frame("QXcbWindow::create()"), *LOOP),
            leak("Leak_DefinitelyLost", NEW, frame("ServerLink::Open()", f"{ROOT}/app/unit0.cpp"), *LOOP)))
        self.assertEqual(rc, 1)
        self.assertIn("leaks: 1 ours, 2 inside libraries", out)

    def test_a_process_that_did_not_finish_fails(self):
        rc, out = self.check(report(finished=False))
        self.assertEqual(rc, 1)
        self.assertIn("did not finish", out)

    def test_an_unreadable_report_fails(self):
        rc, out = self.check("<valgrindoutput><status>")
        self.assertEqual(rc, 1)
        self.assertIn("cannot read", out)


if __name__ == "__main__":
    unittest.main()
