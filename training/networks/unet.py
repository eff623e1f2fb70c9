"""The spectral U-Net of modes 0, 1 and 3: a frequency-axis U-Net of 13-bit codes with a GRU along
time at its 4-position bottleneck, predicting a complex mask on the second of three spectra.

The float network below makes and calibrates the sets. The fixtures come from `Simulation`, which
follows the codes through every layer from the exported arrays alone.
"""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import signals
from training.recipe import Recipe

BINS = signals.BINS
CODE_MIN, CODE_MAX = -4096, 4095
WEIGHT_LIMIT = 2**14 - 1  # plain taps; folded up-convolution taps are sums of two
NORM_EPSILON = 1e-5
COMPRESSION, EXPANSION = np.float32(0.6), np.float32(1.6666666)

# (inputs, outputs, groups, batch norm, activation) of the nineteen integer layers, in the order
# of the forward pass. Encoders: five taps, stride 2. Mixes: one tap. Up-convolutions: twofold
# nearest upsampling, then five taps.
ENCODERS = [(8, 8, 1, False, True), (8, 16, 1, False, True), (16, 32, 1, False, True),
            (32, 64, 4, True, True), (64, 64, 64, False, True), (64, 64, 1, False, False),
            (64, 64, 1, False, True)]
DECODERS = [(128, 32, 1), (32, 64, 1), (128, 32, 1), (32, 32, 4), (96, 32, 1), (32, 32, 1),
            (64, 32, 1), (32, 32, 4), (48, 32, 1), (32, 16, 1), (24, 16, 1), (16, 8, 1)]
UP_LAYERS = (8, 10, 12, 14, 16, 18)
# The encoder tensor that each mix after the first takes as its skip: the output of that layer.
SKIPS = {9: 5, 11: 3, 13: 2, 15: 1, 17: 0}
GRU_UNITS = 64


def layer_kinds():
    kinds = [dict(inputs=i, outputs=o, groups=g, norm=n, activation=a, taps=5, stride=2)
             for i, o, g, n, a in ENCODERS]
    kinds[5].update(taps=1, stride=1)  # the pointwise layer
    for k, (i, o, g) in enumerate(DECODERS, start=7):
        up = k in UP_LAYERS
        kinds.append(dict(inputs=i, outputs=o, groups=g, norm=g > 1, activation=True,
                          taps=5 if up else 1, stride=1, up=up))
    return kinds


KINDS = layer_kinds()


def shuffle(x, groups):
    """Deals the groups' channels out in turn: channel c of group j becomes groups * c + j."""
    return x.unflatten(-2, (groups, -1)).transpose(-3, -2).flatten(-3, -2)


def upsample_padding(k):
    return (1, 2) if k == 18 else (2, 2)


class Network(nn.Module):
    """The float network. `forward` takes compressed planes [frames, 6 * history, 257]."""

    def __init__(self, history):
        super().__init__()
        self.history = history
        self.input = nn.Conv1d(6 * history, 8, 5, padding=0)
        self.input_norm = nn.BatchNorm1d(8)
        self.convs = nn.ModuleList(
            nn.Conv1d(kind["inputs"], kind["outputs"], kind["taps"], stride=kind["stride"],
                      groups=kind["groups"]) for kind in KINDS)
        self.norms = nn.ModuleDict(
            {str(k): nn.BatchNorm1d(kind["outputs"]) for k, kind in enumerate(KINDS) if kind["norm"]})
        self.gru = nn.GRU(GRU_UNITS, GRU_UNITS, batch_first=True)
        self.output = nn.Conv1d(8, 2, 5)
        self.output_norm = nn.BatchNorm1d(2)

    def layer(self, k, x, taps):
        """Layer k in float, with its intermediate tensors recorded in `taps`."""
        kind = KINDS[k]
        if kind.get("up"):
            x = F.pad(x.repeat_interleave(2, dim=-1), upsample_padding(k))
        elif kind["taps"] == 5:
            x = F.pad(x, (1, 2))
        y = self.convs[k](x)
        taps[f"{k}.conv"] = y
        if kind["norm"]:
            y = self.norms[str(k)](shuffle(y, kind["groups"]))
            taps[f"{k}.norm"] = y
        if kind["activation"]:
            y = F.hardswish(y)
            taps[f"{k}.activation"] = y
        return y

    def forward(self, planes, taps=None):
        taps = {} if taps is None else taps
        x = F.hardswish(self.input_norm(self.input(F.pad(planes, (1, 2)))))[..., :256]
        taps["input"] = x
        encoded = []
        for k in range(7):
            x = self.layer(k, x, taps)
            encoded.append(x)
        # [frames, 64, 4] to 4 sequences along time, one per position.
        states, _ = self.gru(x.permute(2, 0, 1))
        states = states.permute(1, 2, 0)
        x = torch.cat([states, encoded[6]], dim=1)
        taps["7.in"] = x
        for k in range(7, 19):
            if k in SKIPS:
                x = torch.cat([encoded[SKIPS[k]], x], dim=1)
                taps[f"{k}.in"] = x
            x = self.layer(k, x, taps)
        mask = F.elu(self.output_norm(self.output(F.pad(x, (3, 3)))))
        taps["mask"] = mask
        return mask


