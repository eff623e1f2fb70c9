import unittest

import numpy as np
import torch

from training import archives, denoise_training, presenter_training, signals
from training.networks import presenter
from training.quantiser import integer_layers, real


def sine(seconds, dbfs):
    t = torch.arange(int(seconds * signals.RATE)) / signals.RATE
    return torch.sin(2 * np.pi * 440 * t) * (10 ** (dbfs / 20) * np.sqrt(2))


class SideClassifierTest(unittest.TestCase):
    def test_training_sees_the_decisions_that_the_frame_by_frame_classifier_takes(self):
        torch.manual_seed(3)
        side = presenter.SideClassifier().double()
        with torch.no_grad():
            side.gate_head.bias.copy_(torch.tensor([3.0, -1.0]))
            bottleneck = torch.randn(2, 45, 128, dtype=torch.double)
            logits = side.decision_logits(bottleneck)
            for clip, values in zip(bottleneck, torch.sigmoid(logits)):
                decisions, rows = presenter.Decisions(10), []
                for frame in range(1, 46):
                    if frame % 10 == 0:
                        decisions.decide(*values[frame // 10 - 1].numpy().astype(np.float32))
                    rows.append(decisions.row())
                self.assertEqual(side.run(clip, 10), rows)
        self.assertEqual(logits.shape, (2, 4, 4))


class TargetTest(unittest.TestCase):
    def test_the_targets_tell_speech_noise_alone_snr_and_noise_level(self):
        # One second of noise at -40 dBFS alone, then a second of speech 20 dB above it.
        noise = 0.01 * torch.randn(2 * signals.RATE)
        noise *= 10 ** (-40 / 20) / noise.square().mean().sqrt()
        clean = torch.cat([torch.zeros(signals.RATE), sine(1, -20)])
        targets = presenter_training.side_targets((clean + noise)[None], clean[None], 200)[0]
        a, b, p, q = targets.T
        self.assertEqual(p.tolist(), [0.0] * 10 + [1.0] * 10)
        # q wants twenty frames without speech, or none since the start.
        self.assertEqual(q.tolist(), [1.0] * 10 + [0.0] * 10)
        # The SNR of the speech where it is heard, 20 dB, as 20 + 25 = a x 60 + 12.
        self.assertAlmostEqual(float(a[0]) * 60 + 12, 45, delta=0.1)
        self.assertAlmostEqual(float(b[0]) * 40 - 55, -40, delta=0.1)

    def test_settled_levels_rise_with_snr_and_noise_level(self):
        teacher = presenter_training.Teacher()
        rng = np.random.default_rng(0)
        presenter_training.SETTLED_SHARE, settled_share = 1.0, presenter_training.SETTLED_SHARE
        presenter_training.STATE_MODE_SHARE, state_share = 0.0, presenter_training.STATE_MODE_SHARE
        try:
            rows = {}
            for snr, noise_dbfs in [(-5, -60), (5, -45), (15, -40), (30, -25)]:
                values = [(snr + 13) / 60, (noise_dbfs + 55) / 40, 1, 0]
                targets = torch.tensor(values).clamp(0, 1).expand(1, 2, 4)
                rows[snr] = teacher.rows(targets, 20, rng)[0, -1].tolist()
        finally:
            presenter_training.SETTLED_SHARE = settled_share
            presenter_training.STATE_MODE_SHARE = state_share
        self.assertEqual([row[2] for row in rows.values()], [1] * 4)
        levels_a, levels_b = ([row[i] for row in rows.values()] for i in (0, 1))
        self.assertEqual(levels_a, sorted(levels_a))
        self.assertEqual(levels_b, sorted(levels_b))
        self.assertEqual((levels_a[0], levels_b[0], levels_b[-1]), (0, 0, 2))
        self.assertGreaterEqual(levels_a[-1], 2)

    def test_a_call_starts_on_the_first_rows_and_noise_alone_takes_the_state_row(self):
        teacher = presenter_training.Teacher()
        speech = torch.tensor([0.5, 0.5, 1, 0]).expand(1, 2, 4)
        noise_alone = torch.tensor([0, 0, 0, 1.0]).expand(1, 2, 4)
        fresh, state = [], []
        for seed in range(40):
            for targets, found in [(speech, fresh), (noise_alone, state)]:
                rows = teacher.rows(targets, 20, np.random.default_rng(seed))[0]
                found.append(rows.tolist())
        starts = [rows for rows in fresh if rows[0] == [0, 0, 1]]
        self.assertTrue(starts)
        # The level models pass their first level on the first decision.
        self.assertTrue(all(rows[9] == [1, 1, 1] for rows in starts))
        self.assertIn([[0, 0, 1]] * 20, state)


class StartTest(unittest.TestCase):
    def test_the_default_sets_layers_come_back_to_float_as_their_codes_compute(self):
        weights = archives.load(archives.model_path(presenter_training.DEFAULT_SET))
        default = denoise_training.QUANTIZED_SETS[presenter_training.DEFAULT_SET].load(weights)
        network = presenter.Presenter().double()
        for layer, target in zip(integer_layers(default.unet), integer_layers(network.unet)):
            denoise_training.dequantise(layer, target)
            target.eval()
            torch.manual_seed(1)
            inputs = torch.rand(2, layer.phases[0].in_channels, 16, dtype=torch.double)
            with torch.no_grad():
                codes, got = layer(inputs), target(inputs)
            # The codes span what the layer gave on speech; random inputs may drive it past that.
            step, zero = codes.params.scale, codes.params.zero_point
            got = got.clamp((layer.format.low - zero) * step, (layer.format.high - zero) * step)
            np.testing.assert_allclose(got, real(codes),
                                       atol=3 * step + 0.02 * float(got.abs().max()))  # fmt: skip


if __name__ == "__main__":
    unittest.main()
