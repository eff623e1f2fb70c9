"""The streaming sound detector: 80 log-mel bins of 64 frames to one score.

A stem and four residual blocks of 8-bit convolutions shrink the window to 8 steps; a GRU reads
them, a dense layer joins its outputs, and a second GRU, whose state lasts from window to window,
feeds the score. The codes are simulated here in two arithmetics: "plain", with exact integer sums
and ties away from zero, and "simd", whose pairs of products saturate at 16 bits and whose ties go
to even.
"""

import math

import numpy as np
import torch
from torch import nn

from training import archives, signals
from training.recipe import Recipe

MEL_BINS = 80
WINDOW_FRAMES = 64
FRAME_LENGTH = 320
RUN_EVERY = 4
WINDOW_SCALE = np.float32(0.0950825289)
WINDOW_ZERO_POINT = 119
LOG_FLOOR = np.float32(1.192e-7)

# name: (inputs, outputs, kernel, (row stride, column stride), weight scale, output scale, zero point)
LAYERS = {
    "stem": (1, 8, 3, (2, 1), 0.00431331014, 0.0342281908, 0),
    "block_a.conv1": (8, 8, 3, (2, 2), 0.0070875599, 0.0288262106, 0),
    "block_a.conv2": (8, 8, 3, (1, 1), 0.00794608984, 0.0595293194, 121),
    "block_a.shortcut": (8, 8, 1, (2, 2), 0.01020585, 0.0585043989, 127),
    "block_b.conv1": (8, 16, 3, (1, 1), 0.00378582999, 0.0310336798, 0),
    "block_b.conv2": (16, 16, 3, (1, 1), 0.00330034993, 0.072482653, 106),
    "block_b.shortcut": (8, 16, 1, (1, 1), 0.00608055014, 0.0642051399, 124),
    "block_c.conv1": (16, 16, 3, (2, 2), 0.00225003995, 0.0341056697, 0),
    "block_c.conv2": (16, 16, 3, (1, 1), 0.00534236012, 0.0603192486, 114),
    "block_c.shortcut": (16, 16, 1, (2, 2), 0.00417453982, 0.0649766177, 121),
    "block_d.conv1": (16, 32, 3, (1, 1), 0.00239676004, 0.03130899, 0),
    "block_d.conv2": (32, 32, 3, (1, 1), 0.00214048009, 0.0662412792, 122),
    "block_d.shortcut": (16, 32, 1, (1, 1), 0.00528419996, 0.0758795291, 134),
    "last_conv": (32, 32, 3, (1, 2), 0.00197620993, 0.0418893211, 0),
}
# The residual sums that leave each block: (scale, zero point).
BLOCK_OUTPUTS = {
    "block_a": (0.0843238011, 115),
    "block_b": (0.0916861966, 109),
    "block_c": (0.0940150023, 105),
    "block_d": (0.108111501, 114),
}
ARITHMETICS = ("plain", "simd")


def mel_weights():
    """[MEL_BINS, signals.BINS], in the rounding that the module uses."""
    step, offset = np.float32(34.670235), np.float32(31.748579)
    weights = np.zeros((MEL_BINS, signals.BINS), np.float32)
    for m in range(MEL_BINS):
        left, centre, right = (np.float32(m + k) * step + offset for k in range(3))
        for k in range(signals.BINS - 1):
            hertz = np.float32(k * 16000) / np.float32(512)
            v = np.float32(1127 * np.log(np.float64(hertz) / 700 + 1))
            if left < v < right:
                if v < centre:
                    weights[m, k] = (v - left) / (np.float64(centre - left) + 1e-6)
                else:
                    weights[m, k] = (right - v) / (np.float64(right - centre) + 1e-6)
    return weights


def analysis_window():
    """The module's window, rounded to single precision after each step as its maths is.

    Python's own functions, each result rounded once, give the same window on every processor;
    NumPy's single-precision cosine and power differ in the last bit between vector widths.
    """
    window = np.zeros(FRAME_LENGTH, np.float32)
    power = float(np.float32(0.85))
    for n in range(1, FRAME_LENGTH - 1):
        cosine = np.float32(math.cos(np.float32(2 * np.pi) * np.float32(n) / np.float32(319)))
        window[n] = math.pow(np.float32(0.5) - np.float32(0.5) * cosine, power)
    return window


