"""Float layers that several networks share. Tensors are [batch, channels, positions]."""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives


def shuffle_channels(x, groups):
    return x.unflatten(1, (groups, -1)).transpose(1, 2).flatten(1, 2)


def repeat_each(x, times):
    """Each position `times` times over, along the last axis; quicker to train than
    `repeat_interleave`, whose backward pass scatters."""
    if times == 1:
        return x
    return x.unsqueeze(-1).expand(*x.shape, times).flatten(-2)


def interleave(phases):
    return torch.stack(phases, dim=-1).flatten(-2)


class ConvBn(nn.Module):
    """Convolution, batch norm and activation, over any number of inputs stacked as channels."""

    def __init__(self, inputs, outputs, kernel=1, stride=1, pad=(0, 0), groups=1, upsample=1,
                 shuffle=False, activation=F.hardswish):  # fmt: skip
        super().__init__()
        self.conv = nn.Conv1d(inputs, outputs, kernel, stride, groups=groups)
        self.norm = nn.BatchNorm1d(outputs)
        self.pad, self.upsample, self.shuffle, self.activation = pad, upsample, shuffle, activation

    def forward(self, *inputs):
        x = repeat_each(torch.cat(inputs, dim=1), self.upsample)
        x = self.conv(F.pad(x, self.pad))
        if self.shuffle:
            x = shuffle_channels(x, self.conv.groups)
        return self.activation(self.norm(x))


# Geometries, as keyword arguments of a convolution layer.
HALVING = dict(kernel=5, stride=2, pad=(1, 2))
DOUBLING = dict(kernel=5, pad=(2, 2), upsample=2)
DOUBLING_TO_SPECTRUM = dict(kernel=5, pad=(2, 3), upsample=2)
THREE_TAPS = dict(kernel=3, pad=(1, 1))


class TapMajorConvBn(ConvBn):
    """Stored as [tap][input][output]."""

    def to_arrays(self):
        arrays = archives.stock_arrays(self)
        return {**arrays, "conv.weight": arrays["conv.weight"].transpose(2, 1, 0)}

    def from_arrays(self, arrays):
        weight = arrays["conv.weight"].transpose(2, 1, 0)
        archives.load_stock_arrays(self, {**arrays, "conv.weight": weight})


class TwoPhaseConvBn(nn.Module):
    def __init__(self, inputs, outputs, pad):
        super().__init__()
        self.even = ConvBn(inputs, outputs, kernel=3, pad=pad)
        self.odd = ConvBn(inputs, outputs, kernel=3, pad=pad)

    def forward(self, x):
        return interleave([self.even(x), self.odd(x)])


class GatedDense(nn.Module):
    def __init__(self, width, hidden):
        super().__init__()
        self.gate = nn.Linear(width, hidden, bias=False)
        self.output = nn.Linear(hidden, width, bias=False)

    def forward(self, x):
        return self.output(torch.sigmoid(self.gate(x)))


class GroupedDense(nn.Conv1d):
    """[batch, inputs] to [batch, outputs]."""

    def __init__(self, inputs, outputs, groups):
        super().__init__(inputs, outputs, 1, groups=groups)

    def forward(self, x):
        return super().forward(x.unsqueeze(-1)).squeeze(-1)


class UpdateFirstGru(nn.GRU):
    """A GRU stored with its update rows before its reset rows; PyTorch has them the other way."""

    def __init__(self, inputs, units):
        super().__init__(inputs, units, batch_first=True)

    def over_time(self, x, frames):
        """Runs [clips * frames, channels, positions] with one state for each position."""
        clips, positions = len(x) // frames, x.shape[-1]
        sequences = x.unflatten(0, (clips, frames)).permute(0, 3, 1, 2).flatten(0, 1)
        states, _ = self(sequences)
        return states.unflatten(0, (clips, positions)).permute(0, 2, 3, 1).flatten(0, 1)

    @staticmethod
    def _swap_gates(arrays):
        blocks = {name: np.split(array, 3) for name, array in arrays.items()}
        return {name: np.concatenate([b, a, c]) for name, (a, b, c) in blocks.items()}

    def to_arrays(self):
        return self._swap_gates(archives.stock_arrays(self))

    def from_arrays(self, arrays):
        archives.load_stock_arrays(self, self._swap_gates(arrays))


class SpectrumEncoder(nn.Module):
    """From three rows of 257 bins to 64 channels of 4 positions, along frequency."""

    def __init__(self):
        super().__init__()
        self.input = ConvBn(3, 8, **HALVING)
        self.gated_dense = GatedDense(128, 32)
        self.input_join = ConvBn(16, 8, activation=F.leaky_relu)
        self.encoders = nn.ModuleList([
            ConvBn(8, 16, **HALVING),
            ConvBn(16, 32, **HALVING),
            ConvBn(32, 64, **HALVING, groups=4, shuffle=True),
            ConvBn(64, 64, **HALVING, groups=64),
        ])  # fmt: skip
        self.pointwise_encoder = nn.Conv1d(64, 64, 1)
        self.last_encoder = TapMajorConvBn(64, 64, **HALVING)

    def encode(self, features):
        """[batch, 3, bins] to every layer's output that a decoder may join, the last one last."""
        first = self.input(features)
        x = self.encoders[0](self.input_join(first, self.gated_dense(first)))
        outputs = [first, x]
        for encoder in self.encoders[1:]:
            x = encoder(x)
            outputs.append(x)
        outputs[-1] = self.pointwise_encoder(outputs[-1])
        return outputs + [self.last_encoder(outputs[-1])]
