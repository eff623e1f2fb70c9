import unittest

import numpy as np
import torch

from training import signals
from training import light_zero_pai_training as training

SIG, BAK, OVR, VOICE = range(4)


def talk_and_pause(seconds=2.0, dbfs=-26):
    """Voice for the first half, digital silence for the second."""
    voice = signals.synthetic_voice(int(seconds * 50), 3, dbfs).float()
    return torch.cat([voice, torch.zeros_like(voice)])


def noise_at(clean, snr_db, seed=4):
    noise = signals.coloured_noise(clean.shape[-1], np.random.default_rng(seed))
    scale = clean.square().mean().sqrt() / np.sqrt(np.mean(noise**2)) * 10 ** (-snr_db / 20)
    return torch.from_numpy(noise * float(scale)).float()


class LabelsTest(unittest.TestCase):
    def test_clean_speech_scores_five_and_is_voiced_only_where_it_talks(self):
        clean = talk_and_pause()
        targets = training.labels(clean[None], clean[None])[0]
        torch.testing.assert_close(targets[:, :3], torch.full_like(targets[:, :3], 5.0))
        frames = len(targets)
        # The synthetic voice fades in and out in syllables, so not every frame of it is voiced.
        self.assertGreater(targets[: frames // 2, VOICE].mean(), 0.6)
        self.assertEqual(targets[frames // 2 + 5 :, VOICE].sum(), 0)

    def test_noise_alone_scores_one_and_has_no_voice(self):
        noise = noise_at(talk_and_pause(), 0)
        targets = training.labels(noise[None], torch.zeros_like(noise)[None])[0]
        torch.testing.assert_close(targets[:, :4], torch.tensor([1.0, 1, 1, 0]).expand(len(targets), 4))

    def test_scores_fall_as_the_noise_rises(self):
        clean = talk_and_pause()
        means = []
        for snr in (20, 5, -5):
            noisy = clean + noise_at(clean, snr)
            targets = training.labels(noisy[None], clean[None])[0]
            means.append(targets[training.WINDOW_FRAMES : len(targets) // 2, :3].mean(0))
        for louder, quieter in zip(means, means[1:]):
            self.assertTrue((quieter < louder).all(), means)
        # The voice buried under noise 5 dB louder reads as poor in every score.
        self.assertTrue((means[-1] < 2.5).all(), means)


if __name__ == "__main__":
    unittest.main()
