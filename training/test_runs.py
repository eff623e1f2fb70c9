import dataclasses
import tempfile
import unittest

import torch

from training import runs


@dataclasses.dataclass
class Options:
    checkpoints: str


class TinyRun(runs.CheckpointedRun):
    options_type = Options

    def __init__(self, options):
        self.options = options
        self.network = torch.nn.Linear(2, 1)
        self.optimiser = torch.optim.SGD(self.network.parameters(), 0.1)
        self.step = 0
        self.trained_seconds = 0.0


class CheckpointTest(unittest.TestCase):
    def test_a_non_finite_network_leaves_the_last_checkpoint(self):
        with tempfile.TemporaryDirectory() as folder:
            run = TinyRun(Options(folder))
            run.step = 7
            run.save()
            with torch.no_grad():
                run.network.weight[0, 1] = float("nan")
            run.step = 8
            with self.assertRaises(FloatingPointError):
                run.save()
            resumed = TinyRun.resume(folder)
            self.assertEqual(resumed.step, 7)
            self.assertTrue(torch.isfinite(resumed.network.weight).all())


if __name__ == "__main__":
    unittest.main()
