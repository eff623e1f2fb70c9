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
            arguments = argparse.Namespace(checkpoints=root / "mean", runs=[root / "a", root / "b"],
                                           mask_scale=1.0)  # fmt: skip
            denoise_commands.average(arguments)
            state = runs.load_checkpoint(root / "mean")
            torch.testing.assert_close(state["network"]["conv.weight"], torch.full((2, 3), 2.5))
            self.assertEqual(int(state["network"]["norm.num_batches_tracked"]), 30)
            self.assertEqual(state["step"], 30)
            self.assertEqual(state["options"]["checkpoints"], str(root / "mean"))
            # The runs it came from are left as they were.
            self.assertEqual(runs.load_checkpoint(root / "a")["options"]["checkpoints"],
                             str(root / "a"))  # fmt: skip

    def test_the_mask_scale_reaches_the_mask_heads_alone(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            names = ["unet.heads.re.weight", "unet.heads.im.bias", "heads.re.bias",
                     "heads.0.weight", "unet.heads_gate.re.weight", "conv.weight"]  # fmt: skip
            for run, weight in (("a", 1.0), ("b", 3.0)):
                runs.save_checkpoint(root / run, {
                    "options": {"set_name": "quantize_auto", "checkpoints": str(root / run)},
                    "network": {name: torch.full((2,), weight) for name in names},
                    "step": 1,
                })  # fmt: skip
            network = denoise_commands.average_checkpoints([root / "a", root / "b"], 0.25)["network"]
            scaled = {name for name in names if network[name][0] != 2.0}
            self.assertEqual(scaled, {"unet.heads.re.weight", "unet.heads.im.bias", "heads.re.bias"})
            torch.testing.assert_close(network["heads.re.bias"], torch.full((2,), 0.5))

    def test_runs_of_different_sets_are_refused(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_run(root / "a", "quantize_auto", 1.0, 10)
            write_run(root / "b", "float_normal", 4.0, 30)
            with self.assertRaises(SystemExit):
                denoise_commands.average_checkpoints([root / "a", root / "b"])


if __name__ == "__main__":
    unittest.main()
