#!/usr/bin/env python3
"""Signs up in a real browser (headless Chromium) on a real natterly-server, then signs in
as the new member over the chat protocol; then each refused sign-up shows its message
beside its field and keeps what was typed, passwords excepted.

Usage: signup_browser_test.py NATTERLY_SERVER ARTIFACTS_FOLDER
Screenshots go to ARTIFACTS_FOLDER. Exits 0 when every check passed.
"""

import base64
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

# A phone's viewport: the pages must fit it without sideways scrolling.
PHONE_WIDTH, PHONE_HEIGHT = 412, 915
FIELDS = ("code", "name", "password", "password2")

NEWBIE_CODE = "newbie"
NEWBIE_NAME = "新手"
NEWBIE_PASSWORD = "Newbie-pass-2024"


class Failure(Exception):
    pass


def passed(what):
    print("ok:", what, flush=True)


def check(condition, what, detail=""):
    if not condition:
        raise Failure(what + (": " + detail if detail else ""))
    passed(what)


class Server:
    """natterly-server on loopback with its chat port and HTTP front, both picked free by
    the system and read back from its log."""

    def __init__(self, program, folder):
        self.program = program
        self.db = os.path.join(folder, "natterly.db")
        self.lines = []
        self.changed = threading.Condition()
        self.process = None

    def admin(self, *args, stdin=b""):
        done = subprocess.run([self.program, "--db", self.db, *args], input=stdin,
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            raise Failure("natterly-server %s failed: %s" % (
                " ".join(str(a) for a in args[:2]), done.stderr.decode(errors="replace")))
        return done.stdout

    def start(self):
        self.process = subprocess.Popen(
            [self.program, "--db", self.db, "serve", "--bind", "127.0.0.1", "--port", "0",
             "--http-port", "0", "--http-bind", "127.0.0.1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        threading.Thread(target=self._read_log, daemon=True).start()
        self.chat_port = self._port(r"listening on 127\.0\.0\.1 port (\d+)")
        self.http_port = self._port(r"listening for HTTP on 127\.0\.0\.1 port (\d+)")

    def _read_log(self):
        for raw in self.process.stderr:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def _port(self, pattern, seconds=20):
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return int(m.group(1))
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise Failure("the server never logged /%s/; its log:\n%s" % (
                        pattern, self.log()))
                self.changed.wait(min(left, 0.2))

    def log(self):
        with self.changed:
            return "\n".join(self.lines)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def members(self):
        """code -> name, as `member list` has them (names are Big5 in the store)."""
        found = {}
        for line in self.admin("member", "list").split(b"\n"):
            if line:
                code, name = line.split(b"\t")[:2]
                found[code.decode()] = name.decode("big5")
        return found


def chat_login(port, code, password):
    """The first record the server answers to an "LI", without its end byte."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        # Clients end no message: the server takes it whole when nothing more comes.
        s.sendall(b"\x02".join([b"LI", code.encode(), password.encode("big5"), b"1.8"]))
        got = b""
        while b"\x04" not in got:
            more = s.recv(4096)
            if not more:
                break
            got += more
    return got.split(b"\x04")[0]


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--lang=zh-TW"):
        options.add_argument(argument)
    # A phone's screen, where a page without its viewport line would be laid out 980 px wide
    # and shrunk.
    options.add_experimental_option("mobileEmulation", {"deviceMetrics": {
        "width": PHONE_WIDTH, "height": PHONE_HEIGHT, "pixelRatio": 2, "mobile": True,
        "touch": True}})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(30)
    return driver


def screenshot(driver, path):
    """The whole page as the phone lays it out, also what lies below the screen."""
    shot = driver.execute_cdp_cmd("Page.captureScreenshot",
                                  {"format": "png", "captureBeyondViewport": True})
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    check(os.path.getsize(path) > 0, "saved " + path)


def wait_for_new_page(driver, old_html):
    WebDriverWait(driver, 30).until(expected_conditions.staleness_of(old_html))
    WebDriverWait(driver, 30).until(
        lambda d: d.execute_script("return document.readyState") == "complete")


def check_page_basics(driver, what):
    """Traditional Chinese in UTF-8, fits a phone, and complete in itself."""
    lang = driver.find_element(By.TAG_NAME, "html").get_attribute("lang")
    charset = driver.execute_script("return document.characterSet")
    wide, room = driver.execute_script(
        "return [document.documentElement.scrollWidth, window.innerWidth]")
    # The browser asks for a favicon by itself; the page must ask for nothing.
    fetched = [u for u in driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)")
        if not u.endswith("/favicon.ico")]
    check(lang == "zh-Hant" and charset == "UTF-8" and room == PHONE_WIDTH and wide <= room
          and not fetched,
          what + ": zh-Hant in UTF-8, laid out %d px wide as a phone shows it, fetches "
          "nothing" % room,
          "lang %r, %s, %d px of content in a layout %d px wide, fetched %r" % (
              lang, charset, wide, room, fetched))


def input_named(driver, name):
    return driver.find_element(By.CSS_SELECTOR, "form input[name='%s']" % name)


def check_form_is_labelled(driver, what):
    for name in FIELDS:
        field = input_named(driver, name)
        label = driver.execute_script(
            "return document.querySelector('label[for=\"' + arguments[0].id + '\"]')", field)
        if label is None or not label.text.strip():
            raise Failure("%s: field %s has no label pointing at it" % (what, name))
        # The browser's own reading, as a screen reader gets it.
        if field.accessible_name != label.text.strip():
            raise Failure("%s: field %s is announced as %r, not by its label %r" % (
                what, name, field.accessible_name, label.text))
    passed(what + ": every field has a label pointing at it, and is announced by it")


def fill_by_keyboard(driver, values, what):
    """Types into each field in turn, moving on with Tab, and sends with Enter: the form
    must work without a mouse, in this order."""
    input_named(driver, FIELDS[0]).click()
    for i, name in enumerate(FIELDS):
        active = driver.switch_to.active_element
        if active.get_attribute("name") != name:
            raise Failure("%s: Tab led to %r where %s was due" % (
                what, active.get_attribute("name"), name))
        active.clear()
        active.send_keys(values[name])
        if active.get_property("value") != values[name]:
            raise Failure("%s: typed %r into %s, it holds %r" % (
                what, values[name], name, active.get_property("value")))
        if i + 1 < len(FIELDS):
            active.send_keys(Keys.TAB)
    passed(what + ": typed every field, moving on with Tab in order " + " → ".join(FIELDS))


def submit_by_keyboard(driver):
    old = driver.find_element(By.TAG_NAME, "html")
    driver.switch_to.active_element.send_keys(Keys.ENTER)
    wait_for_new_page(driver, old)


def check_error_beside_field(driver, field_name, expected_words, case):
    """The field is marked invalid, announces the message, and the message stands just
    below it on the screen; no other field is marked."""
    field = input_named(driver, field_name)
    check(field.get_attribute("aria-invalid") == "true", case + ": %s is marked invalid" %
          field_name)
    described = (field.get_attribute("aria-describedby") or "").split()
    messages = [driver.find_element(By.ID, i) for i in described]
    error = next((m for m in messages if any(w in m.text for w in expected_words)), None)
    check(error is not None and error.is_displayed(),
          case + ": %s announces its message" % field_name,
          "described by %s: %r" % (described, [m.text for m in messages]))
    below = error.rect["y"] - (field.rect["y"] + field.rect["height"])
    overlap = min(error.rect["x"] + error.rect["width"], field.rect["x"] + field.rect["width"]) \
        - max(error.rect["x"], field.rect["x"])
    check(0 <= below < 40 and overlap > 0, case + ": the message stands right below %s" %
          field_name, "%.0f px below, %.0f px side by side" % (below, overlap))
    marked = [f for f in FIELDS if input_named(driver, f).get_attribute("aria-invalid")]
    check(marked == [field_name], case + ": no other field is marked", repr(marked))
    alert = driver.find_elements(By.CSS_SELECTOR, "[role=alert]")
    check(len(alert) == 1 and alert[0].is_displayed() and error.text in alert[0].text,
          case + ": the alert at the top names it too")
    return error.text


def run(program, artifacts):
    os.makedirs(artifacts, exist_ok=True)
    for old in os.listdir(artifacts):
        if old.endswith(".png"):
            os.remove(os.path.join(artifacts, old))
    folder = tempfile.mkdtemp(prefix="natterly-signup-")
    server = Server(program, folder)
    driver = None
    try:
        server.admin("member", "add", "alice", "愛麗絲".encode("big5"),
                     stdin=b"alice-secret-1\n")
        server.start()
        print("server: chat port %d, HTTP port %d" % (server.chat_port, server.http_port))
        page = "http://127.0.0.1:%d/signup.html" % server.http_port
        driver = browser()
        try:
            signup(driver, server, page, artifacts)
            refusals(driver, server, page, artifacts)
        except Exception:
            try:
                driver.save_screenshot(os.path.join(artifacts, "failure.png"))
            except WebDriverException:
                pass
            raise
        server_log = server.log()
        secrets = [NEWBIE_PASSWORD, "alice-secret-1"] + [t["password"] for _, t, _, _ in REFUSALS]
        check(not any(s in server_log for s in secrets), "no password in the server's log")
    finally:
        if driver:
            driver.quit()
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def signup(driver, server, page, artifacts):
    driver.get(page)
    check(driver.find_element(By.TAG_NAME, "form").get_attribute("action").endswith("/signup"),
          "the sign-up form is shown at /signup.html")
    check_page_basics(driver, "the form")
    check_form_is_labelled(driver, "the form")
    fill_by_keyboard(driver, {"code": NEWBIE_CODE, "name": NEWBIE_NAME,
                              "password": NEWBIE_PASSWORD, "password2": NEWBIE_PASSWORD},
                     "the form")
    screenshot(driver, os.path.join(artifacts, "signup-filled.png"))
    submit_by_keyboard(driver)

    heading = driver.find_element(By.TAG_NAME, "h1").text
    body = driver.find_element(By.TAG_NAME, "body").text
    check("完成" in heading, "the done page is shown", heading + " / " + body)
    check(NEWBIE_CODE in body and "Natterly" in body and "登入" in body,
          "it names the code and says to sign in with Natterly", body)
    check(NEWBIE_PASSWORD not in driver.page_source, "it does not show the password")
    check_page_basics(driver, "the done page")
    screenshot(driver, os.path.join(artifacts, "signup-done.png"))

    members = server.members()
    check(members.get(NEWBIE_CODE) == NEWBIE_NAME, "the member list holds newbie as 新手",
          repr(members))
    answer = chat_login(server.chat_port, NEWBIE_CODE, NEWBIE_PASSWORD)
    check(answer.startswith(b"LI\x02OK"), "newbie signs in over the chat protocol", repr(answer))
    answer = chat_login(server.chat_port, NEWBIE_CODE, NEWBIE_PASSWORD + "x")
    check(answer.startswith(b"LI\x02NO"), "a wrong password is still refused", repr(answer))


# (what, typed, field at fault, words one of which its message holds)
REFUSALS = [
    ("a code taken in another case",
     {"code": "ALICE", "name": "另一個愛麗絲", "password": "goodpass123",
      "password2": "goodpass123"}, "code", ["已有人使用"]),
    ("a name with an emoji",
     {"code": "smiley", "name": "笑臉😀", "password": "goodpass123",
      "password2": "goodpass123"}, "name", ["Big5"]),
    ("a name with a character outside Big5",
     {"code": "rare", "name": "𠀀字", "password": "goodpass123",
      "password2": "goodpass123"}, "name", ["Big5"]),
    ("unequal passwords",
     {"code": "twice", "name": "兩次", "password": "goodpass123",
      "password2": "goodpass124"}, "password2", ["不同", "不一樣", "不相同"]),
    ("a password of 7 characters",
     {"code": "shorty", "name": "短短", "password": "short7!",
      "password2": "short7!"}, "password", ["8"]),
]
SCREENSHOT_OF = "a code taken in another case"


def refusals(driver, server, page, artifacts):
    for what, typed, field_name, words in REFUSALS:
        driver.get(page)
        fill_by_keyboard(driver, typed, what)
        submit_by_keyboard(driver)
        message = check_error_beside_field(driver, field_name, words, what)
        print("   message:", message)
        kept = {n: input_named(driver, n).get_property("value") for n in FIELDS}
        check(kept == dict(typed, password="", password2=""),
              what + ": code and name are kept, both passwords empty again", repr(kept))
        check(typed["password"] not in driver.page_source,
              what + ": the password is nowhere in the page")
        check_form_is_labelled(driver, what)
        check_page_basics(driver, what)
        if what == SCREENSHOT_OF:
            screenshot(driver, os.path.join(artifacts, "signup-error.png"))

    members = server.members()
    check(sorted(members) == ["alice", NEWBIE_CODE], "no refused sign-up added a member",
          repr(members))
    check(members["alice"] == "愛麗絲", "alice is unchanged", repr(members["alice"]))
    answer = chat_login(server.chat_port, "alice", "alice-secret-1")
    check(answer.startswith(b"LI\x02OK"), "alice still signs in with her own password",
          repr(answer))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, artifacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        run(program, artifacts)
    except (Failure, WebDriverException, OSError, subprocess.SubprocessError) as e:
        print("FAIL: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        print("screenshots and the failure's, if any, are in", artifacts, file=sys.stderr)
        return 1
    print("signup_browser: every check passed; screenshots in", artifacts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
