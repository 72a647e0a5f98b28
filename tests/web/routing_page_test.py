#!/usr/bin/env python3
"""vaxo-agent's routing page in headless Chromium, against vaxo-sim on loopback.

Run by CTest inside a network namespace of its own (tests/netns-run):

    routing_page_test.py --sim PATH --agent PATH --vaxoctl PATH --screenshots DIR

One scenario, step by step, on one simulated matrix: a stored mode applied through its button
(the plan cancelled, dismissed with Esc, then confirmed), a crosspoint clicked, the routing
stored under a taken name and under a new one, a name edited in place (refused, cancelled,
then saved), a change made by another client followed through the events stream, screenshots
at desktop and tablet size, the simulator's devices read back with vaxoctl once the agent has
stopped, the page reconnecting to an agent that now asks for a token, a route that fails told
in words, and a site of 200 devices scrolling in its frame.

Exits 77 (CTest: skipped) when Chromium, its driver or Selenium is missing.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
WAIT_S = 30  # a bound on every wait, never a target


def find_browser():
    """Chromium, its driver and Selenium, or the reason the test cannot run."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return None, "python3-selenium is not installed (apt-get install python3-selenium)"
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        return None, "Chromium is not installed (apt-get install chromium)"
    driver = shutil.which("chromedriver") or (
        "/usr/lib/chromium/chromedriver" if os.path.exists("/usr/lib/chromium/chromedriver") else None
    )
    if not driver:
        return None, "the Chromium driver is not installed (apt-get install chromium-driver)"
    return (chromium, driver), None


class Program:
    """A child program whose output goes to a file, started and stopped by its pid."""

    def __init__(self, name, args, workdir):
        self.name = name
        self.log_path = os.path.join(workdir, f"{name}.log")
        self.log = open(self.log_path, "w+")
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        with open(self.log_path) as log:
            return log.read()

    def wait_for(self, text):
        """Waits until the program has printed `text`; fails when it ends first."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if text in self.output():
                return
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended before saying {text!r}:\n{self.output()}")
            time.sleep(0.05)
        raise AssertionError(f"{self.name} did not say {text!r}:\n{self.output()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        return self.process.returncode


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Api:
    """The agent's API, as another control system would use it."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}/api/v1"
        self.token = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if self.token:
            request.add_header("Authorization", f"Bearer {self.token}")
        try:
            with urllib.request.urlopen(request, timeout=WAIT_S) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read()!r}")


class Page:
    """The page in the browser, found by what it shows."""

    def __init__(self, driver):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait

        self.driver = driver
        self.By = By
        self.WebDriverWait = WebDriverWait

    def until(self, what, condition):
        try:
            return self.WebDriverWait(self.driver, WAIT_S, poll_frequency=0.05).until(
                lambda d: condition()
            )
        except Exception as error:
            raise AssertionError(f"the page never showed {what}: {error!r}") from None

    def find(self, css):
        return self.driver.find_element(self.By.CSS_SELECTOR, css)

    def find_all(self, css):
        return self.driver.find_elements(self.By.CSS_SELECTOR, css)

    def cell(self, rx, tx):
        return self.find(f'button.cell[data-rx="{rx}"][data-tx="{tx}"]')

    def routed_tx(self, rx):
        """The transmitters whose cell is marked on this receiver's row."""
        return [b.get_attribute("data-tx") for b in self.find_all(f'button.cell.routed[data-rx="{rx}"]')]

    def name_button(self, mac):
        return self.find(f'button.name[data-mac="{mac}"]')

    def name_shown(self, mac):
        buttons = self.find_all(f'button.name[data-mac="{mac}"] .text')
        return buttons[0].text if buttons else None

    def message(self):
        box = self.find("#message")
        return (box.get_attribute("data-kind"), box.text) if box.is_displayed() else (None, "")

    def live(self):
        return self.find("#live").get_attribute("data-state")

    def dialog_open(self, dialog_id):
        return self.find(f"#{dialog_id}").get_attribute("open") is not None

    def set_viewport(self, width, height, mobile):
        self.driver.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride",
            {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile},
        )

    def small_controls(self):
        """Visible buttons and inputs smaller than a finger (44 px) either way."""
        return self.driver.execute_script(
            """
            const small = [];
            for (const node of document.querySelectorAll("button, input")) {
              const box = node.getBoundingClientRect();
              if (!box.width || !box.height) continue;
              if (box.width < 44 || box.height < 44)
                small.push(`${node.outerHTML.slice(0, 80)} ${box.width}x${box.height}`);
            }
            return small;
            """
        )


