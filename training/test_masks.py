import unittest

import torch

from training import masks, signals


def frames(count, seed):
    """[1, count, 2, BINS] of spectra at a speech-like level."""
    generator = torch.Generator().manual_seed(seed)
    return 0.05 * torch.randn(1, count, 2, signals.BINS, generator=generator, dtype=torch.float64)


class NormalizedMagnitudeTest(unittest.TestCase):
    def test_sound_after_digital_silence_is_seen_as_if_it_came_first(self):
        sound = frames(8, 1)
        expected = masks.normalized_magnitude(sound)
        # Silence that opens the clip, and silence long enough for the mean to decay to nothing.
        for before, silent in [(0, 1), (0, 16), (20, 4000)]:
            with self.subTest(sound_before=before, silent_frames=silent):
                silence = torch.zeros(1, silent, 2, signals.BINS, dtype=torch.float64)
                clip = torch.cat([frames(before, 2), silence, sound], dim=1)
                features = masks.normalized_magnitude(clip)[:, before + silent :]
                torch.testing.assert_close(features, expected, rtol=0, atol=0)

    def test_a_short_silence_lets_the_mean_decay(self):
        sound = frames(8, 1)
        silence = torch.zeros(1, 50, 2, signals.BINS, dtype=torch.float64)
        features = masks.normalized_magnitude(torch.cat([frames(20, 2), silence, sound], dim=1))
        first = masks.normalized_magnitude(sound)[:, 0]
        self.assertGreater(features[:, 70].sum(), 1.5 * first.sum())

    def test_each_clip_of_a_batch_has_its_own_mean(self):
        silent_start = torch.cat([torch.zeros(1, 3, 2, signals.BINS, dtype=torch.float64),
                                  frames(5, 1)], dim=1)  # fmt: skip
        batch = torch.cat([silent_start, frames(8, 2)])
        features = masks.normalized_magnitude(batch)
        torch.testing.assert_close(features[1:], masks.normalized_magnitude(frames(8, 2)))
        torch.testing.assert_close(features[:1, 3:], masks.normalized_magnitude(frames(5, 1)))