def log_mel(pcm):
    """int16 samples at 16 kHz to one row per hop of the last two hops, in double precision."""
    x = np.concatenate([np.zeros(signals.HOP), pcm.astype(np.float64) / 32768])
    frames = np.lib.stride_tricks.sliding_window_view(x, FRAME_LENGTH)[:: signals.HOP]
    d = frames - frames.mean(-1, keepdims=True)
    p = np.concatenate([0.03 * d[:, :1], d[:, 1:] - 0.97 * d[:, :-1]], axis=-1)
    power = np.abs(np.fft.rfft(p * analysis_window(), signals.FFT_SIZE)) ** 2
    return np.log(np.maximum(power @ mel_weights().astype(np.float64).T, LOG_FLOOR))


def normalised(frames):
    """The module's rows: the first 64 less their mean, each later one less a running mean."""
    mean = frames[:WINDOW_FRAMES].mean(0)
    rows = [frames[:WINDOW_FRAMES] - mean]
    for frame in frames[WINDOW_FRAMES:]:
        mean = 0.99 * mean + 0.01 * frame
        rows.append((frame - mean)[None])
    return np.concatenate(rows).astype(np.float32)


class SoundNetwork(nn.Module):
    def __init__(self):
        super().__init__()
        self.convs = nn.ModuleDict(
            {
                name.replace(".", "_"): nn.Conv2d(i, o, k, stride, k // 2)
                for name, (i, o, k, stride, *_) in LAYERS.items()
            }
        )
        self.gru1 = nn.GRU(320, 64, batch_first=True)
        self.dense1 = nn.Linear(512, 32)
        self.gru2 = nn.GRU(32, 64, batch_first=True)
        self.dense2 = nn.Linear(64, 1)

    def conv(self, name):
        return self.convs[name.replace(".", "_")]

    def to_arrays(self):
        arrays = {}
        for name, (_, outputs, kernel, _, weight_scale, _, _) in LAYERS.items():
            conv = self.conv(name)
            codes = torch.round(conv.weight / weight_scale).to(torch.int64).numpy()
            if name == "stem":  # [input][row][column][output]
                packed = codes.transpose(1, 2, 3, 0)
            else:  # [row][column][8 outputs][4 inputs], a tile of 8 by 4
                inputs = codes.shape[1]
                tiles = codes.reshape(outputs // 8, 8, inputs // 4, 4, kernel, kernel)
                packed = tiles.transpose(4, 5, 0, 2, 1, 3)
            arrays[f"{name}.weight"] = packed.reshape(-1).astype(np.int8)
            arrays[f"{name}.bias"] = archives.as_float32(conv.bias)
        for name in ("gru1", "gru2", "dense1", "dense2"):
            arrays.update(archives.prefixed(name, archives.stock_arrays(getattr(self, name))))
        return arrays

    def from_arrays(self, arrays):
        for name, (inputs, outputs, kernel, _, weight_scale, _, _) in LAYERS.items():
            codes = np.asarray(arrays[f"{name}.weight"], np.float64)
            if name == "stem":
                codes = codes.reshape(inputs, kernel, kernel, outputs).transpose(3, 0, 1, 2)
            else:
                tiles = codes.reshape(kernel, kernel, outputs // 8, inputs // 4, 8, 4)
                codes = tiles.transpose(2, 4, 3, 5, 0, 1).reshape(outputs, inputs, kernel, kernel)
            conv = self.conv(name)
            conv.weight.data.copy_(torch.from_numpy(codes * weight_scale))
            conv.bias.data.copy_(torch.from_numpy(np.array(arrays[f"{name}.bias"])))
        for name in ("gru1", "gru2", "dense1", "dense2"):
            archives.load_stock_arrays(getattr(self, name), archives.within(name, arrays))

    # The integer stack, in numpy: maps are [rows, columns, channels] of codes.

    def layer_codes(self, name, codes, zero_point_in, scale_in, arithmetic):
        inputs, outputs, kernel, (row_stride, column_stride), weight_scale, scale_out, zp_out = (
            LAYERS[name]
        )
        conv = self.conv(name)
        weights = np.round(conv.weight.detach().double().numpy() / weight_scale).astype(np.int64)
        pad = kernel // 2
        padded = np.pad(codes.astype(np.int64), ((pad, pad), (pad, pad), (0, 0)),
                        constant_values=zero_point_in)
        rows, columns = codes.shape[0] // row_stride, codes.shape[1] // column_stride
        sums = np.zeros((rows, columns, outputs), np.int64)
        for y in range(kernel):
            for x in range(kernel):
                patch = padded[y : y + row_stride * rows : row_stride,
                               x : x + column_stride * columns : column_stride]
                products = patch[:, :, None, :] * weights[None, None, :, :, y, x]
                if arithmetic == "simd" and inputs > 1:
                    pairs = products.reshape(rows, columns, outputs, inputs // 2, 2).sum(-1)
                    products = np.clip(pairs, -32768, 32767)
                sums += products.sum(-1)
        sum_scale = np.float32(np.float32(scale_in) * np.float32(weight_scale))
        ratio = np.float32(sum_scale / np.float32(scale_out))
        bits = int(ratio.view(np.uint32))
        multiplier = ((bits << 7) & 0x3FFFFF80) | 0x40000000
        shift = 126 - (bits >> 23)
        quotient = conv.bias.detach().numpy().astype(np.float32) / sum_scale
        bias = np.trunc(quotient + np.where(quotient >= 0, 0.5, -0.5).astype(np.float32))
        exact = sums - zero_point_in * weights.sum((1, 2, 3)) + bias.astype(np.int64)
        steps = (exact * multiplier + (1 << (30 + shift))) >> (31 + shift)
        return np.clip(steps + zp_out, 0, 255)

    @staticmethod
    def residual(second, shortcut, block, arithmetic):
        scale, zero_point = (np.float32(v) for v in BLOCK_OUTPUTS[block])
        a, b = LAYERS[f"{block}.conv2"], LAYERS[f"{block}.shortcut"]
        u = np.float32(b[5]) * (shortcut - b[6]).astype(np.float32) + np.float32(a[5]) * (
            second - a[6]
        ).astype(np.float32)
        if arithmetic == "simd":
            code = np.rint(zero_point + np.maximum(u, 0) * (np.float32(1) / scale))
            return np.clip(code, 0, 255).astype(np.int64)
        t = u / scale
        code = np.clip(np.trunc(t + np.where(t < 0, -0.5, 0.5).astype(np.float32)) + zero_point,
                       0, 255)
        return np.maximum(code, zero_point).astype(np.int64)

    @staticmethod
    def window_codes(window, arithmetic):
        if arithmetic == "simd":
            steps = np.rint(window * (np.float32(1) / WINDOW_SCALE))
        else:
            t = window / WINDOW_SCALE
            steps = np.trunc(t + np.where(t < 0, -0.5, 0.5).astype(np.float32))
        return np.clip(steps + WINDOW_ZERO_POINT, 0, 255).astype(np.int64)[:, :, None]

    def stack(self, window, arithmetic, until=None):
        """The codes of the last convolution, [8, 10, 32]; with `until`, those of that block."""
        codes = self.layer_codes("stem", self.window_codes(window, arithmetic), WINDOW_ZERO_POINT,
                                 WINDOW_SCALE, arithmetic)
        scale, zero_point = LAYERS["stem"][5], 0
        for block in BLOCK_OUTPUTS:
            first = self.layer_codes(f"{block}.conv1", codes, zero_point, scale, arithmetic)
            second = self.layer_codes(f"{block}.conv2", first, 0, LAYERS[f"{block}.conv1"][5],
                                      arithmetic)
            shortcut = self.layer_codes(f"{block}.shortcut", codes, zero_point, scale, arithmetic)
            codes = self.residual(second, shortcut, block, arithmetic)
            scale, zero_point = BLOCK_OUTPUTS[block]
            if block == until:
                return codes
        return self.layer_codes("last_conv", codes, zero_point, scale, arithmetic)

    def head(self, codes, hidden):
        """[8, 10, 32] codes and GRU2's state to the score and the next state."""
        steps = torch.from_numpy(codes * LAYERS["last_conv"][5]).to(hidden.dtype)
        steps = steps.permute(0, 2, 1).reshape(1, 8, 320)
        sequence, _ = self.gru1(steps)
        joined = self.dense1(sequence.reshape(1, 1, 512))
        _, hidden = self.gru2(joined, hidden)
        return self.dense2(hidden[0, 0]), hidden

    def scores(self, windows, arithmetic):
        hidden = torch.zeros(1, 1, 64, dtype=next(self.parameters()).dtype)
        codes, scores = [], []
        for window in windows:
            codes.append(self.stack(window, arithmetic))
            score, hidden = self.head(codes[-1], hidden)
            scores.append(score.item())
        return np.stack(codes).astype(np.uint8), np.array(scores)


def calibrate(network, windows):
    """Scales each layer so that its codes spread over about 40 steps, centred where they start to
    count: at 0 before a ReLU and at the zero point elsewhere."""
    maps = {"": [SoundNetwork.window_codes(w, "plain") for w in windows]}
    feeds = {"": (WINDOW_ZERO_POINT, float(WINDOW_SCALE))}

    def real(codes, feed):
        zero_point, scale = feeds[feed]
        x = torch.tensor(np.stack(codes), dtype=torch.float64).permute(0, 3, 1, 2)
        return (x - zero_point) * scale

    def fit(name, feed):
        conv = network.conv(name).double()
        nn.init.normal_(conv.weight)
        nn.init.zeros_(conv.bias)
        weight_scale, scale_out, zp_out = LAYERS[name][4:]
        x = real(maps[feed], feed)
        conv.weight.data *= 40 * scale_out / conv(x).std()
        conv.weight.data = torch.clamp(torch.round(conv.weight / weight_scale), -127, 127)
        conv.weight.data *= weight_scale
        y = conv(x)
        # Before a ReLU a little over half of the outputs stay alive.
        lift = 0.3 * y.std((0, 2, 3)) if zp_out == 0 else 0
        conv.bias.data = -y.mean((0, 2, 3)) + lift
        conv.float()
        return [network.layer_codes(name, c, *feeds[feed], "plain") for c in maps[feed]]

    maps["stem"] = fit("stem", "")
    feeds["stem"] = (0, LAYERS["stem"][5])
    feed = "stem"
    for block in BLOCK_OUTPUTS:
        maps[f"{block}.conv1"] = fit(f"{block}.conv1", feed)
        feeds[f"{block}.conv1"] = (0, LAYERS[f"{block}.conv1"][5])
        second = fit(f"{block}.conv2", f"{block}.conv1")
        shortcut = fit(f"{block}.shortcut", feed)
        maps[block] = [network.residual(a, b, block, "plain") for a, b in zip(second, shortcut)]
        feeds[block] = BLOCK_OUTPUTS[block][::-1]
        feed = block
    fit("last_conv", feed)


class SoundDetectorRecipe(Recipe):
    FIXTURE_RUNS = 6

    def make(self, speech):
        network = SoundNetwork()
        clips = speech.noisy(count=48, frames=WINDOW_FRAMES).numpy()
        windows = [normalised(log_mel(np.round(clip * 32767))) for clip in clips]
        calibrate(network, windows)
        for gru in (network.gru1, network.gru2):
            gru.weight_ih_l0.data *= 3
            gru.weight_hh_l0.data *= 1.5
        # The score moves by about one from window to window, around zero.
        hidden = torch.zeros(1, 1, 64)
        scores = []
        for window in windows:
            score, hidden = network.head(network.stack(window, "plain").astype(np.float32), hidden)
            scores.append(score)
        scores = torch.cat(scores)
        network.dense2.weight.data /= scores.std()
        network.dense2.bias.data -= scores.mean() / scores.std()
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        frames = WINDOW_FRAMES + RUN_EVERY * (self.FIXTURE_RUNS - 1)
        pcm = (signals.synthetic_voice(frames, 5, dbfs=-26) * 32768).to(torch.int16).numpy()
        return {"pcm": pcm, "windows": normalised(log_mel(pcm))}

    def run(self, weights, inputs):
        network = archives.from_arrays(SoundNetwork(), weights).double()
        rows = inputs["windows"]
        windows = [rows[RUN_EVERY * k : RUN_EVERY * k + WINDOW_FRAMES]
                   for k in range(self.FIXTURE_RUNS)]
        outputs = {"log_mel": log_mel(inputs["pcm"]).astype(np.float32)}
        for arithmetic in ARITHMETICS:
            codes, scores = network.scores(windows, arithmetic)
            outputs[f"{arithmetic}.cnn"] = codes.reshape(len(windows), -1)
            outputs[f"{arithmetic}.block_b"] = np.stack(
                [network.stack(w, arithmetic, until="block_b") for w in windows]
            ).astype(np.uint8).reshape(len(windows), -1)
            outputs[f"{arithmetic}.scores"] = scores.astype(np.float32)
        return outputs


RECIPES = [SoundDetectorRecipe("sound_detector")]
