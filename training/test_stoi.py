import unittest

import numpy as np
import torch

from training import signals, stoi
from training.data import mixing


class StoiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.speech = signals.synthetic_voice(300, 3).numpy()
        cls.noise = signals.coloured_noise(len(cls.speech), np.random.default_rng(4))

    def test_identical_signals_score_one(self):
        self.assertAlmostEqual(stoi.stoi(self.speech, self.speech), 1.0, places=9)
        # The measure is blind to level.
        self.assertAlmostEqual(stoi.stoi(self.speech, 0.1 * self.speech), 1.0, places=9)

    def test_the_score_falls_with_the_snr_and_is_lowest_for_noise_alone(self):
        def at_snr(snr):
            return self.speech + mixing.scale_to_snr(self.speech, self.noise, snr)

        scores = [stoi.stoi(self.speech, at_snr(snr)) for snr in (20, 10, 5, 0, -5, -10)]
        self.assertTrue(all(a > b for a, b in zip(scores, scores[1:])), scores)
        self.assertGreater(scores[0], 0.9)
        self.assertLess(stoi.stoi(self.speech, self.noise), min(scores))

    def test_third_octave_bands_cover_150_hz_to_about_4_khz(self):
        bands = stoi.third_octave_matrix()
        hz = np.linspace(0, stoi.RATE, stoi.FFT_SIZE + 1)[: stoi.FFT_SIZE // 2 + 1]
        edges = [(hz[row > 0].min(), hz[row > 0].max()) for row in bands]
        self.assertLess(edges[0][0], 150)
        self.assertGreater(edges[-1][1], 3500)
        self.assertTrue(all(high < low_next for (_, high), (low_next, _) in zip(edges, edges[1:])))

    def test_the_differentiable_stand_in_follows_the_score(self):
        def power(x):
            return signals.stft(torch.from_numpy(np.asarray(x, np.float64))).square().sum(-2)[None]

        for snr in (20, 10, 5, 0, -5):
            with self.subTest(snr=snr):
                noisy = self.speech + mixing.scale_to_snr(self.speech, self.noise, snr)
                stand_in, speaks = stoi.envelope_correlation(power(self.speech), power(noisy), 38)
                self.assertTrue(bool(speaks[0]))
                self.assertAlmostEqual(float(stand_in[0]), stoi.stoi(self.speech, noisy),
                                       delta=0.04)  # fmt: skip
        # A clip without speech is flagged, whatever it scores.
        silence = np.zeros_like(self.speech)
        self.assertFalse(bool(stoi.envelope_correlation(power(silence), power(self.noise), 38)[1]))

    def test_the_stand_in_gives_gradients_that_raise_it(self):
        clean = signals.stft(torch.from_numpy(self.speech)).square().sum(-2)[None]
        noise = signals.stft(torch.from_numpy(self.noise)).square().sum(-2)[None]
        gain = torch.full_like(noise, 0.5, requires_grad=True)
        noisy = clean + 0.3 * noise
        before, _ = stoi.envelope_correlation(clean, gain * noisy, 38)
        before.sum().backward()
        with torch.no_grad():
            after, _ = stoi.envelope_correlation(clean, (gain + 0.05 * gain.grad.sign()) * noisy, 38)
        self.assertGreater(float(after[0]), float(before[0]))

    def test_unequal_lengths_are_refused(self):
        with self.assertRaises(ValueError):
            stoi.stoi(self.speech, self.speech[:-1])


if __name__ == "__main__":
    unittest.main()
