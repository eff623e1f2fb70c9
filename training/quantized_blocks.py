"""The parts that the quantized denoise networks share."""

import math

import torch
from torch import nn
from torch.nn import functional as F

from training import calibration, layers, masks
from training.layers import HALVING, THREE_TAPS, ConvBn
from training.quantiser import IntegerLayer, real


def shared_encoders(number_format, shuffle):
    """From 8 channels of 128 positions to 64 channels of 4."""
    return [
        IntegerLayer(number_format, 8, 16, **HALVING),
        IntegerLayer(number_format, 16, 32, **HALVING),
        IntegerLayer(number_format, 32, 64, **HALVING, groups=4, shuffle=shuffle),
        IntegerLayer(number_format, 64, 64, **HALVING, groups=64),
        IntegerLayer(number_format, 64, 64, activation=F.leaky_relu),
        IntegerLayer(number_format, 64, 64, **HALVING),
    ]


class QuantCore(nn.Module):
    """The integer part of a U-Net. `skips` are the encoders joined, from the narrowest on."""

    def __init__(self, encoders, joins, decoders, skips):
        super().__init__()
        self.encoders, self.joins, self.decoders = map(nn.ModuleList, (encoders, joins, decoders))
        self.skips = skips

    def forward(self, x, recurrence):
        encoded = []
        for encoder in self.encoders:
            x = encoder(x)
            encoded.append(x)
        x = real(x)
        skips = [recurrence(x)] + [encoded[index] for index in self.skips]
        for skip, join, decoder in zip(skips, self.joins, self.decoders):
            x = decoder(join(skip, x))
        return real(x)


class DenseBlock(nn.ModuleList):
    """Each layer reads the input and the outputs of all layers before it."""

    def __init__(self):
        super().__init__(ConvBn(inputs, 8, **THREE_TAPS) for inputs in (8, 16, 24))

    def forward(self, x):
        seen = [x]
        for layer in self:
            seen.append(layer(*seen))
        return seen[-1]


class DenseUnet(nn.Module):
    """An integer U-Net between two float dense blocks. Its owner supplies the recurrence."""

    def __init__(self, number_format):
        super().__init__()
        self.input = ConvBn(3, 8, **HALVING)
        self.input_block = DenseBlock()
        last_encoder = IntegerLayer(number_format, 64, 128, kernel=5, stride=4, pad=(1, 2))
        # The join's inputs and outputs, then the upsampling layer's outputs and phases.
        stages = [(256, 128, 64, 4), (128, 64, 64, 2), (128, 64, 32, 2),
                  (96, 32, 32, 2), (64, 32, 16, 2), (32, 32, 16, 2)]  # fmt: skip
        self.core = QuantCore(
            shared_encoders(number_format, shuffle=False) + [last_encoder],
            [IntegerLayer(number_format, a, b) for a, b, _, _ in stages],
            [IntegerLayer(number_format, b, c, **THREE_TAPS, phases=n) for _, b, c, n in stages],
            skips=[5, 4, 2, 1, 0],
        )
        self.output_join = ConvBn(24, 8)
        self.output_block = DenseBlock()
        self.output_upsampling = layers.TwoPhaseConvBn(8, 8, pad=(1, 2))
        self.heads = masks.MaskHeads(8)

    def forward(self, features, recurrence):
        """[batch, 3, bins] to the unbounded mask, [batch, 2, bins]."""
        x = self.input_block(self.input(features))
        x = self.output_join(x, self.core(x, recurrence))
        return self.heads(self.output_upsampling(self.output_block(x)))


class HighBand(nn.Module):
    """Gains for the upper band, from the enhanced lower band and the upper band's input."""

    def __init__(self, join, encoders, units, decoders):
        super().__init__()
        self.low_dense = layers.GroupedDense(256, 32, groups=8)
        self.high_dense = layers.GroupedDense(256, 32, groups=8)
        self.join = join
        self.encoders = nn.Sequential(*encoders)
        self.gru = layers.UpdateFirstGru(units, units)
        self.decoders = nn.Sequential(*decoders)
        self.upsampling = layers.TwoPhaseConvBn(16, 8, pad=(1, 1))
        self.pointwise = ConvBn(8, 1)
        self.output = layers.GroupedDense(64, 256, groups=8)

    def forward(self, enhanced, upper):
        """Two spectra to gains [clips, frames, bins], in the upper band's reversed order."""
        low, high = (masks.magnitude(x, 1e-8).flatten(0, 2) for x in (enhanced, upper.flip(-1)))
        x = torch.cat([self.low_dense(low[:, :256]), self.high_dense(high[:, :256])], dim=1)
        x = real(self.encoders(self.join(x[:, None])))
        x = real(self.decoders(self.gru.over_time(x, enhanced.shape[1])))
        gains = torch.sigmoid(self.output(self.pointwise(self.upsampling(x))[:, 0]))
        return torch.cat([gains, gains[:, -1:]], dim=1).unflatten(0, enhanced.shape[:2])

    def make_neutral(self, run):
        """Aims the gains, which are raised by a fifth afterwards, just under 1."""
        gain = 0.98 / 1.2
        calibration.aim_output(self.output, math.log(gain / (1 - gain)), 0.03, run)


def standard_high_band(number_format):
    quartering = dict(kernel=5, stride=4, pad=(0, 1))
    fourfold = dict(THREE_TAPS, groups=2, phases=4)
    return HighBand(
        ConvBn(1, 8, **HALVING),
        [IntegerLayer(number_format, a, b, **quartering) for a, b in [(8, 16), (16, 32)]],
        32,
        [IntegerLayer(number_format, a, b, **fourfold) for a, b in [(32, 32), (32, 16)]],
    )
