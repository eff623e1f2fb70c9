"""The frame classifiers' network: three 8-bit convolutions over a window of 100 log-mel frames, a
small recurrent cell along time for each channel of the last, and a float head.

The convolutions are simulated code by code; the rest runs in double precision.
"""

import zlib

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, signals
from training.recipe import Recipe

WINDOW = 100
BANDS = 40
STEP = 25
UNITS = 5
# (out, in, time taps, frequency taps, frequency stride, time stride)
CONVS = [(25, 1, 3, 5, 2, 1), (20, 25, 3, 5, 1, 1), (10, 20, 5, 5, 2, 2)]
HEAD_INPUTS = 100 + BANDS
INPUT_ZERO_POINT = 191
PRE_EMPHASIS = np.float32(0.97)


# --- The front end, for calibration and for the fixture's inputs. ---


def mel_edges():
    high = np.float32(2595 * np.log10(1 + 8000 / 700))
    step = np.float32(high / np.float32(BANDS + 1))
    mels = np.arange(BANDS + 2, dtype=np.float32) * step
    hertz = (700 * (10.0 ** (mels.astype(np.float64) / 2595) - 1)).astype(np.float32)
    return np.floor(hertz.astype(np.float64) * 513 / 16000).astype(int)


def mel_matrix():
    edges = mel_edges()
    matrix = np.zeros((BANDS, signals.BINS), np.float32)
    for f in range(BANDS):
        left, centre, right = edges[f : f + 3]
        for k in range(left, centre):
            matrix[f, k] = np.float32(k - left) / np.float32(centre - left)
        for k in range(centre, right):
            matrix[f, k] = np.float32(right - k) / np.float32(right - centre)
    return matrix


def log_mel(samples):
    """int16 samples, a whole number of hops, to [frames, BANDS] logs, as if after silence."""
    x = np.concatenate([np.zeros(signals.HOP), samples]).astype(np.float64)
    previous = np.concatenate([[0.0], x[:-1]])
    emphasised = x - 0.97 * previous
    frames = np.lib.stride_tricks.sliding_window_view(emphasised, 2 * signals.HOP)[:: signals.HOP]
    power = np.abs(np.fft.rfft(frames, signals.FFT_SIZE)) ** 2 / signals.FFT_SIZE
    energies = power @ mel_matrix().T.astype(np.float64)
    return np.where(energies >= 2.0**-52, np.log(np.maximum(energies, 2.0**-52)), -36.04365)


def as_pcm(samples):
    return np.round(np.clip(np.asarray(samples), -1, 32767 / 32768) * 32768).astype(np.int16)


# --- The network. ---


def round_half_away(x):
    return torch.trunc(x + torch.copysign(torch.full_like(x, 0.5), x))


def fixed_point(ratio):
    """(multiplier, shift) with ratio = multiplier * 2^-(31 + shift)."""
    bits = int(np.float32(ratio).view(np.uint32))
    return ((bits << 7) & 0x3FFFFF80) | 0x40000000, 126 - (bits >> 23)


class QuantConv(nn.Module):
    def __init__(self, outputs, inputs, taps, bands, band_stride, time_stride):
        super().__init__()
        self.stride = (time_stride, band_stride)
        self.weight = nn.Parameter(torch.zeros(outputs, inputs, taps, bands), requires_grad=False)
        self.bias = nn.Parameter(torch.zeros(outputs), requires_grad=False)
        self.register_buffer("weight_scale", torch.ones(1))
        self.register_buffer("output_scale", torch.ones(1))
        self.register_buffer("bias_scale", torch.ones(1))

    def sums(self, codes, zero_point):
        """Integer sums over raw codes, exact in double precision."""
        del zero_point
        return F.conv2d(codes.double(), self.weight.double(), stride=self.stride).round().long()

    def folded(self, input_scale, zero_point):
        s_in = np.float32(input_scale)
        s_w = np.float32(self.weight_scale.item())
        product = np.float32(s_in * s_w)
        multiplier, shift = fixed_point(np.float32(product / np.float32(self.output_scale.item())))
        terms = []
        for o, bias in enumerate(self.bias.detach().numpy().astype(np.float32)):
            quotient = np.float32(bias / product)
            rounded = int(np.trunc(quotient + np.float32(np.copysign(0.5, quotient))))
            term = (1 << (30 + shift)) + multiplier * rounded
            weight_sum = int(self.weight[o].sum().item())
            term += multiplier * -(zero_point * weight_sum)
            terms.append(term)
        return multiplier, shift, torch.tensor(terms, dtype=torch.long)

    def forward(self, codes, input_scale, zero_point):
        multiplier, shift, folded = self.folded(input_scale, zero_point)
        v = self.sums(codes, zero_point) * multiplier + folded[None, :, None, None]
        t = v >> 31
        t = ((t + 2**31) % 2**32) - 2**31
        return (t >> shift).clamp(0, 255)


