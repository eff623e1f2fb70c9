"""The spectral U-Net's simulated codes follow its float network, and its layouts go both ways."""

import unittest

import numpy as np
import torch

from training import signals
from training.networks import unet


class UnetTest(unittest.TestCase):
    def test_folded_taps_unfold(self):
        taps = np.random.default_rng(0).integers(-9, 9, size=(4, 3, 5))
        for leading in (1, 2):
            np.testing.assert_array_equal(unet.unfold(unet.fold(taps, leading), leading), taps)
            slots = unet.fold(taps, leading)
            np.testing.assert_array_equal(slots[..., 0::2].sum(-1), slots[..., 1::2].sum(-1))

    def test_packing_goes_both_ways(self):
        rng = np.random.default_rng(1)
        for outputs, inputs, taps in [(16, 4, 5), (64, 1, 5), (8, 24, 1)]:
            weight = rng.integers(-100, 100, size=(outputs, inputs, taps))
            packed = unet.pack(weight)
            np.testing.assert_array_equal(unet.unpack(packed, outputs, inputs, taps), weight)

    def test_codes_follow_the_float_network(self):
        self.enterContext(torch.no_grad())
        torch.manual_seed(0)
        voice = signals.synthetic_voice(48, seed=5).float()
        spectra = torch.stack([signals.stft(voice)] * 3, dim=1)
        planes = unet.network_planes(spectra, 1, False)
        network = unet.Network(1)
        taps = unet.calibrate(network, planes)
        masks = taps["mask"].numpy()
        simulation = unet.Simulation(unet.export(network, taps))
        simulated = np.array([simulation.frame(frame.numpy()) for frame in planes])
        # The mask varies by a few hundredths around 1 + 0i; the codes move it by about a tenth of that.
        error = np.abs(simulated - masks).max()
        self.assertLess(error, 0.2 * masks.std(axis=(0, 2)).min())


if __name__ == "__main__":
    unittest.main()
