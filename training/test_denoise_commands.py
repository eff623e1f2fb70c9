import argparse
import pathlib
import tempfile
import unittest

import torch

from training import denoise_commands, runs


def write_run(folder, set_name, weight, batches):
    runs.save_checkpoint(folder, {
        "options": {"set_name": set_name, "checkpoints": str(folder)},
        "network": {"conv.weight": torch.full((2, 3), weight),
                    "norm.num_batches_tracked": torch.tensor(batches)},
        "step": batches,
    })  # fmt: skip


class AverageTest(unittest.TestCase):
    def test_the_mean_network_keeps_the_last_runs_counters_and_its_own_folder(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_run(root / "a", "quantize_auto", 1.0, 10)
            write_run(root / "b", "quantize_auto", 4.0, 30)
            arguments = argparse.Namespace(checkpoints=root / "mean", runs=[root / "a", root / "b"])
            denoise_commands.average(arguments)
            state = runs.load_checkpoint(root / "mean")
            torch.testing.assert_close(state["network"]["conv.weight"], torch.full((2, 3), 2.5))
            self.assertEqual(int(state["network"]["norm.num_batches_tracked"]), 30)
            self.assertEqual(state["step"], 30)
            self.assertEqual(state["options"]["checkpoints"], str(root / "mean"))
            # The runs it came from are left as they were.
            self.assertEqual(runs.load_checkpoint(root / "a")["options"]["checkpoints"],
                             str(root / "a"))  # fmt: skip

    def test_runs_of_different_sets_are_refused(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_run(root / "a", "quantize_auto", 1.0, 10)
            write_run(root / "b", "float_normal", 4.0, 30)
            with self.assertRaises(SystemExit):
                denoise_commands.average_checkpoints([root / "a", root / "b"])


if __name__ == "__main__":
    unittest.main()
