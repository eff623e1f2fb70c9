import argparse
import dataclasses
import os
import signal
import tempfile
import unittest

from unittest import mock

import numpy as np
import torch

from training import runs


@dataclasses.dataclass
class Options:
    checkpoints: str
    set_name: str = "tiny"
    clips: int = 5
    # The step after which process 0 asks itself to stop, as a signal from outside would.
    stop_after: int = -1
    checkpoint_minutes: float = 60.0
    threads: int = 1
    processes: int = 1
    # Whether the loss couples every two examples of the batch, as a loss over pairs does.
    pairwise: bool = False
    # Whether the outputs are standardised by the whole batch's statistics before the loss.
    standardised: bool = False


class TinyRun(runs.CheckpointedRun):
    options_type = Options

    def __init__(self, options):
        self.options = options
        torch.manual_seed(3)
        # No bias before the norm: its gradient, zero but for rounding, would steer the optimiser.
        self.network = torch.nn.Sequential(torch.nn.Linear(3, 4, bias=False),
                                           torch.nn.BatchNorm1d(4), torch.nn.Tanh(),
                                           torch.nn.Linear(4, 1)).double()  # fmt: skip
        self.optimiser = torch.optim.AdamW(self.network.parameters(), 0.05)
        self.step = 0
        self.trained_seconds = 0.0

    def batch(self, step, clips=None):
        rows = [np.random.default_rng([step, k]).standard_normal(4)
                for k in (clips or runs.share(self.options.clips))]  # fmt: skip
        data = torch.from_numpy(np.stack(rows))
        return data[:, :3], data[:, 3:] + data[:, :1] ** 2

    def train_step(self):
        inputs, targets = self.batch(self.step)
        outputs = self.network(inputs)
        if self.options.pairwise:
            outputs = runs.gathered(outputs, self.options.clips)
            targets = self.batch(self.step, range(self.options.clips))[1]
            loss = (outputs - targets).square().mean() + 0.1 * (outputs @ outputs.T).tanh().mean()
        else:
            if self.options.standardised:
                # Added, not put in place: a bias before the standardising alone would have no
                # gradient but for rounding.
                outputs = outputs + runs.standardised_rows(outputs, runs.share_weight(self))
            loss = (outputs - targets).square().mean()
        self.optimiser.zero_grad()
        loss.backward()
        runs.combine_gradients(self)
        self.optimiser.step()
        if self.step == self.options.stop_after and runs.rank_and_size()[0] == 0:
            os.kill(os.getpid(), signal.SIGTERM)
        self.step += 1
        return float(loss)


def train_tiny(arguments):
    """Starts or resumes a tiny run, trains it until it stops itself, and saves it."""
    if arguments.resume:
        run = TinyRun.resume(arguments.checkpoints, stop_after=arguments.stop_after)
    else:
        run = TinyRun(Options(arguments.checkpoints, stop_after=arguments.stop_after,
                              pairwise=arguments.pairwise,
                              standardised=arguments.standardised))  # fmt: skip
    runs.share_network(run)
    previous = signal.getsignal(signal.SIGTERM)
    try:
        runs.train_until(run, float("inf"), lambda *_: None)
    finally:
        signal.signal(signal.SIGTERM, previous)
    run.save()
    return run.step


def tiny(folder, processes, stop_after, resume=False, pairwise=False, standardised=False):
    """(the step at which the run stopped, its network) after it is trained in `processes`."""
    arguments = argparse.Namespace(checkpoints=folder, processes=processes, threads=1,
                                   stop_after=stop_after, resume=resume,
                                   pairwise=pairwise, standardised=standardised)  # fmt: skip
    step = runs.in_processes(train_tiny, arguments)
    return step, TinyRun.resume(folder).network.state_dict()


class CheckpointTest(unittest.TestCase):
    def test_a_non_finite_network_leaves_the_last_checkpoint(self):
        with tempfile.TemporaryDirectory() as folder:
            run = TinyRun(Options(folder))
            run.step = 7
            run.save()
            with torch.no_grad():
                run.network[0].weight[0, 1] = float("nan")
            run.step = 8
            with self.assertRaises(FloatingPointError):
                run.save()
            resumed = TinyRun.resume(folder)
            self.assertEqual(resumed.step, 7)
            self.assertTrue(torch.isfinite(resumed.network[0].weight).all())


    def test_a_resumed_run_takes_the_options_it_is_given_and_keeps_the_others(self):
        with tempfile.TemporaryDirectory() as folder:
            run = TinyRun(Options(folder, clips=5, stop_after=4))
            run.step = 3
            run.save()
            arguments = argparse.Namespace(resume=True, checkpoints=folder, threads=1,
                                           processes=1, learning_rate=None, speech=None,
                                           noise=None, rooms=None)  # fmt: skip
            resumed = runs.start_or_resume(arguments, TinyRun, Options, resumed={"clips": 3})
            self.assertEqual((resumed.step, resumed.options.clips), (3, 3))
            self.assertEqual(resumed.options.stop_after, 4)


class DataParallelTest(unittest.TestCase):
    def assert_close(self, a, b):
        self.assertEqual(a.keys(), b.keys())
        for name in a:
            torch.testing.assert_close(a[name], b[name], rtol=1e-9, atol=1e-12, msg=name)

    def test_processes_take_the_steps_of_one_and_stop_and_resume_together(self):
        # Five clips share unevenly between two processes, so a share's weight counts; the norm's
        # statistics and the optimiser's moments are checked through the weights they lead to.
        with tempfile.TemporaryDirectory() as root:
            alone, parallel, broken = (os.path.join(root, name) for name in ("1", "2", "broken"))
            self.assertEqual(tiny(alone, 1, stop_after=5)[0], 6)
            step, network = tiny(parallel, 2, stop_after=5)
            self.assertEqual(step, 6)
            reference = TinyRun.resume(alone).network.state_dict()
            self.assert_close(network, reference)
            # Stopped by a signal to process 0 alone, then resumed in three processes.
            self.assertEqual(tiny(broken, 2, stop_after=2)[0], 3)
            step, network = tiny(broken, 3, stop_after=5, resume=True)
            self.assertEqual(step, 6)
            self.assert_close(network, reference)

    def test_losses_that_couple_the_batch_take_the_step_of_one_process(self):
        # Three processes share five examples unevenly: a loss over pairs gathers every output;
        # outputs standardised by the whole batch's statistics couple each row to all the others.
        for coupling in ("pairwise", "standardised"):
            with tempfile.TemporaryDirectory() as root:
                alone, parallel = os.path.join(root, "1"), os.path.join(root, "3")
                tiny(alone, 1, stop_after=3, **{coupling: True})
                self.assertEqual(tiny(parallel, 3, stop_after=3, **{coupling: True})[0], 4)
                self.assert_close(TinyRun.resume(parallel).network.state_dict(),
                                  TinyRun.resume(alone).network.state_dict())  # fmt: skip

    def test_shares_cover_a_batch_once(self):
        for count, size in ((5, 2), (64, 8), (3, 4)):
            covered = []
            for rank in range(size):
                covered += range(count * rank // size, count * (rank + 1) // size)
            self.assertEqual(covered, list(range(count)))

    def test_a_run_asks_for_no_more_processes_than_it_has_cores(self):
        with mock.patch.object(os, "sched_getaffinity", lambda _: {0, 1}):
            self.assertEqual([runs.fitting_processes(n) for n in (9, 2, 1, 0)], [2, 2, 1, 1])


if __name__ == "__main__":
    unittest.main()
