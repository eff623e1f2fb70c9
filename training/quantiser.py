"""Integer layers: float modules that can be calibrated, exported and simulated code for code.

A network is written once. Its `IntegerLayer`s compute in float until `quantise` or `from_arrays`
has given them integer arrays; from then on they pass `Codes` to each other, and the network calls
`real` where a float layer follows.
"""

import dataclasses

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, layers

f32 = np.float32
INT32_MAX = 2**31 - 1


class FormatError(ValueError):
    """A weight set that the kernels would run wrongly."""


def require(condition, problem):
    if not condition:
        raise FormatError(problem)


@dataclasses.dataclass(frozen=True)
class Params:
    scale: np.float32
    zero_point: int


@dataclasses.dataclass(frozen=True)
class Format:
    low: int
    high: int
    max_weight: int

    def fit(self, values, floor=-np.inf):
        """Covers 0 and all but the rarest of `values`, and nothing below `floor`."""
        low, high = np.quantile(values.detach().numpy(), [1e-5, 1 - 1e-5])
        low, high = min(max(low, floor), 0.0), max(high, 1e-3)
        scale = f32((high - low) / (self.high - self.low))
        return Params(scale, self.low + round(-low / scale))

    def clamp(self, codes):
        return np.clip(codes, self.low, self.high)


CODES8 = Format(0, 255, max_weight=127)
CODES13 = Format(-4095, 4096, max_weight=4095)


@dataclasses.dataclass
class Codes:
    values: np.ndarray  # int64, [batch, channels, positions]
    params: Params


def real(x):
    if not isinstance(x, Codes):
        return x
    return torch.from_numpy((x.values - x.params.zero_point).astype(f32) * x.params.scale).double()


def round_half_away(x):
    x = np.asarray(x, f32)
    return np.trunc(x + np.copysign(f32(0.5), x)).astype(np.int64)


def rescale(codes, source, target):
    ratio = source.scale / target.scale
    steps = codes.astype(f32) * ratio - ratio * f32(source.zero_point)
    return round_half_away(steps) + target.zero_point


def requantise(sums, ratio):
    """Multiplies by a float32 ratio exactly, and rounds half up."""
    mantissa, exponent = np.frexp(ratio)
    bits = 24 - int(exponent)
    return (sums * int(mantissa * 2**24) + 2 ** (bits - 1)) >> bits