def compress(spectra):
    """[..., 2, BINS] real and imaginary rows to magnitude^0.6, the phase kept."""
    magnitude = torch.sqrt(spectra[..., 0, :] ** 2 + spectra[..., 1, :] ** 2)
    gain = (magnitude + 1e-15) ** 0.6 / (magnitude + 1e-9)
    return spectra * gain.unsqueeze(-2)


def network_planes(spectra, history, replace):
    """[frames, 3, 2, BINS] to the compressed planes of each frame and its history."""
    compressed = compress(spectra)
    if replace:
        magnitude = torch.sqrt((spectra**2).sum(-2))
        louder = magnitude[:, 2].sum(-1) > magnitude[:, 1].sum(-1)
        compressed[louder, 2] = compressed[louder, 1]
    planes = compressed.flatten(1, 2)
    frames = [planes]
    for age in range(1, history):
        frames.append(F.pad(planes, (0, 0, 0, 0, age, 0))[: planes.shape[0]])
    return torch.cat(frames, dim=1)


def params_of(values):
    """Scale and zero point that cover `values` (and 0) with a margin, as float64 and int."""
    low = min(float(values.min()), 0.0)
    high = max(float(values.max()), 0.0)
    scale = max(high - low, 1e-6) * 1.15 / (CODE_MAX - CODE_MIN)
    zero_point = int(np.clip(round(CODE_MIN - low * 1.07 / scale), CODE_MIN, CODE_MAX))
    return scale, zero_point


def aim(conv, values, mean, deviation):
    """Rescales a convolution whose outputs were `values` to give this mean and deviation."""
    dims = [0, 2]
    gain = deviation / values.std(dim=dims)
    conv.weight.mul_(gain.view(-1, 1, 1))
    conv.bias.copy_((conv.bias - values.mean(dim=dims)) * gain + mean)


