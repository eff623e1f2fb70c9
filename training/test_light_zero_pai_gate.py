import unittest

import numpy as np

from training import signals
from training import light_zero_pai_gate as replay

# removal dB, vad200, sig, bak, ovr
TRIGGERING = (20.0, 0.5, 1.5, 1.5, 1.5)
QUIET = (20.0, 0.0, 1.5, 1.5, 1.5)


def run(steps):
    gate = replay.DetectorGate()
    return [gate.update(*step) for step in steps]


class DetectorGateTest(unittest.TestCase):
    def test_opens_at_the_nineteenth_triggering_step_and_closes_ten_steps_after(self):
        opened = run([TRIGGERING] * 40 + [QUIET] * 12)
        self.assertEqual(opened.index(True), 18)
        # At the cap of 10, ten quiet steps bring the counter to 0.
        self.assertEqual(opened[40:50], [True] * 9 + [False])

    def test_protected_steps_never_open_it(self):
        cases = {"removal under 10 dB": (9.9, 0.5, 1.5, 1.5, 1.5),
                 "sig over the candidate bound": (20.0, 0.5, 2.5, 1.5, 1.5),
                 "sig over 3": (20.0, 0.5, 3.2, 1.5, 2.0),
                 "bak over 3.4": (20.0, 0.5, 1.5, 3.5, 1.5),
                 "voice under 0.1": (20.0, 0.09, 1.5, 1.5, 1.5)}  # fmt: skip
        for name, step in cases.items():
            with self.subTest(name):
                self.assertFalse(any(run([step] * 60)))

    def test_talking_holds_it_off_for_ten_steps_after(self):
        talking = (4.0, 0.8, 3.5, 3.5, 3.5)
        opened = run([TRIGGERING] * 12 + [talking] + [TRIGGERING] * 30)
        # Startup to step 9, two triggers, the talk at step 12 and the end of it at 13 count the
        # counter down to 0, the cooldown holds steps 13 to 22, and nine triggers follow.
        self.assertEqual(opened.index(True), 23 + 8)


class MeasurementsTest(unittest.TestCase):
    def test_steps_measure_removal_and_the_trailing_means(self):
        rng = np.random.default_rng(1)
        frames = 240
        noisy = rng.normal(0, 0.1, frames * signals.HOP)
        scores = np.zeros((frames, 4))
        scores[:, 0] = np.arange(frames)  # sig
        scores[100:, 3] = 1.0  # voice from frame 100 on
        steps = replay.steps(scores, noisy, 0.1 * noisy)
        self.assertEqual(len(steps), frames // replay.STEP_FRAMES)
        np.testing.assert_allclose(steps[:, 0], 20.0, atol=1e-9)
        np.testing.assert_allclose(steps[[0, 5, 6], 1], [0.0, 0.05, 1.0])
        # After frame 0, only it; after frame 200, frames 101 to 200.
        np.testing.assert_allclose(steps[[0, 10], 2], [0.0, 150.5])

    def test_oracle_passes_clean_speech_and_removes_noise_alone(self):
        clean = signals.synthetic_voice(150, 3, -26).numpy().astype(np.float64)
        frames = len(clean) // signals.HOP
        through = replay.oracle_band_output(clean, clean)
        # The last frame's tail has no frame after it to overlap.
        self.assertLess(np.abs(through - clean)[: -signals.HOP].max(), 1e-9)
        noise = np.random.default_rng(2).normal(0, 0.05, len(clean))
        silent = replay.oracle_band_output(noise, np.zeros_like(noise))
        removal = replay.levels_db(noise, frames) - replay.levels_db(silent, frames)
        self.assertTrue((removal[replay.STEP_FRAMES :] > 60).all(), removal.min())


if __name__ == "__main__":
    unittest.main()