def grid_shown(page):
    """The MACs of the receivers (rows) and transmitters (columns) the grid shows."""
    return page.driver.execute_script(
        """
        const shown = (nodes) => [...nodes].filter((n) => n.getClientRects().length)
                                            .map((n) => n.dataset.mac);
        return [shown(document.querySelectorAll('#grid tbody tr')),
                shown(document.querySelectorAll('#grid thead th[data-mac]'))];
        """
    )


def grid_counts(page):
    """The corner's two counts and the line beside the filter."""
    return (page.find("#grid .rx-count").text, page.find("#grid .tx-count").text,
            page.find("#filter-count").text)


def set_filter(page, text):
    field = page.find("#grid-filter")
    field.clear()
    if text:
        field.send_keys(text)


def check_filter(page, api, rx, tx, Keys):
    """The grid's filter: matches by name, MAC, IP, ID or group, hides what it leaves out
    (never rebuilding), says how many it shows, clears with Esc and outlives the refreshes."""
    from selenium.webdriver.common.action_chains import ActionChains

    devices = api.call("GET", "/devices")
    by_mac = {d["mac"]: d for d in devices["rx"] + devices["tx"]}
    # Names a plain word can tell apart: receivers 1 and 3, transmitters 0 and 2, so what the
    # filter keeps has hidden neighbours between.
    api.call("PATCH", f"/devices/{rx[3]}", {"name": "Stage Right"})
    api.call("PATCH", f"/devices/{tx[0]}", {"name": "Stage Cam 1"})
    api.call("PATCH", f"/devices/{tx[2]}", {"name": "Stage Cam 2"})
    page.until("the new names", lambda: page.name_shown(tx[2]) == "Stage Cam 2")
    first_cell = page.cell(rx[0], tx[0])

    colons = ":".join(rx[6][i:i + 2] for i in range(0, 12, 2)).lower()
    cases = [
        # typed, receivers shown, transmitters shown, the line beside the filter
        ("stage", [rx[1], rx[3]], [tx[0], tx[2]], "2 of 8 receivers · 2 of 4 transmitters"),
        ("STAGE r", [rx[3]], tx, "1 of 8 receivers · no transmitter matches, all 4 shown"),
        (colons, [rx[6]], tx, "1 of 8 receivers · no transmitter matches, all 4 shown"),
        (rx[6].lower(), [rx[6]], tx, "1 of 8 receivers · no transmitter matches, all 4 shown"),
        (by_mac[rx[4]]["ip"], [rx[4]], tx, "1 of 8 receivers · no transmitter matches, all 4 shown"),
        ("99", [rx[7]], tx, "1 of 8 receivers · no transmitter matches, all 4 shown"),
        ("camera", rx, [tx[1], tx[3]], "no receiver matches, all 8 shown · 2 of 4 transmitters"),
        ("nowhere", [], [], "0 of 8 receivers · 0 of 4 transmitters"),
    ]
    for typed, want_rx, want_tx, line in cases:
        set_filter(page, typed)
        page.until(f"the grid filtered by {typed!r}", lambda: grid_shown(page) == [want_rx, want_tx])
        assert grid_counts(page)[2] == line, (typed, grid_counts(page))
    # The devices an ID or a group is typed for: every device whose number holds the digits.
    set_filter(page, str(by_mac[rx[5]]["id"]))
    ids = [d["mac"] for d in devices["rx"] if str(by_mac[rx[5]]["id"]) in
           " ".join(str(d[k]) for k in ("name", "mac", "ip", "id", "group"))]
    page.until("the grid filtered by an ID", lambda: rx[5] in grid_shown(page)[0])
    assert grid_shown(page)[0] == ids, (grid_shown(page), ids)
    # Only hidden: the cells are those of the first build.
    assert len(page.find_all("button.cell")) == 32 and page.cell(rx[0], tx[0]) == first_cell

    set_filter(page, "stage")
    page.until("two of each", lambda: grid_shown(page) == [[rx[1], rx[3]], [tx[0], tx[2]]])
    assert grid_counts(page)[:2] == ("Receivers (2 of 8) ↓", "Transmitters (2 of 4) →"), grid_counts(page)

    # A refresh from the events stream applies the filter to what the agent now says.
    api.call("PATCH", f"/devices/{rx[6]}", {"name": "Backstage"})
    page.until("the renamed receiver found",
               lambda: grid_shown(page) == [[rx[1], rx[3], rx[6]], [tx[0], tx[2]]])
    # Its cell had the focus: the focus stays in the grid, on a cell still shown.
    page.cell(rx[6], tx[2]).send_keys(Keys.ARROW_LEFT)
    assert page.driver.switch_to.active_element == page.cell(rx[6], tx[0])
    api.call("PATCH", f"/devices/{rx[6]}", {"name": by_mac[rx[6]]["name"]})
    page.until("the receiver renamed back hidden",
               lambda: grid_shown(page) == [[rx[1], rx[3]], [tx[0], tx[2]]])
    page.until("the focus on the first shown cell",
               lambda: page.driver.switch_to.active_element == page.cell(rx[1], tx[0]))
    # So does a rebuild of the grid (a name editor opened and closed).
    page.name_button(rx[3]).click()
    page.find(f'input[data-mac="{rx[3]}"]').send_keys(Keys.ESCAPE)
    page.until("the editor closed", lambda: page.find_all(f'button.name[data-mac="{rx[3]}"]'))
    assert grid_shown(page) == [[rx[1], rx[3]], [tx[0], tx[2]]], grid_shown(page)
    assert page.find("#grid-filter").get_attribute("value") == "stage"

    # Esc in the field clears it; Ctrl+F and "/" reach it from outside a text field only.
    page.find("#grid-filter").send_keys(Keys.ESCAPE)
    page.until("the whole grid", lambda: grid_shown(page) == [rx, tx])
    assert grid_counts(page) == ("Receivers (8) ↓", "Transmitters (4) →", ""), grid_counts(page)
    page.driver.execute_script(
        "document.addEventListener('keydown', (e) => { window.lastKey = [e.key, e.defaultPrevented]; });")
    key_result = "return [document.activeElement.id, window.lastKey]"

    def press(combo):
        page.driver.execute_script("window.lastKey = null")
        chain = ActionChains(page.driver)
        if combo == "ctrl+f":
            chain.key_down(Keys.CONTROL).send_keys("f").key_up(Keys.CONTROL)
        else:
            chain.send_keys("/")
        chain.perform()
        return page.driver.execute_script(key_result)

    for combo in ("ctrl+f", "/"):
        page.driver.execute_script("document.querySelector('button.cell').focus()")
        assert press(combo) == ["grid-filter", [combo[-1], True]], combo
        # Now in the field: the browser's own find, and a "/" typed as text.
        active, (key, prevented) = press(combo)
        assert active == "grid-filter" and not prevented, (combo, key, prevented)
    assert page.find("#grid-filter").get_attribute("value") == "/"
    page.find("#grid-filter").send_keys(Keys.ESCAPE)
    page.until("the whole grid again", lambda: grid_shown(page) == [rx, tx])


