"""Runs the bridge-versus-direct benchmark on a simulated radio under wine.

    bench_bridge.py REQUESTS     (WINEPREFIX, HARLUNE_PE_DIR, HARLUNE_LINESHIM_DIR set)

Prints the benchmark's figures twice: with the bridge's communication log as it
ships, and with the log off (a log root longer than 180 characters turns it off),
which shows the bridge's added time besides its log lines directly. With
HARLUNE_FIGURES_DIR set, the figures of the run with the log go there as
bench.json, for the test report. tools/bench-bridge.sh sets everything up."""
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.environ.get("HARLUNE_RADIO_SIM", os.path.join(HERE, "..", "..", "tools", "radio-sim")))
import radiosim  # noqa: E402
import winetest  # noqa: E402

PORT = "COM7"
REPLY = bytes.fromhex("0f0025") + bytes(range(37))          # 40 bytes


LOG_OFF_ROOT_LENGTH = 190


def run(requests, log_on=True):
    """Returns (exit code, output) of one benchmark run with the given request count."""
    folder = tempfile.mkdtemp(prefix="harlune-bench-")
    try:
        client = winetest.install_patched_standin(os.path.join(folder, "client"))
        root = os.path.join(folder, "appdata")
        if not log_on:
            root = os.path.join(root, "x" * (LOG_OFF_ROOT_LENGTH - len(winetest.windows_path(root))))
        os.makedirs(root)
        shim = os.path.join(os.environ["HARLUNE_LINESHIM_DIR"], "$LIB", "shim.so")
        with radiosim.Radio({"default": {"reply": REPLY.hex()}}) as radio:
            radio.link(winetest.prefix(), PORT)
            return winetest.run(
                os.path.join(winetest.PE_DIR, "tests", "serial_bench.exe"),
                winetest.windows_path(client), PORT, str(requests),
                winetest.windows_path(root),
                env={"LD_PRELOAD": shim}, timeout=600)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    requests = int(argv[1]) if len(argv) > 1 else 200
    worst, added, lines = 0, {}, None
    for heading, log_on in (("bridge with its communication log", True),
                            ("bridge with its log off", False)):
        code, output = run(requests, log_on)
        print("== %s\n%s" % (heading, output))
        worst = worst or code
        added[log_on] = figure(output, "added ms")
        if log_on:
            lines = figure(output, "log lines per request")
            if code == 0:
                write_figures(output, requests)
    if None not in added.values() and lines:
        in_context = added[True] - added[False]
        print("== the two runs together")
        print("added ms besides log lines (log off): %.3f" % added[False])
        print("added ms of the log lines in the exchange: %.3f (%.3f a line)"
              % (in_context, in_context / lines))
    return worst


def write_figures(output, requests):
    """Writes the numbers of one run's output to HARLUNE_FIGURES_DIR/bench.json, if set."""
    folder = os.environ.get("HARLUNE_FIGURES_DIR")
    if not folder:
        return
    figures = {"requests": requests}
    for line in output.splitlines():
        name, _, value = line.partition(":")
        try:
            figures[name] = float(value.split()[0].rstrip("%"))
        except (IndexError, ValueError):
            pass   # a line without a number, such as the exchange's description
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "bench.json"), "w", encoding="utf-8") as handle:
        json.dump(figures, handle, indent=1, sort_keys=True)
        handle.write("\n")


def figure(output, name):
    """The number printed after "name:" in the benchmark's output, or None."""
    for line in output.splitlines():
        label, _, value = line.partition(":")
        if label == name and value.split():
            return float(value.split()[0].rstrip("%"))
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv))