class ClassifierNetwork(nn.Module):
    def __init__(self, logits):
        super().__init__()
        self.register_buffer("input_scale", torch.ones(1))
        self.register_buffer("input_zero_point", torch.full((1,), float(INPUT_ZERO_POINT)))
        self.convs = nn.ModuleList(QuantConv(*shape) for shape in CONVS)
        self.gru = nn.GRU(UNITS, UNITS, batch_first=True)
        self.dense = nn.Linear(10 * UNITS, 100)
        self.norm = nn.BatchNorm1d(100)
        self.output = nn.Linear(HEAD_INPUTS, logits)

    def quantised_input(self, window):
        """[batch, WINDOW, BANDS] float32 features to codes, as single-precision arithmetic does."""
        scaled = window.float() / self.input_scale.float()
        codes = round_half_away(scaled) + int(self.input_zero_point.item())
        return codes.clamp(0, 255).long()[:, None]

    def conv_codes(self, window):
        codes = self.quantised_input(window)
        scale = np.float32(self.input_scale.item())
        zero_point = int(self.input_zero_point.item())
        for conv in self.convs:
            codes = conv(codes, scale, zero_point)
            scale, zero_point = np.float32(conv.output_scale.item()), 0
        return codes

    def conv_values(self, window):
        """[batch, 10, 46, 5] dequantised, exactly as float32."""
        codes = self.conv_codes(window)
        return (codes.float() * self.convs[2].output_scale.float()).to(window.dtype)

    def forward(self, window):
        values = self.conv_values(window)
        batch, channels, steps, _ = values.shape
        sequences = values.reshape(batch * channels, steps, UNITS)
        _, final = self.gru(sequences)
        states = final[0].reshape(batch, channels * UNITS)
        y = self.norm(self.dense(states))
        head = F.relu(torch.cat([y, window[:, -1]], dim=1))
        return self.output(head), values.reshape(batch, -1)

    # The kernels' layout: gate blocks reset, update, candidate, as PyTorch has them already.
    def to_arrays(self):
        arrays = {
            "input.scale": archives.as_float32(self.input_scale),
            "input.zero_point": archives.as_float32(self.input_zero_point),
            "dense.weight": archives.as_float32(self.dense.weight),
            "dense.bias": archives.as_float32(self.dense.bias),
            "norm.mean": archives.as_float32(self.norm.running_mean),
            "norm.variance": archives.as_float32(self.norm.running_var),
            "norm.gamma": archives.as_float32(self.norm.weight),
            "norm.beta": archives.as_float32(self.norm.bias),
            "output.weight": archives.as_float32(self.output.weight),
            "output.bias": archives.as_float32(self.output.bias),
        }
        for name in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
            arrays[f"gru.{name}"] = archives.as_float32(getattr(self.gru, f"{name}_l0"))
        for i, conv in enumerate(self.convs, 1):
            arrays[f"conv{i}.weight"] = conv.weight.detach().numpy().astype(np.int16)
            arrays[f"conv{i}.bias"] = archives.as_float32(conv.bias)
            for name in ("weight_scale", "output_scale", "bias_scale"):
                arrays[f"conv{i}.{name}"] = archives.as_float32(getattr(conv, name))
        return arrays

    def from_arrays(self, arrays):
        def tensor(name):
            return torch.from_numpy(arrays[name].astype(np.float32))

        with torch.no_grad():
            self.input_scale.copy_(tensor("input.scale"))
            self.input_zero_point.copy_(tensor("input.zero_point"))
            self.dense.weight.copy_(tensor("dense.weight"))
            self.dense.bias.copy_(tensor("dense.bias"))
            self.norm.running_mean.copy_(tensor("norm.mean"))
            self.norm.running_var.copy_(tensor("norm.variance"))
            self.norm.weight.copy_(tensor("norm.gamma"))
            self.norm.bias.copy_(tensor("norm.beta"))
            self.output.weight.copy_(tensor("output.weight"))
            self.output.bias.copy_(tensor("output.bias"))
            for name in ("weight_ih", "weight_hh", "bias_ih", "bias_hh"):
                getattr(self.gru, f"{name}_l0").copy_(tensor(f"gru.{name}"))
            for i, conv in enumerate(self.convs, 1):
                conv.weight.copy_(tensor(f"conv{i}.weight"))
                conv.bias.copy_(tensor(f"conv{i}.bias"))
                for name in ("weight_scale", "output_scale", "bias_scale"):
                    getattr(conv, name).copy_(tensor(f"conv{i}.{name}"))
        self.norm.eps = 1e-5


# --- Calibration. ---


def speech_features(speech, clips=24, frames=400):
    logs = []
    for _ in range(clips):
        samples = speech.excerpt(frames * signals.HOP)
        level = np.random.default_rng(len(logs)).uniform(-40, -15)
        logs.append(log_mel(as_pcm(signals.at_level(samples, level))))
    return np.stack(logs)


# Ranges of the statistics that the engine was designed around.
MEAN_RANGE = (5.7, 11.1)
DEVIATION_RANGE = (1.8, 5.1)
# Real multipliers that give shifts of 5 to 8.
RATIO_RANGE = (2.0**-9 * 1.01, 2.0**-5 * 0.99)