def check_keyboard(page, api, rx, tx, Keys, shots):
    """The grid is one tab stop; the arrows move over what the filter shows; Enter and Space
    route the current cell as a click does."""
    def active():
        return page.driver.switch_to.active_element

    def group_of(mac):
        devices = api.call("GET", "/devices")
        return next(d["group"] for d in devices["rx"] + devices["tx"] if d["mac"] == mac)

    grid = page.find("#grid")
    assert grid.get_attribute("role") == "grid" and grid.get_attribute("aria-rowcount") == "9"
    assert grid.get_attribute("aria-colcount") == "5"
    label = page.cell(rx[3], tx[2]).get_attribute("aria-label")
    assert label == "Show Stage Cam 2 on Stage Right", label
    assert len(page.find_all("#grid [tabindex='0']")) == 1

    set_filter(page, "stage")
    page.until("two of each", lambda: grid_shown(page) == [[rx[1], rx[3]], [tx[0], tx[2]]])
    # The current cell was left on a row the filter hides: the stop is the first shown cell.
    page.find("#grid-filter").send_keys(Keys.TAB)
    assert active() == page.cell(rx[1], tx[0]), active().get_attribute("data-focus")
    moves = [
        # key, where the focus lands (rx, tx; None for a header)
        (Keys.ARROW_RIGHT, (rx[1], tx[2])),   # over the hidden transmitter 1
        (Keys.ARROW_RIGHT, (rx[1], tx[2])),   # the last column stays
        (Keys.ARROW_DOWN, (rx[3], tx[2])),    # over the hidden receiver 2
        (Keys.ARROW_DOWN, (rx[3], tx[2])),
        (Keys.HOME, (rx[3], None)),           # the receiver's name
        (Keys.ARROW_UP, (rx[1], None)),
        (Keys.ARROW_UP, (rx[1], None)),       # the corner holds nothing
        (Keys.END, (rx[1], tx[2])),
        (Keys.ARROW_UP, (None, tx[2])),       # the transmitter's name
        (Keys.ARROW_LEFT, (None, tx[0])),
        (Keys.ARROW_LEFT, (None, tx[0])),
        (Keys.ARROW_DOWN, (rx[1], tx[0])),
        (Keys.ARROW_DOWN, (rx[3], tx[0])),
        (Keys.ARROW_RIGHT, (rx[3], tx[2])),
        (Keys.CONTROL + Keys.HOME, (rx[1], tx[0])),
        (Keys.PAGE_DOWN, (rx[3], tx[0])),
        (Keys.CONTROL + Keys.END, (rx[3], tx[2])),
    ]

    def at(where):
        r, t = where
        if r and t:
            return page.cell(r, t)
        return page.find(f'#grid {"tbody" if r else "thead"} button.name[data-mac="{r or t}"]')

    for key, where in moves:
        active().send_keys(key)
        assert active() == at(where), (key, where, active().get_attribute("data-focus"))
        assert page.find_all("#grid [tabindex='0']") == [at(where)]

    # Enter routes the current cell; the agent's list then has the receiver on its group.
    active().send_keys(Keys.ENTER)
    page.until("the route by Enter", lambda: page.routed_tx(rx[3]) == [tx[2]])
    assert group_of(rx[3]) == group_of(tx[2])
    assert active() == page.cell(rx[3], tx[2]), "the focus stays on the cell"
    page.until("the result", lambda: "now shows" in page.message()[1])
    active().send_keys(Keys.ARROW_LEFT)
    active().send_keys(Keys.SPACE)
    page.until("the route by Space", lambda: page.routed_tx(rx[3]) == [tx[0]])
    assert group_of(rx[3]) == group_of(tx[0])

    # Filtered, with the focused cell drawn: at 1x and 2x.
    page.until("the focus ring", lambda: page.driver.execute_script(
        "return document.activeElement.matches(':focus-visible')"))
    page.driver.save_screenshot(os.path.join(shots, "agent-routing-page-filtered.png"))
    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": 1280, "height": 800, "deviceScaleFactor": 2, "mobile": False})
    page.driver.save_screenshot(os.path.join(shots, "agent-routing-page-filtered-2x.png"))
    page.set_viewport(1280, 800, False)

    # Tab leaves the grid in one step, Shift+Tab returns to the filter in one.
    active().send_keys(Keys.TAB)
    assert not page.driver.execute_script(
        "return document.getElementById('grid').contains(document.activeElement)"), \
        active().get_attribute("data-focus")
    page.cell(rx[3], tx[0]).send_keys(Keys.SHIFT + Keys.TAB)
    assert active().get_attribute("id") == "grid-filter"
    # Enter in the filter goes to the grid's current cell.
    active().send_keys(Keys.ENTER)
    assert active() == page.cell(rx[3], tx[0]), active().get_attribute("data-focus")
    page.find("#grid-filter").click()
    page.find("#grid-filter").send_keys(Keys.ESCAPE)
    page.until("the whole grid", lambda: grid_shown(page) == [rx, tx])


