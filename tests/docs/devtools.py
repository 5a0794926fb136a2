"""Drives Debian's headless Chromium over its DevTools pipe.

The browser runs with no network (every host name resolves to nothing, no proxy,
background services off) and an empty profile; one page is opened, and everything
the page asks of the network or writes to its console is collected while it loads.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import tempfile

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-dev-shm-usage", "--host-resolver-rules=MAP * ~NOTFOUND", "--no-proxy-server",
         "--remote-debugging-pipe", "about:blank"]


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="docs-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def hand_over_pipes():
            # The browser reads commands on fd 3 and writes replies on fd 4. Both
            # ends are moved out of the way first, since either may be 3 or 4 now.
            commands, replies = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.process = subprocess.Popen(
            [CHROMIUM, *FLAGS[:-1], f"--user-data-dir={self.profile}", FLAGS[-1]],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            close_fds=False, preexec_fn=hand_over_pipes)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._pending = bytearray()
        self._next_id = 0
        self.session = None
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._from_browser)
        os.close(self._to_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self, timeout=60):
        """One message; the browser ends each with a zero byte."""
        while b"\0" not in self._pending:
            if not select.select([self._from_browser], [], [], timeout)[0]:
                raise RuntimeError(f"the browser sent nothing for {timeout} s")
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed its DevTools pipe")
            self._pending += chunk
        message, _, self._pending = self._pending.partition(b"\0")
        return json.loads(message)

    def call(self, method, session=True, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._read_message()
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_for(self, method):
        for event in self.events:
            if event["method"] == method:
                return event
        while True:
            event = self._read_message()
            if "method" in event:
                self.events.append(event)
                if event["method"] == method:
                    return event

    def open(self, url, width=1280, height=900):
        """Loads url in the first page target, with console and network watched."""
        if self.session is None:
            targets = self.call("Target.getTargets", session=False)["targetInfos"]
            page = next(t for t in targets if t["type"] == "page")
            self.session = self.call("Target.attachToTarget", session=False,
                                     targetId=page["targetId"], flatten=True)["sessionId"]
            for domain in ("Page", "Runtime", "Log", "Network"):
                self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)
        self.events.clear()
        self.call("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")
        # One round trip more, so that events queued behind the load are read too.
        self.call("Runtime.evaluate", expression="1")

    def requested_urls(self):
        return [e["params"]["request"]["url"] for e in self.events
                if e["method"] == "Network.requestWillBeSent"]

    def console_problems(self):
        found = []
        for event in self.events:
            params = event["params"]
            if event["method"] == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"].get("text", "exception"))
            elif event["method"] == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert", "warning"):
                found.append(json.dumps(params["args"]))
            elif event["method"] == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
                found.append(params["entry"]["text"] + " " + params["entry"].get("url", ""))
        return found

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(result["exceptionDetails"])
        return result["result"].get("value")

    def screenshot_png(self, scale=1.0):
        """The whole page, top to bottom, at the current window width."""
        height = self.evaluate("document.documentElement.scrollHeight")
        width = self.evaluate("document.documentElement.clientWidth")
        shot = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True,
                         clip={"x": 0, "y": 0, "width": width, "height": height, "scale": scale})
        return base64.b64decode(shot["data"])

    def print_pdf(self, paper=(8.27, 11.69)):
        """Prints as a reader would with background graphics switched on: the print
        rules alone must keep dark areas off the paper. paper is (width, height)
        in inches, A4 unless told otherwise."""
        result = self.call("Page.printToPDF", printBackground=True, displayHeaderFooter=False,
                           paperWidth=paper[0], paperHeight=paper[1])
        return base64.b64decode(result["data"])