def pack(weight):
    """[output, input, tap] to the kernels' [block, tap, pair, lane, member of the pair]."""
    outputs, inputs, taps = weight.shape
    pair = min(inputs, 2)
    return weight.reshape(outputs // 8, 8, inputs // pair, pair, taps).transpose(0, 4, 2, 1, 3)


def unpack(packed):
    blocks, taps = packed.shape[:2]
    return packed.transpose(0, 3, 2, 4, 1).reshape(blocks * 8, -1, taps)


def triple(source, target, weight_scale=0):
    return {
        "scales": np.array([source.scale, weight_scale, target.scale], f32),
        "zero_points": np.array([source.zero_point, 0, target.zero_point], np.int16),
    }


def ends(step):
    """The input and output parameters of a `triple`."""
    return [Params(step["scales"][i], int(step["zero_points"][i])) for i in (0, 2)]


def activation_table(activation, source, target, number_format):
    steps = (np.arange(number_format.low, number_format.high + 1) - source.zero_point).astype(f32)
    if activation is F.hardswish:
        x = steps * source.scale
        y = ((x * np.clip(x + 3, 0, 6)).astype(np.float64) * (1 / 6)).astype(f32)
        y *= f32(1) / target.scale
    else:
        y = steps * (source.scale / target.scale)
        y = np.where(y < 0, y * f32(0.01), y)
    return number_format.clamp(round_half_away(y) + target.zero_point)


def normalise_codes(codes, norm):
    source, target = ends(norm)
    gain = norm["weight"] * (1 / np.sqrt(norm["running_var"].astype(np.float64) + 1e-5)).astype(f32)
    centre = f32(source.zero_point) * source.scale + norm["running_mean"]
    slope = source.scale / target.scale * gain
    offset = (norm["bias"] - gain * centre) / target.scale
    return round_half_away(codes.astype(f32) * slope[:, None] + offset[:, None]) + target.zero_point


class IntegerLayer(nn.Module):
    """Convolution, batch norm and activation, over any number of inputs stacked as channels.

    The norm is folded into the weights, except after a channel shuffle, where it is a step of its
    own. Several phases take turns along the output.
    """

    def __init__(self, number_format, inputs, outputs, kernel=1, stride=1, pad=(0, 0), groups=1,
                 upsample=1, phases=1, shuffle=False, activation=F.hardswish):  # fmt: skip
        super().__init__()
        self.phases = nn.ModuleList(
            nn.Conv1d(inputs, outputs, kernel, stride, groups=groups) for _ in range(phases)
        )
        self.norm = nn.BatchNorm1d(outputs)
        self.format, self.stride, self.pad, self.groups = number_format, stride, pad, groups
        self.upsample, self.shuffle, self.activation = upsample, shuffle, activation
        self.arrays = None
        self.calibrating = False
        # Per batch item, how close a float input last came to rounding the other way, in codes.
        self.tie_distance = np.inf

    def forward(self, *inputs):
        if self.calibrating:
            self.from_arrays(self._calibrate(inputs))
        if self.arrays is not None:
            return self._simulate(inputs)
        return self.activation(self.norm(self._convolve(torch.cat(inputs, dim=1))))

    def _spread(self, x):
        return F.pad(layers.repeat_each(x, self.upsample), self.pad)

    def _convolve(self, x):
        x = layers.interleave([conv(self._spread(x)) for conv in self.phases])
        return layers.shuffle_channels(x, self.groups) if self.shuffle else x

    def _folded(self, conv):
        if self.shuffle:
            return conv.weight, conv.bias
        gain = self.norm.weight / (self.norm.running_var + self.norm.eps).sqrt()
        bias = (conv.bias - self.norm.running_mean) * gain + self.norm.bias
        return conv.weight * gain[:, None, None], bias

    def _weight_scale(self, weight):
        """As fine as the format allows, unless a sum could then leave int32."""
        largest_sum = weight.abs().sum(dim=(1, 2)).max() * self.format.high
        return f32(max(weight.abs().max() / self.format.max_weight, 2 * largest_sum / INT32_MAX))

    def _calibrate(self, inputs):
        fit = self.format.fit
        x = torch.cat([real(each) for each in inputs], dim=1).to(self.norm.weight.dtype)
        chained = len(inputs) == 1 and isinstance(inputs[0], Codes)
        source = inputs[0].params if chained else fit(x)
        sums = self._convolve(x)
        normed = self.norm(sums)
        # Hardswish is 0 below -3, so no codes are spent there.
        floor = -3.0 if self.activation is F.hardswish else -np.inf
        table_input = fit(normed, floor)
        arrays = archives.prefixed("table", triple(table_input, fit(self.activation(normed))))

        count = len(self.phases)
        targets = [table_input] + [fit(normed[..., p::count], floor) for p in range(1, count)]
        if self.shuffle:
            targets = [fit(sums)]
            norm = {**archives.to_arrays(self.norm), **triple(targets[0], table_input)}
            arrays.update(archives.prefixed("norm", norm))
        for p, (conv, target) in enumerate(zip(self.phases, targets)):
            weight, bias = self._folded(conv)
            scale = self._weight_scale(weight)
            phase = {
                "weight": pack(np.rint(archives.as_float32(weight) / scale).astype(np.int16)),
                "bias": archives.as_float32(bias),
                **triple(source, target, scale),
            }
            arrays.update(archives.prefixed(f"phases.{p}", phase))
        return arrays

    def to_arrays(self):
        return self.arrays

    def from_arrays(self, arrays):
        """Takes on integer arrays. Raises FormatError if they break the format's rules."""
        phases = [archives.within(f"phases.{p}", arrays) for p in range(len(self.phases))]
        for phase in phases:
            self._check_phase(phase)
            require(ends(phase)[0] == ends(phases[0])[0], "the phases differ in their input")
        handed_on = ends(phases[0])[1]
        if self.shuffle:
            norm_input, norm_output = ends(archives.within("norm", arrays))
            require(norm_input == handed_on, "the norm's input is not the layer's output")
            handed_on = norm_output
        table_input, _ = ends(archives.within("table", arrays))
        require(table_input == handed_on, "the table's input is not the layer's output")
        self.arrays = arrays

    def _check_phase(self, phase):
        in_scale, weight_scale, out_scale = phase["scales"]
        weight = unpack(phase["weight"]).astype(np.int64)
        limit = self.format.max_weight
        require(2.0**-32 <= in_scale * weight_scale / out_scale < 1, "a scale ratio is out of range")
        require(-limit - 1 <= weight.min() and weight.max() <= limit, "a weight is out of range")
        require(phase["zero_points"][1] == 0, "the weights are not symmetric")
        bias = np.abs(phase["bias"].astype(np.float64)) / (in_scale * weight_scale)
        require(bias.max() < INT32_MAX, "a bias does not fit int32")
        largest_sum = np.abs(weight).sum(axis=(1, 2)).max() * self.format.high
        require(largest_sum <= INT32_MAX, "a sum may not fit int32")

    def _input_codes(self, inputs, params):
        if len(inputs) == 1 and isinstance(inputs[0], Codes):
            require(inputs[0].params == params, "a layer's input is not its predecessor's output")
            return inputs[0].values
        if isinstance(inputs[0], Codes):
            return np.concatenate([rescale(x.values, x.params, params) for x in inputs], axis=1)
        steps = torch.cat(inputs, dim=1).double().numpy() / float(params.scale)
        self.tie_distance = np.abs(steps % 1 - 0.5).min(axis=(1, 2))
        return round_half_away(steps) + params.zero_point

    def _phase_codes(self, x, phase, table_input):
        target = ends(phase)[1]
        sum_scale = phase["scales"][0] * phase["scales"][1]
        weight = torch.from_numpy(unpack(phase["weight"]).astype(np.float64))
        sums = F.conv1d(x, weight, stride=self.stride, groups=self.groups).numpy().astype(np.int64)
        sums += round_half_away(phase["bias"] / sum_scale)[:, None]
        codes = self.format.clamp(requantise(sums, sum_scale / target.scale) + target.zero_point)
        if len(self.phases) > 1:
            codes = self.format.clamp(rescale(codes, target, table_input))
        return torch.from_numpy(codes)

    def _simulate(self, inputs):
        phases = [archives.within(f"phases.{p}", self.arrays) for p in range(len(self.phases))]
        source, _ = ends(phases[0])
        table_input, output = ends(archives.within("table", self.arrays))
        # Doubles hold these whole numbers exactly.
        x = torch.from_numpy(self._input_codes(inputs, source) - source.zero_point).double()
        x = self._spread(x)
        codes = layers.interleave([self._phase_codes(x, phase, table_input) for phase in phases])
        if self.shuffle:
            codes = layers.shuffle_channels(codes, self.groups).numpy()
            codes = self.format.clamp(normalise_codes(codes, archives.within("norm", self.arrays)))
        table = activation_table(self.activation, table_input, output, self.format)
        return Codes(table[np.asarray(codes) - self.format.low], output)


def integer_layers(network):
    return [module for module in network.modules() if isinstance(module, IntegerLayer)]


def quantise(network, *inputs):
    """Calibrates layer after layer, each on the codes of those before it.

    The network is left in double precision, simulating its codes.
    """
    network.double().eval()
    for layer in integer_layers(network):
        layer.calibrating = True
    network(*(each.double() for each in inputs))
    for layer in integer_layers(network):
        layer.calibrating = False


def clear_of_ties(network, inputs, margin=5e-4):
    """Dithers float32 streams [frames, ...] until no value enters the codes close to a tie.

    The builds' float layers differ in their last bits. At a tie that would flip an 8-bit code and
    all that follows from it; clear of ties, every build must give exactly the simulated codes.
    """
    rng = np.random.default_rng(0)
    inputs = [each.copy() for each in inputs]
    for _ in range(600):
        network(*(torch.from_numpy(each).double()[None] for each in inputs))
        close = False
        for layer in integer_layers(network):
            close = close | (layer.tie_distance < margin)
        if not close.any():
            return inputs
        for each in inputs:
            each[close.argmax()] *= 1 + 0.1 * rng.standard_normal(each.shape[1:]).astype(f32)
    raise FormatError("no input was found that is clear of ties")