def browser_options(chromium):
    """Headless Chromium at desktop size, its console kept."""
    from selenium import webdriver

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-dev-shm-usage", "--disable-gpu",
                 "--window-size=1280,800", "--lang=en-US"):
        options.add_argument(flag)
    # Chromium will not start as root inside its sandbox; everyone else keeps it.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


def tell_failure(driver, programs, shot=None):
    """What a failed scenario leaves to read: the page (as `shot`), its console, the programs'
    output."""
    if driver:
        if shot:
            driver.save_screenshot(shot)
        for entry in driver.get_log("browser"):
            print("browser:", entry["message"], file=sys.stderr)
    for program in programs:
        print(f"--- {program.name} ---\n{program.output()}", file=sys.stderr)


def close_all(driver, programs):
    if driver:
        driver.quit()
    for program in programs:
        program.stop()


def run(args, chromium, chromedriver, workdir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.keys import Keys

    os.makedirs(args.screenshots, exist_ok=True)
    failed_shot = os.path.join(args.screenshots, "agent-routing-page-failed.png")
    if os.path.exists(failed_shot):
        os.remove(failed_shot)
    mode_file = os.path.join(workdir, "modes.xml")
    token = "page-Token-7"
    token_file = os.path.join(workdir, "token")
    with open(token_file, "w") as f:
        f.write(token + "\n")
    os.chmod(token_file, 0o600)
    port = free_port()
    agent_args = [args.agent, "--host", "127.0.0.1/8", "--listen", f"127.0.0.1:{port}",
                  "--scan-seconds", "1", "--rescan", "0", "--mode-file", mode_file]
    programs = []

    def start(name, argv, ready):
        program = Program(name, argv, workdir)
        programs.append(program)
        program.wait_for(ready)
        return program

    options = browser_options(chromium)
    driver = None
    try:
        sim = start("vaxo-sim", [args.sim, "--tx", "4", "--rx", "8"], "Ready.")
        agent = start("vaxo-agent", agent_args, "listening on")
        api = Api(port)
        # Queued behind the scan at start, so both have ended when it answers.
        devices = api.call("POST", "/scan")
        tx = [d["mac"] for d in devices["tx"]]
        rx = [d["mac"] for d in devices["rx"]]
        assert len(tx) == 4 and len(rx) == 8, devices
        group_of_tx = {d["mac"]: d["group"] for d in devices["tx"]}

        # A stored mode that differs from the matrix in one receiver's group: stored with
        # receiver 5 on transmitter 0, then receiver 5 put back on transmitter 1.
        assert devices["rx"][5]["group"] == group_of_tx[tx[1]], devices
        api.call("POST", "/route", {"rx": rx[5], "tx": tx[0]})
        api.call("POST", "/modes", {"name": "Evening"})
        api.call("POST", "/route", {"rx": rx[5], "tx": tx[1]})

        driver = webdriver.Chrome(service=Service(chromedriver), options=options)
        page = Page(driver)
        page.set_viewport(1280, 800, False)
        driver.get(f"http://127.0.0.1:{port}/")
        page.until("the grid of 4 x 8", lambda: len(page.find_all("button.cell")) == 32)
        page.until("the live stream", lambda: page.live() == "live")
        page.until("the mode's button", lambda: page.find_all('button.mode[data-mode="Evening"]'))
        assert page.routed_tx(rx[5]) == [tx[1]]

        # --- a mode through its button: the plan shown, cancelled, dismissed, then confirmed ---
        def open_plan():
            page.find('button.mode[data-mode="Evening"]').click()
            page.until("the plan", lambda: page.dialog_open("plan-dialog"))
            return page.find("#plan-dialog").text

        plan = open_plan()
        rx5_name = devices["rx"][5]["name"]
        assert rx5_name in plan and "group 2 → 1" in plan, plan
        assert len(page.find_all("#plan-body tbody tr")) == 1, plan
        driver.save_screenshot(os.path.join(args.screenshots, "agent-routing-page-plan.png"))
        page.find("#plan-cancel").click()
        page.until("the plan closed by Cancel", lambda: not page.dialog_open("plan-dialog"))
        open_plan()
        page.find("#plan-apply").send_keys(Keys.ESCAPE)
        page.until("the plan closed by Esc", lambda: not page.dialog_open("plan-dialog"))
        # Neither sent anything: the plan still holds the change.
        plan = open_plan()
        assert "group 2 → 1" in plan, plan
        page.find("#plan-apply").click()
        page.until("the mode applied", lambda: page.routed_tx(rx[5]) == [tx[0]])
        page.until("the mode's result", lambda: "applied: 1 change sent" in page.message()[1])

        # --- a crosspoint clicked ---
        assert page.routed_tx(rx[0]) == [tx[0]]
        page.cell(rx[0], tx[2]).click()
        page.until("the mark on the clicked cell", lambda: page.routed_tx(rx[0]) == [tx[2]])
        kind, text = page.message()
        assert kind == "ok" and "now shows" in text, (kind, text)

        # --- the routing stored under a name: a taken name is replaced only when confirmed ---
        def save_as(name):
            page.find("#save-mode").click()
            page.until("the save dialog", lambda: page.dialog_open("save-dialog"))
            page.find("#save-name").send_keys(name + Keys.ENTER)

        save_as("Evening")
        page.until("the question before replacing", lambda: "stored already" in page.find("#save-error").text)
        assert page.find("#save-confirm").text == "Replace"
        page.find("#save-confirm").click()
        page.until("the save dialog closed", lambda: not page.dialog_open("save-dialog"))
        rx0_row = next(r for r in api.call("GET", "/modes/Evening")["rx"] if r["mac"] == rx[0])
        assert rx0_row["chanel"] == str(group_of_tx[tx[2]]), rx0_row
        save_as("Night")
        page.until("the new mode's button", lambda: page.find_all('button.mode[data-mode="Night"]'))

        # --- a name edited in place: refused, cancelled with Esc, then saved with Enter ---
        old_name = devices["rx"][1]["name"]
        page.name_button(rx[1]).click()
        editor = page.find(f'input[data-mac="{rx[1]}"]')
        editor.send_keys("A name far longer than thirty-two bytes" + Keys.ENTER)
        page.until("the refusal", lambda: "at most 32 bytes" in page.find(".edit-error").text)
        page.find(f'input[data-mac="{rx[1]}"]').send_keys(Keys.ESCAPE)
        page.until("the old name back", lambda: page.name_shown(rx[1]) == old_name)
        new_name = '<i>Stage</i> & "Left"'
        page.name_button(rx[1]).click()
        page.find(f'input[data-mac="{rx[1]}"]').send_keys(new_name + Keys.ENTER)
        page.until("the new name", lambda: page.name_shown(rx[1]) == new_name)
        assert not page.find_all("#grid i"), "a name is text, never markup"

        # --- Scan, and the time of the scan ---
        before = page.find("#scanned-at").get_attribute("datetime")
        page.find("#scan").click()
        page.until("the scan's result", lambda: "Scan finished: 4 transmitters, 8 receivers" in page.message()[1])
        assert page.find("#scanned-at").get_attribute("datetime") == api.call("GET", "/devices")["scannedAt"] != before

        # --- a change made elsewhere follows through the events stream ---
        api.call("PATCH", f"/devices/{rx[7]}", {"group": 99})
        page.until("the receiver without a transmitter",
                   lambda: "unrouted" in page.find(f'tr[data-mac="{rx[7]}"]').get_attribute("class"))
        assert "No transmitter on group 99" in page.find(f'tr[data-mac="{rx[7]}"] th').text
        assert page.routed_tx(rx[7]) == []

        # --- the grid's filter and keyboard ---
        check_filter(page, api, rx, tx, Keys)
        check_keyboard(page, api, rx, tx, Keys, args.screenshots)

        # --- screenshots, and the tablet's touch targets ---
        driver.save_screenshot(os.path.join(args.screenshots, "agent-routing-page.png"))
        page.set_viewport(768, 1024, True)
        page.until("the tablet layout", lambda: driver.execute_script("return innerWidth") == 768)
        small = page.small_controls()
        assert not small, "controls under 44 px on a tablet:\n" + "\n".join(small)
        overflow = driver.execute_script("return document.documentElement.scrollWidth - innerWidth")
        assert overflow <= 0, f"the page is {overflow} px wider than the tablet"
        driver.save_screenshot(os.path.join(args.screenshots, "agent-routing-page-tablet.png"))
        page.set_viewport(1280, 800, False)

        # --- the devices themselves, read with vaxoctl once the agent has let the ports go ---
        assert agent.stop() == 0, agent.output()
        page.until("the page disconnected", lambda: page.live() == "down")
        read = subprocess.run([args.vaxoctl, "--host", "127.0.0.1/8", "--json", "scan", "--seconds", "1"],
                              capture_output=True, text=True, timeout=WAIT_S)
        assert read.returncode == 0, read.stderr
        found = {d["mac"]: d for d in json.loads(read.stdout)["rx"]}
        assert found[rx[0]]["group"] == group_of_tx[tx[2]], found[rx[0]]
        assert found[rx[5]]["group"] == group_of_tx[tx[0]], found[rx[5]]
        assert found[rx[1]]["name"] == new_name, found[rx[1]]
        assert found[rx[7]]["group"] == 99, found[rx[7]]

        # --- the agent back, now asking for a token: the page asks once and reconnects ---
        agent = start("vaxo-agent-token", agent_args + ["--token-file", token_file], "listening on")
        page.until("the question for the token", lambda: page.dialog_open("token-dialog"))
        # An agent out of reach is told by the live state alone, not as a failed read.
        assert page.message()[0] != "error", page.message()
        page.find("#token-input").send_keys(token + Keys.ENTER)
        page.until("the live stream with the token", lambda: page.live() == "live")
        assert driver.execute_script("return sessionStorage.getItem('vaxo-agent-token')") == token
        assert driver.execute_script("return localStorage.length") == 0
        # The page follows the scans of the new agent: it shows the time of the last one.
        api.token = token
        scanned = api.call("POST", "/scan")["scannedAt"]
        page.until("the new scan", lambda: page.find("#scanned-at").get_attribute("datetime") == scanned)
        assert page.routed_tx(rx[0]) == [tx[2]]

        # --- a route the devices cannot take, told in words ---
        sim.stop()
        page.cell(rx[2], tx[3]).click()
        page.until("the cell pending", lambda: "pending" in page.cell(rx[2], tx[3]).get_attribute("class"))
        page.until("the failure", lambda: page.message()[0] == "error")
        text = page.message()[1]
        assert "was not switched" in text and "did not accept group" in text, text
        assert "failed" in page.cell(rx[2], tx[3]).get_attribute("class")
        assert page.routed_tx(rx[2]) == [tx[2]], "the old route stays marked"

        # --- a large site: the grid scrolls in its frame and its headers stay in view ---
        large = start("vaxo-sim-large", [args.sim, "--tx", "40", "--rx", "160"], "Ready.")
        api.call("POST", "/scan")
        count = "return document.querySelectorAll('button.cell').length"
        page.until("the grid of 40 x 160", lambda: driver.execute_script(count) == 6400)
        layout = driver.execute_script(
            """
            const frame = document.getElementById('grid-scroll');
            frame.scrollTop = frame.scrollHeight;
            frame.scrollLeft = frame.scrollWidth;
            const box = frame.getBoundingClientRect();
            const corner = document.querySelector('#grid th.corner').getBoundingClientRect();
            const rows = document.querySelectorAll('#grid tbody th');
            const lastRow = rows[rows.length - 1].getBoundingClientRect();
            return {
              scrolled: frame.scrollTop > 0 && frame.scrollLeft > 0,
              cornerTop: corner.top - box.top, cornerLeft: corner.left - box.left,
              lastRowLeft: lastRow.left - box.left, lastRowBottom: box.bottom - lastRow.bottom,
              pageWider: document.documentElement.scrollWidth - innerWidth,
              pageTaller: document.documentElement.scrollHeight - innerHeight,
            };
            """
        )
        assert layout["scrolled"], layout
        assert abs(layout["cornerTop"]) <= 2 and abs(layout["cornerLeft"]) <= 2, layout
        assert abs(layout["lastRowLeft"]) <= 2 and layout["lastRowBottom"] >= 0, layout
        assert layout["pageWider"] <= 0 and layout["pageTaller"] <= 0, layout
        # The arrow keys scroll the current cell clear of the headers that stay in view.
        driver.execute_script("[...document.querySelectorAll('button.cell')].pop().focus()")
        for key in [Keys.ARROW_UP] * 8 + [Keys.ARROW_LEFT] * 8:
            driver.switch_to.active_element.send_keys(key)
        clear = driver.execute_script(
            """
            const cell = document.activeElement.getBoundingClientRect();
            const frame = document.getElementById('grid-scroll').getBoundingClientRect();
            const corner = document.querySelector('#grid th.corner').getBoundingClientRect();
            return {below: cell.top - corner.bottom, right: cell.left - corner.right,
                    inside: cell.bottom <= frame.bottom && cell.right <= frame.right,
                    rowsUp: document.querySelectorAll('#grid tbody tr').length -
                            document.activeElement.closest('tr').rowIndex};
            """
        )
        assert clear["rowsUp"] == 8 and clear["inside"], clear
        assert clear["below"] >= -1 and clear["right"] >= -1, clear
        driver.save_screenshot(os.path.join(args.screenshots, "agent-routing-page-large.png"))

        # --- a neighbour answering as a receiver: named above the grid until it is gone ---
        assert not page.find("#conflicts").is_displayed()
        large.stop()
        impostor = start("vaxo-sim-impostor", [args.sim, "--tx", "2", "--rx", "3", "--impostor",
                                                "001A2B200001"], "Ready.")
        api.call("POST", "/scan")
        page.until("the conflict told", lambda: page.find("#conflicts").is_displayed())
        said = page.find("#conflicts").text
        assert said == ("Two devices answer as MAC 001A2B200001 (from 127.0.0.5 and 127.0.0.7): "
                        "commands to it are refused until a scan hears only one."), said
        driver.save_screenshot(os.path.join(args.screenshots, "agent-routing-page-conflict.png"))
        impostor.stop()
        start("vaxo-sim-alone", [args.sim, "--tx", "2", "--rx", "3"], "Ready.")
        api.call("POST", "/scan")
        page.until("the conflict gone", lambda: not page.find("#conflicts").is_displayed())

        problems = [entry["message"] for entry in driver.get_log("browser")
                    if "Content Security Policy" in entry["message"] or "Uncaught" in entry["message"]]
        assert not problems, "the page's console:\n" + "\n".join(problems)
    except Exception:
        tell_failure(driver, programs, failed_shot)
        raise
    finally:
        close_all(driver, programs)


def run_active_mode(args, chromium, chromedriver, workdir):
    """The button of the stored mode the routing equals is marked, and the mark follows routes
    made through the API by another client."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    port = free_port()
    agent_args = [args.agent, "--host", "127.0.0.1/8", "--listen", f"127.0.0.1:{port}",
                  "--scan-seconds", "1", "--rescan", "0",
                  "--mode-file", os.path.join(workdir, "active-modes.xml")]
    programs = []
    driver = None
    try:
        for name, argv, ready in (("vaxo-sim-active", [args.sim, "--tx", "2", "--rx", "3"], "Ready."),
                                  ("vaxo-agent-active", agent_args, "listening on")):
            programs.append(Program(name, argv, workdir))
            programs[-1].wait_for(ready)
        api = Api(port)
        devices = api.call("POST", "/scan")
        tx = [d["mac"] for d in devices["tx"]]
        rx = [d["mac"] for d in devices["rx"]]
        home = next(d["mac"] for d in devices["tx"] if d["group"] == devices["rx"][0]["group"])
        away = next(mac for mac in tx if mac != home)
        api.call("POST", "/modes", {"name": "Morning"})
        api.call("POST", "/route", {"rx": rx[0], "tx": away})
        api.call("POST", "/modes", {"name": "Evening"})
        assert api.call("GET", "/modes")["active"] == "Evening"

        driver = webdriver.Chrome(service=Service(chromedriver), options=browser_options(chromium))
        page = Page(driver)
        driver.get(f"http://127.0.0.1:{port}/")
        page.until("the grid of 2 x 3", lambda: len(page.find_all("button.cell")) == 6)
        page.until("the live stream", lambda: page.live() == "live")

        def marks():
            """Each mode button's mark: its class, aria-current, title and colours."""
            return driver.execute_script(
                """
                return [...document.querySelectorAll('button.mode')].map((b) => ({
                  mode: b.dataset.mode, active: b.classList.contains('active'),
                  current: b.getAttribute('aria-current'), title: b.title,
                  background: getComputedStyle(b).backgroundColor,
                }));
                """)

        def marked():
            return [m["mode"] for m in marks() if m["active"]]

        page.until("Evening marked", lambda: marked() == ["Evening"])
        shown = {m["mode"]: m for m in marks()}
        assert shown["Evening"]["current"] == "true" and shown["Morning"]["current"] is None, shown
        assert shown["Evening"]["title"] == "Routing equals this mode" and not shown["Morning"]["title"]
        assert shown["Evening"]["background"] != shown["Morning"]["background"], "the mark is seen"

        second_home = next(d["mac"] for d in devices["tx"] if d["group"] == devices["rx"][1]["group"])
        second_away = next(mac for mac in tx if mac != second_home)
        for what, route, active in (("back on its own camera", {"rx": rx[0], "tx": home}, ["Morning"]),
                                    ("a routing no mode holds", {"rx": rx[1], "tx": second_away}, []),
                                    ("the first mode again", {"rx": rx[1], "tx": second_home}, ["Morning"])):
            api.call("POST", "/route", route)
            page.until(f"the mark after {what}", lambda: marked() == active)
        page.until("one current button", lambda: [m["mode"] for m in marks() if m["current"]] == ["Morning"])
        page.until("the last route in the grid", lambda: page.routed_tx(rx[1]) == [second_home])
        driver.save_screenshot(os.path.join(args.screenshots, "agent-routing-page-active-mode.png"))
    except Exception:
        tell_failure(driver, programs)
        raise
    finally:
        close_all(driver, programs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--sim", "--agent", "--vaxoctl", "--screenshots"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    browser, missing = find_browser()
    if missing:
        print(f"SKIPPED: {missing}")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="vaxo-page-") as workdir:
        run(args, *browser, workdir)
        run_active_mode(args, *browser, workdir)
    print("The routing page passed; screenshots in", args.screenshots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