def pack(weight):
    """[out, in, taps] integer weights to the kernels' blocks of 8 outputs, inputs in pairs.

    The taps of a folded up-convolution are its six slots.
    """
    outputs, inputs, taps = weight.shape
    packed = np.zeros(weight.size, np.int16)
    for o in range(outputs):
        for k in range(taps):
            for c in range(inputs):
                start = ((o // 8) * taps + k) * inputs * 8
                index = start + o % 8 if inputs == 1 else start + (c // 2) * 16 + (o % 8) * 2 + c % 2
                packed[index] = weight[o, c, k]
    return packed


def unpack(packed, outputs, inputs, taps):
    weight = np.zeros((outputs, inputs, taps), np.int64)
    o, c, k = np.meshgrid(np.arange(outputs), np.arange(inputs), np.arange(taps), indexing="ij")
    start = ((o // 8) * taps + k) * inputs * 8
    index = start + o % 8 if inputs == 1 else start + (c // 2) * 16 + (o % 8) * 2 + c % 2
    weight[...] = packed[index]
    return weight


def fold(taps, leading):
    """Five taps over a twofold upsampled input to three per output phase, slot 2t + phase."""
    w = [taps[..., i] for i in range(5)]
    if leading == 2:
        even, odd = (w[0] + w[1], w[2] + w[3], w[4]), (w[0], w[1] + w[2], w[3] + w[4])
    else:
        even, odd = (w[0], w[1] + w[2], w[3] + w[4]), (w[0] + w[1], w[2] + w[3], w[4])
    return np.stack([tap for pair in zip(even, odd) for tap in pair], axis=-1)


def unfold(slots, leading):
    """The way back from the six folded slots to the five taps."""
    even, odd = slots[..., 0::2], slots[..., 1::2]
    if leading == 2:
        w0 = odd[..., 0]
        w1 = even[..., 0] - w0
        w2 = odd[..., 1] - w1
        w3 = even[..., 1] - w2
        w4 = even[..., 2]
    else:
        w0 = even[..., 0]
        w1 = odd[..., 0] - w0
        w2 = even[..., 1] - w1
        w3 = odd[..., 1] - w2
        w4 = odd[..., 2]
    return np.stack([w0, w1, w2, w3, w4], axis=-1)


def float_arrays(prefix, conv, norm):
    return {f"{prefix}.weights": conv.weight.numpy().astype(np.float32).ravel(),
            f"{prefix}.bias": conv.bias.numpy().astype(np.float32),
            f"{prefix}.gamma": norm.weight.numpy().astype(np.float32),
            f"{prefix}.beta": norm.bias.numpy().astype(np.float32),
            f"{prefix}.mean": norm.running_mean.numpy().astype(np.float32),
            f"{prefix}.var": norm.running_var.numpy().astype(np.float32)}


def triple(params, weight_scale=0.0, dtype=np.float32):
    (s_in, zp_in), (s_out, zp_out) = params
    return (np.array([s_in, weight_scale, s_out], dtype),
            np.array([zp_in, 0, zp_out], np.int16))


def export(network, taps):
    """The float network and its calibrated tensors, in the kernels' layout and names."""
    arrays = {**float_arrays("input", network.input, network.input_norm),
              **float_arrays("output", network.output, network.output_norm)}
    inputs = [taps["input"]] + [None] * 18
    for k in range(19):
        if k in SKIPS or k == 7:
            inputs[k] = taps[f"{k}.in"]
        elif k > 0:
            inputs[k] = taps[f"{k - 1}.activation"] if KINDS[k - 1]["activation"] else taps[f"{k - 1}.conv"]
    for k, kind in enumerate(KINDS):
        scope = f"layers.{k}"
        conv = network.convs[k]
        weight = conv.weight.numpy().astype(np.float64)
        weight_scale = np.abs(weight).max() / WEIGHT_LIMIT
        codes = np.clip(np.round(weight / weight_scale), -WEIGHT_LIMIT, WEIGHT_LIMIT).astype(np.int64)
        if kind.get("up"):
            codes = fold(codes, upsample_padding(k)[0])
        conv_in, conv_out = params_of(inputs[k]), params_of(taps[f"{k}.conv"])
        scales, zero_points = triple((conv_in, conv_out), weight_scale, np.float64)
        arrays |= {f"{scope}.weights": pack(codes),
                   f"{scope}.bias": conv.bias.numpy().astype(np.float32),
                   f"{scope}.scales": scales, f"{scope}.zero_points": zero_points}
        table_in = conv_out
        if kind["norm"]:
            norm = network.norms[str(k)]
            norm_out = params_of(taps[f"{k}.norm"])
            scales, zero_points = triple((conv_out, norm_out))
            arrays |= {f"{scope}.norm.gamma": norm.weight.numpy().astype(np.float32),
                       f"{scope}.norm.beta": norm.bias.numpy().astype(np.float32),
                       f"{scope}.norm.mean": norm.running_mean.numpy().astype(np.float32),
                       f"{scope}.norm.var": norm.running_var.numpy().astype(np.float32),
                       f"{scope}.norm.scales": scales, f"{scope}.norm.zero_points": zero_points}
            table_in = norm_out
        if kind["activation"]:
            scales, zero_points = triple((table_in, params_of(taps[f"{k}.activation"])))
            arrays |= {f"{scope}.activation.scales": scales,
                       f"{scope}.activation.zero_points": zero_points}
    gru = network.gru
    # PyTorch keeps the gates as reset, update, candidate; the kernels want update first.
    order = np.r_[GRU_UNITS:2 * GRU_UNITS, 0:GRU_UNITS, 2 * GRU_UNITS:3 * GRU_UNITS]
    for name, tensor in (("w_ih", gru.weight_ih_l0), ("w_hh", gru.weight_hh_l0),
                         ("b_ih", gru.bias_ih_l0), ("b_hh", gru.bias_hh_l0)):
        arrays[f"gru.{name}"] = tensor.numpy()[order].astype(np.float32).ravel()
    return arrays


def calibrate(network, planes):
    """Seeds the float network layer by layer so that every tensor has about unit deviation, and
    aims the mask at 1 + 0i with a small spread that follows the input."""
    network.eval()

    def run():
        taps = {}
        network(planes, taps)
        return taps

    for norm in [network.input_norm, *network.norms.values(), network.output_norm]:
        nn.init.uniform_(norm.weight, 0.8, 1.2)
        nn.init.uniform_(norm.bias, -0.2, 0.2)
    network.gru.weight_ih_l0.mul_(3.0)
    network.gru.weight_hh_l0.mul_(1.5)
    for norm in [network.input_norm, *network.norms.values()]:
        norm.momentum = 1.0
    for k in range(19):
        aim(network.convs[k], run()[f"{k}.conv"], 0.3, 1.0)
        if str(k) in network.norms:
            norm = network.norms[str(k)]
            norm.train()
            run()
            norm.eval()
    network.input_norm.train()
    run()
    network.input_norm.eval()
    # The output norm passes through; the convolution sets the mask's centre and spread.
    network.output_norm.running_mean.zero_()
    network.output_norm.running_var.fill_(1.0 - NORM_EPSILON)
    network.output_norm.weight.fill_(1.0)
    network.output_norm.bias.zero_()
    before = run()["mask"]
    pre = torch.where(before > 0, before, torch.log1p(before.clamp(min=-0.999)))
    gain = torch.tensor([0.025, 0.025]) / pre.std(dim=[0, 2])
    network.output.weight.mul_(gain.view(-1, 1, 1))
    network.output.bias.copy_((network.output.bias - pre.mean(dim=[0, 2])) * gain +
                              torch.tensor([1.0, 0.0]))
    return run()


def speech_spectra(speech, frames, clips):
    """[clips * frames, 3, 2, BINS]: a noisy talker, the same with other noise, and noise."""
    talker = speech.noisy(clips, frames).double()
    other = talker + 0.02 * torch.randn_like(talker)
    noise = 0.01 * torch.randn_like(talker)
    spectra = torch.stack([signals.stft(x)[:, :frames] for x in (other, talker, noise)], dim=2)
    return spectra.flatten(0, 1).float()


def round_half_away(x):
    """In single precision: add a half of the sign, truncate."""
    x = np.asarray(x, np.float32)
    return np.trunc(x + np.copysign(np.float32(0.5), x)).astype(np.float64)


class Simulation:
    """The codes of every layer, computed from the exported arrays alone, in double precision
    wherever the kernels' result does not depend on their rounding."""

    def __init__(self, arrays):
        self.a = arrays
        self.state = np.zeros((4, GRU_UNITS))

    def conv_params(self, k):
        scales = self.a[f"layers.{k}.scales"]
        zero_points = self.a[f"layers.{k}.zero_points"].astype(np.int64)
        return scales, zero_points

    def table(self, scope):
        scales = self.a[f"{scope}.activation.scales"].astype(np.float32)
        zero_points = self.a[f"{scope}.activation.zero_points"].astype(np.int64)
        x = (np.arange(CODE_MAX - CODE_MIN + 1) + CODE_MIN - zero_points[0]).astype(np.float32) * scales[0]
        h = np.maximum(np.float32(0), np.minimum(x + np.float32(3), np.float32(6))) * x
        h = h / np.float32(6) / scales[2]
        return np.clip(round_half_away(np.float32(zero_points[2]) + h), CODE_MIN, CODE_MAX)

    def integer_layer(self, k, codes):
        """codes [channels, positions] at layer k's input to its output codes."""
        kind = KINDS[k]
        scales, zero_points = self.conv_params(k)
        outputs, groups = kind["outputs"], kind["groups"]
        per_group = kind["inputs"] // groups
        taps = kind["taps"] + (1 if kind.get("up") else 0)
        weight = unpack(self.a[f"layers.{k}.weights"], outputs, per_group, taps)
        x = torch.tensor(codes, dtype=torch.float64)[None]
        if kind.get("up"):
            leading = upsample_padding(k)
            weight = unfold(weight, leading[0])
            x = F.pad(x.repeat_interleave(2, dim=-1), leading, value=float(zero_points[0]))
        elif kind["taps"] == 5:
            x = F.pad(x, (1, 2), value=float(zero_points[0]))
        sums = F.conv1d(x, torch.tensor(weight, dtype=torch.float64), stride=kind["stride"],
                        groups=groups)[0].numpy()
        # The bias in units of the sums, rounded; the zero point's share of the sums removed.
        bias = self.a[f"layers.{k}.bias"].astype(np.float64) / (scales[0] * scales[1])
        folded = round_half_away(bias.astype(np.float32))
        # Padding holds the zero point, so every window sees all of an output's weights.
        real = sums - zero_points[0] * weight.sum(axis=(1, 2))[:, None]
        multiplier = np.float32(scales[0] / scales[2] * scales[1])
        scaled = (real + folded[:, None]).astype(np.float32) * multiplier
        y = np.clip(round_half_away(scaled) + zero_points[2], CODE_MIN, CODE_MAX)
        scope = f"layers.{k}"
        if kind["norm"]:
            y = shuffle(torch.tensor(y), groups).numpy()
            y = self.batch_norm(scope, y)
        if kind["activation"]:
            y = self.table(scope)[(y - CODE_MIN).astype(np.int64)]
        return y

    def batch_norm(self, scope, codes):
        a = {name: self.a[f"{scope}.norm.{name}"] for name in ("gamma", "beta", "mean", "var")}
        scales = self.a[f"{scope}.norm.scales"].astype(np.float32)
        zero_points = self.a[f"{scope}.norm.zero_points"].astype(np.int64)
        g = (1 / np.sqrt(a["var"].astype(np.float64) + NORM_EPSILON)).astype(np.float32)
        multiplier = (scales[0] / scales[2]) * (a["gamma"] * g)
        offset = (a["beta"] - (g * a["gamma"]) * (np.float32(zero_points[0]) * scales[0] + a["mean"])) / scales[2]
        y = codes.astype(np.float32) * multiplier[:, None] + offset[:, None]
        return np.clip(round_half_away(y) + zero_points[2], CODE_MIN, CODE_MAX)

    def float_conv(self, prefix, x, outputs, padding):
        w = self.a[f"{prefix}.weights"].astype(np.float64).reshape(outputs, x.shape[0], 5)
        y = F.conv1d(F.pad(torch.tensor(x, dtype=torch.float64)[None], padding),
                     torch.tensor(w), torch.tensor(self.a[f"{prefix}.bias"].astype(np.float64)))[0]
        scale = self.a[f"{prefix}.gamma"].astype(np.float64) / np.sqrt(
            self.a[f"{prefix}.var"].astype(np.float64) + NORM_EPSILON)
        shift = self.a[f"{prefix}.beta"] - scale * self.a[f"{prefix}.mean"]
        return y.numpy() * scale[:, None] + shift[:, None]

    @staticmethod
    def quantize(values, scale, zero_point):
        return np.clip(round_half_away(values / scale) + zero_point, -32768, 32767)

    @staticmethod
    def dequantize(codes, scale, zero_point):
        return (codes - zero_point) * float(scale)

    def requantize(self, codes, source, target):
        return self.quantize(self.dequantize(codes, *source), *target)

    def gru(self, x):
        w_ih, w_hh = (self.a[f"gru.{n}"].astype(np.float64).reshape(192, 64) for n in ("w_ih", "w_hh"))
        b_ih, b_hh = (self.a[f"gru.{n}"].astype(np.float64) for n in ("b_ih", "b_hh"))
        gi = x @ w_ih.T + b_ih
        gh = self.state @ w_hh.T + b_hh
        update = _sigmoid(gi[:, :64] + gh[:, :64])
        reset = _sigmoid(gi[:, 64:128] + gh[:, 64:128])
        candidate = np.tanh(gi[:, 128:] + reset * gh[:, 128:])
        self.state = update * self.state + (1 - update) * candidate
        return self.state

    def params(self, k, entry, part="conv"):
        if part == "conv":
            scales, zero_points = self.conv_params(k)
        else:
            scales = self.a[f"layers.{k}.{part}.scales"]
            zero_points = self.a[f"layers.{k}.{part}.zero_points"]
        return float(np.float32(scales[entry])), int(zero_points[entry])

    def output_of(self, k):
        return self.params(k, 2, "activation" if KINDS[k]["activation"] else "conv")

    def frame(self, planes):
        """planes [6 * history, 257] compressed; returns the mask rows [2, 257]."""
        x = self.float_conv("input", planes, 8, (1, 2))[:, :256]
        x = np.where(x <= -3, 0.0, np.where(x >= 3, x, x * (x + 3) / 6))
        codes = self.quantize(x, *self.params(0, 0))
        encoded = []
        for k in range(7):
            codes = self.integer_layer(k, codes)
            encoded.append(codes)
        bottleneck = self.dequantize(codes, *self.output_of(6)).T
        states = self.gru(bottleneck)
        target = self.params(7, 0)
        codes = np.concatenate([self.quantize(states.T, *target), self.quantize(bottleneck.T, *target)])
        for k in range(7, 19):
            if k in SKIPS:
                target = self.params(k, 0)
                skip = self.requantize(encoded[SKIPS[k]], self.output_of(SKIPS[k]), target)
                codes = np.concatenate([skip, self.requantize(codes, self.output_of(k - 1), target)])
            codes = self.integer_layer(k, codes)
        values = self.dequantize(codes, *self.output_of(18))
        y = self.float_conv("output", values, 2, (3, 3))
        return np.where(y > 0, y, np.expm1(np.minimum(y, 0)))


def _sigmoid(v):
    return 1 / (1 + np.exp(-v))


def warp(mask_re, mode):
    knee, low, offset, high = ((0.1, 7 * np.pi / 10, 2 / 43, np.pi / 2 * 43 / 45) if mode == 3 else
                               (0.7, np.pi / 5, -7 / 12, 6 * np.pi / 5))
    a = np.abs(mask_re)
    return np.sin(np.where(a > knee, (a + offset) * high, a * low)) * mask_re


def run_frames(arrays, spectra, mode):
    """spectra [frames, 3, 2, BINS] to the masked outputs [frames, 2 * BINS], interleaved."""
    history = 3 if mode == 0 else 1
    simulation = Simulation(arrays)
    spectra = spectra.astype(np.float64)
    magnitude = np.sqrt((spectra**2).sum(axis=2))
    compressed = spectra * ((magnitude + 1e-15) ** 0.6 / (magnitude + 1e-9))[:, :, None]
    if mode == 1:
        louder = magnitude[:, 2].sum(-1) > magnitude[:, 1].sum(-1)
        compressed[louder, 2] = compressed[louder, 1]
    planes = compressed.reshape(len(spectra), 6, BINS)
    outputs = []
    for f in range(len(spectra)):
        frames = [planes[f - age] if f >= age else np.zeros_like(planes[f]) for age in range(history)]
        mask = simulation.frame(np.concatenate(frames))
        mask_re, mask_im = warp(mask[0], mode), mask[1].copy()
        mask_im[[0, -1]] = 0
        x_re, x_im = compressed[f, 1]
        re = mask_re * x_re - x_im * mask_im
        im = mask_re * x_im + mask_im * x_re
        n = np.sqrt(re**2 + im**2)
        gain = (n + 1e-15) ** (5 / 3) / (n + 1e-9)
        outputs.append(np.stack([re * gain, im * gain], axis=-1).ravel())
    return np.array(outputs, np.float32)


class UnetRecipe(Recipe):
    def __init__(self, mode):
        super().__init__(f"unet_mode{mode}")
        self.mode = mode
        self.history = 3 if mode == 0 else 1

    def make(self, speech):
        network = Network(self.history)
        spectra = speech_spectra(speech, frames=60, clips=12)
        planes = network_planes(spectra, self.history, self.mode == 1)
        taps = calibrate(network, planes)
        return export(network, taps)

    def fixture_inputs(self, weights):
        frames = 8
        voice = signals.synthetic_voice(frames + 3, self.seed % 1000)
        spectra = signals.stft(voice)[3:frames + 3]
        rng = np.random.default_rng(self.seed)
        noise = torch.tensor(rng.standard_normal(spectra.shape)) * 0.5
        # Spectrum 2 is quieter in the first half and louder in the second.
        louder = torch.tensor([0.05] * (frames // 2) + [3.0] * (frames - frames // 2))
        stacked = torch.stack([spectra + noise, spectra, noise * louder[:, None, None] * 4], dim=1)
        return {"spectra": stacked.numpy().astype(np.float32)}

    def run(self, weights, inputs):
        return {"masked": run_frames(weights, inputs["spectra"], self.mode)}


RECIPES = [UnetRecipe(mode) for mode in (0, 1, 3)]
