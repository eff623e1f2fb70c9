"""The quantiser stays close to the float module, and refuses sets that break the format."""

import unittest

import torch
from torch import nn

from training import archives, calibration, quantiser
from training.layers import HALVING, THREE_TAPS
from training.quantiser import CODES8, CODES13, IntegerLayer


def small_network(number_format):
    return nn.Sequential(
        IntegerLayer(number_format, 8, 16, **HALVING),
        IntegerLayer(number_format, 16, 16, **THREE_TAPS, phases=2),
        IntegerLayer(CODES8, 16, 16, groups=2, shuffle=True)
        if number_format is CODES8
        else nn.Identity(),
    )


class QuantiserTest(unittest.TestCase):
    def quantised(self, number_format):
        self.enterContext(torch.no_grad())
        torch.manual_seed(0)
        self.inputs = torch.randn(64, 8, 16)
        network = small_network(number_format)
        calibration.calibrate_norms(network, self.inputs)
        self.float_outputs = network(self.inputs)
        quantiser.quantise(network, self.inputs)
        return network

    def test_codes_follow_the_float_module(self):
        for number_format, limit in [(CODES8, 0.06), (CODES13, 0.005)]:
            error = quantiser.real(self.quantised(number_format)(self.inputs)) - self.float_outputs
            self.assertLess(error.std() / self.float_outputs.std(), limit)

    def test_refuses_broken_sets(self):
        arrays = archives.to_arrays(self.quantised(CODES8))
        for name, index, value, problem in [
            ("0.phases.0.scales", 1, 1e3, "scale ratio"),
            ("0.phases.0.scales", 1, 1e-12, "scale ratio"),
            ("0.phases.0.weight", 0, 128, "weight is out of range"),
            ("0.phases.0.bias", 0, 1e9, "bias"),
            ("0.table.zero_points", 0, 1, "table's input"),
            ("0.table.scales", 2, 0.5, "predecessor"),
            ("1.phases.1.zero_points", 0, 200, "phases differ"),
            ("2.norm.scales", 0, 0.5, "norm's input"),
        ]:
            broken = {**arrays, name: arrays[name].copy()}
            broken[name].flat[index] = value
            with self.subTest(name), self.assertRaisesRegex(quantiser.FormatError, problem):
                archives.from_arrays(small_network(CODES8), broken)(self.inputs)
