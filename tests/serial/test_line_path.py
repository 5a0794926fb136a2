"""The test line itself, without the bridge: a COM port on a pty under wine with the
line shim preloaded, answered by the simulated radio. If this fails, the
end-to-end results of the bridge mean nothing."""
import os
import unittest

import serialcase
from serialcase import PORT, SerialCase, frame


class LinePath(SerialCase):
    def raw(self, *commands):
        environment = {"LD_PRELOAD": serialcase.SHIM, "HARLUNE_LINE_LOG": self.line_log,
                       **self.extra_env}
        code, output = serialcase.winetest.run(serialcase.DRIVER, "-", *commands, env=environment)
        self.assertEqual(code, 0, output)
        return {line.split()[0]: line for line in output.splitlines()}

    def test_plain_serial_calls_reach_the_radio_and_lines_are_logged_in_order(self):
        radio = self.start_radio(steps=[{"reply": "0211 22"}])
        out = self.raw("raw-open,%s,9600" % PORT, "raw-write,0512345678aa",
                       "raw-read,10,1000", "raw-close")
        for step in ("open", "setup", "purge", "setstate", "setdtr", "setrts", "write",
                     "clrdtr", "clrrts", "close"):
            self.assertIn("ok=1", out["raw-" + step], out)
        self.assertIn("data=0512345678aa50021122", out["raw-read"])
        self.assertEqual(bytes(radio.wire), frame("05 12 34 56 78 aa"))
        self.assertEqual(self.lines(), [("DTR", 1), ("RTS", 1), ("DTR", 0), ("RTS", 0)])

    def test_refused_speed_fails_the_port_setting(self):
        self.start_radio()
        self.extra_env["HARLUNE_REFUSE_SPEED"] = "38400"
        out = self.raw("raw-open,%s,12345" % PORT, "raw-close")
        self.assertIn("ok=0 error=00000057", out["raw-setstate"])

    def test_denied_device_fails_the_open_with_access_denied(self):
        radio = self.start_radio()
        self.extra_env["HARLUNE_DENY_OPEN"] = radio.path
        serialcase.kill_wineserver()
        self.addCleanup(serialcase.restart_wineserver)
        out = self.raw("raw-open,%s,9600" % PORT)
        self.assertIn("ok=0 error=00000005", out["raw-open"])


if __name__ == "__main__":
    unittest.main()
