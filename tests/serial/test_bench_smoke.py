"""The benchmark runs end to end with a few requests and prints every figure.
Its numbers are not judged here; with HARLUNE_FIGURES_DIR set they go there for
the test report."""
import unittest

import bench_bridge

FIGURES = ["bridge median ms", "direct median ms", "ratio bridge/direct", "added ms",
           "wire ms at 9600 baud", "added share of wire time", "log lines per request",
           "one log line ms", "added ms in log lines", "added ms besides log lines"]


class BenchmarkSmoke(unittest.TestCase):
    def test_runs_and_prints_every_figure(self):
        code, output = bench_bridge.run(3)
        self.assertEqual(code, 0, output)
        self.assertNotIn("FAULT", output)
        printed = [line.split(":")[0] for line in output.splitlines()]
        for figure in FIGURES:
            self.assertIn(figure, printed, output)
        bench_bridge.write_figures(output, 3)


if __name__ == "__main__":
    unittest.main()