def calibrate_conv(conv, codes, input_scale, zero_point, rng, output_range):
    """Draws 8-bit weights and sets the bias and the scales, so that about 60% of the outputs are
    positive and the largest few reach the top code."""
    outputs, inputs, taps, bands = conv.weight.shape
    conv.weight.copy_(torch.from_numpy(rng.integers(-127, 128, (outputs, inputs, taps, bands))))
    centred = conv.sums(codes, 0) - zero_point * conv.weight.sum((1, 2, 3)).long()[None, :, None, None]
    centred = centred.double()
    per_channel = centred.transpose(0, 1).flatten(1)
    offset = -per_channel.quantile(0.4, dim=1)
    shifted = per_channel + offset[:, None]
    top = shifted.flatten().quantile(0.995).item()
    ratio = float(np.clip(255 / top, *RATIO_RANGE))
    output_scale = np.float32(output_range / 255)
    weight_scale = np.float32(ratio * output_scale / input_scale)
    conv.weight_scale.fill_(float(weight_scale))
    conv.output_scale.fill_(float(output_scale))
    conv.bias_scale.fill_(float(np.float32(input_scale * weight_scale)))
    conv.bias.copy_(offset * float(input_scale) * float(weight_scale))


def make_network(logits, features, rng):
    network = ClassifierNetwork(logits).double()
    normalised = torch.from_numpy(features).float()
    low = normalised.flatten().quantile(0.001).item()
    high = normalised.flatten().quantile(0.999).item()
    scale = np.float32(max(-low / INPUT_ZERO_POINT, high / (255 - INPUT_ZERO_POINT)))
    network.input_scale.fill_(float(scale))
    codes = network.quantised_input(normalised)
    input_scale, zero_point = scale, INPUT_ZERO_POINT
    for conv in network.convs:
        calibrate_conv(conv, codes, input_scale, zero_point, rng, output_range=4.0)
        codes = conv(codes, input_scale, zero_point)
        input_scale, zero_point = np.float32(conv.output_scale.item()), 0

    for name, tensor in network.gru.named_parameters():
        tensor.copy_(torch.from_numpy(rng.uniform(-1, 1, tuple(tensor.shape))))
        if name.startswith("weight_ih"):
            tensor.mul_(1.5)
    network.norm.momentum = 1.0
    network.norm.train()
    network(normalised.double())
    network.eval()
    with torch.no_grad():
        network.norm.weight.copy_(torch.from_numpy(rng.uniform(0.8, 1.2, 100)))
        network.norm.bias.copy_(torch.from_numpy(rng.uniform(-0.2, 0.4, 100)))
        network.output.weight.mul_(3.0)
    return network


class ClassifierRecipe(Recipe):
    """`statistics` names the set whose feature statistics this one shares."""

    def __init__(self, name, logits, statistics=None):
        super().__init__(name)
        self.logits = logits
        self.statistics_seed = zlib.crc32((statistics or name).encode())

    def make(self, speech):
        rng = np.random.default_rng(self.seed)
        speech.rng = np.random.default_rng(self.statistics_seed)
        logs = speech_features(speech)
        mean = np.clip(logs.mean((0, 1)), *MEAN_RANGE).astype(np.float32)
        deviation = np.clip(logs.std((0, 1)), *DEVIATION_RANGE).astype(np.float32)
        normalised = (logs - mean) / deviation
        windows = np.lib.stride_tricks.sliding_window_view(normalised, WINDOW, axis=1)[:, ::STEP]
        windows = windows.transpose(0, 1, 3, 2).reshape(-1, WINDOW, BANDS).astype(np.float32)
        network = make_network(self.logits, windows, rng)
        return {
            **archives.to_arrays(network),
            "feature.mean": mean,
            "feature.deviation": deviation,
        }

    def load(self, weights):
        network = ClassifierNetwork(self.logits)
        archives.from_arrays(network, weights)
        return network.double()

    def fixture_inputs(self, weights):
        """Two voices' features, normalised as a module would: five windows 25 frames apart."""
        frames = WINDOW + 4 * STEP
        voice = np.concatenate(
            [as_pcm(signals.synthetic_voice(frames // 2, seed)) for seed in (3, 4)]
        )
        logs = log_mel(voice).astype(np.float32)
        mean, deviation = weights["feature.mean"], weights["feature.deviation"]
        return {"features": ((logs - mean) / deviation).astype(np.float32)}

    def run(self, weights, inputs):
        features = torch.from_numpy(inputs["features"])
        starts = range(0, len(features) - WINDOW + 1, STEP)
        windows = torch.stack([features[s : s + WINDOW] for s in starts])
        network = self.load(weights)
        logits, values = network(windows.double())
        return {"logits": archives.as_float32(logits), "conv": archives.as_float32(values)}


RECIPES = [
    ClassifierRecipe("classifier_four_class", 4),
    ClassifierRecipe("classifier_binary1", 2),
    ClassifierRecipe("classifier_tracker", 4),
    ClassifierRecipe("classifier_binary4", 2, statistics="classifier_binary1"),
]
