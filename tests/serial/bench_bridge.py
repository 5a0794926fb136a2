"""Runs the bridge-versus-direct benchmark on a simulated radio under wine.

    bench_bridge.py REQUESTS     (WINEPREFIX, HARLUNE_PE_DIR, HARLUNE_LINESHIM_DIR set)

Prints the benchmark's figures. tools/bench-bridge.sh sets everything up."""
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


def run(requests):
    """Returns (exit code, output) of one benchmark run with the given request count."""
    folder = tempfile.mkdtemp(prefix="harlune-bench-")
    try:
        client = winetest.install_patched_standin(os.path.join(folder, "client"))
        os.makedirs(os.path.join(folder, "appdata"))
        shim = os.path.join(os.environ["HARLUNE_LINESHIM_DIR"], "$LIB", "shim.so")
        with radiosim.Radio({"default": {"reply": REPLY.hex()}}) as radio:
            radio.link(winetest.prefix(), PORT)
            return winetest.run(
                os.path.join(winetest.PE_DIR, "tests", "serial_bench.exe"),
                winetest.windows_path(client), PORT, str(requests),
                winetest.windows_path(os.path.join(folder, "appdata")),
                env={"LD_PRELOAD": shim}, timeout=600)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    requests = int(argv[1]) if len(argv) > 1 else 200
    code, output = run(requests)
    print(output, end="")
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
