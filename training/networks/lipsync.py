"""The lip-sync network: cepstra of speech to 14 class scores a hop, and a slower three-way state.

A frame network reads the normalised cepstra of the last 20 hops, laid end to end, through a
one-dimensional convolutional stem, three residual blocks and a head; its flattened head map is one
row a hop. A window classifier reads the last 100 rows every 25 hops. Neither set of classes means
anything yet: the weights are untrained.
"""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, signals
from training.recipe import Recipe

CEPSTRA = 13
FRAMES = 20
MEL_BANDS = 40
FRAME_LENGTH = 2 * signals.HOP
WINDOW_ROWS = 100
ROWS_PER_EVALUATION = 25
TEMPORAL_BIAS = 9.943741
FLOOR = 2.0**-52

# Of the cepstra of speech, c0 being the log energy.
CEPSTRUM_MEAN = [13.591282, -9.674879, -19.722404, -5.37241, -17.964066, -14.680811, -10.32144,
                 -7.6302495, -1.4480616, -4.4720087, -2.7357035, -3.793537, -5.028531]  # fmt: skip
CEPSTRUM_STD = [2.9715016, 20.747862, 17.163912, 19.530664, 17.928492, 19.676493, 18.728777,
                17.824009, 17.51955, 16.646055, 14.695575, 14.304037, 12.993531]  # fmt: skip


def mel_matrix():
    """[MEL_BANDS, signals.BINS] triangles between bins evenly spaced in mel up to 8 kHz."""
    top = 2595 * np.log10(1 + 8000 / 700)
    hertz = 700 * (10 ** (np.arange(MEL_BANDS + 2) * top / (MEL_BANDS + 1) / 2595) - 1)
    edges = np.floor(hertz * (signals.FFT_SIZE + 1) / signals.RATE).astype(int)
    bins = np.arange(signals.BINS)
    rows = []
    for left, centre, right in zip(edges, edges[1:], edges[2:]):
        rising = (bins - left) / (centre - left)
        falling = (right - bins) / (right - centre)
        rows.append(np.where((bins >= left) & (bins < centre), rising, 0)
                    + np.where((bins >= centre) & (bins < right), falling, 0))  # fmt: skip
    return np.stack(rows)


def floored_log(energies):
    return np.log(np.maximum(energies, FLOOR))


def dct_matrix():
    """The orthonormal DCT-II, [CEPSTRA, MEL_BANDS]."""
    k = np.arange(CEPSTRA)[:, None]
    m = np.arange(MEL_BANDS)[None, :]
    scale = np.where(k == 0, np.sqrt(1 / MEL_BANDS), np.sqrt(2 / MEL_BANDS))
    return scale * np.cos(np.pi * (m + 0.5) * k / MEL_BANDS)


def cepstra(pcm):
    """[hops * HOP] samples in 16-bit units to [hops, CEPSTRA] normalised cepstra of the last 20 ms.

    Silence comes before the first sample.
    """
    padded = np.concatenate([np.zeros(signals.HOP + 1), np.asarray(pcm, dtype=np.float64)])
    hops = len(pcm) // signals.HOP
    lifter = 1 + 11 * np.sin(np.pi * np.arange(CEPSTRA) / 22)
    mel, dct = mel_matrix(), dct_matrix()
    rows = []
    for hop in range(hops):
        start = 1 + hop * signals.HOP
        frame = padded[start : start + FRAME_LENGTH]
        emphasised = frame - 0.97 * padded[start - 1 : start - 1 + FRAME_LENGTH]
        power = np.abs(np.fft.rfft(emphasised, signals.FFT_SIZE)) ** 2 / signals.FFT_SIZE
        c = (dct @ floored_log(mel @ power)) * lifter
        c[0] = floored_log(power.sum())
        rows.append((c - CEPSTRUM_MEAN) / CEPSTRUM_STD)
    return np.array(rows)


def feature_windows(cepstra_rows):
    """[hops, CEPSTRA] to [hops, FRAMES, CEPSTRA]: each hop with the 19 before it, zeros first."""
    rows = torch.as_tensor(cepstra_rows)
    padded = torch.cat([rows.new_zeros(FRAMES - 1, CEPSTRA), rows])
    return padded.unfold(0, FRAMES, 1).transpose(1, 2)


class ResidualBlock(nn.Module):
    def __init__(self, inputs, channels, kernel, stride):
        super().__init__()
        self.conv_a = nn.Conv1d(inputs, channels, kernel, stride)
        self.point_a = nn.Conv1d(channels, channels, 1)
        self.conv_b = nn.Conv1d(channels, channels, kernel)
        self.point_b = nn.Conv1d(channels, channels, 1)
        self.conv_c = nn.Conv1d(channels, channels, kernel)
        self.pool = nn.AvgPool1d(5, stride)

    def forward(self, x):
        pooled = self.pool(x)
        y = F.hardswish(self.conv_a(x))
        y = y + self.point_a(y)
        y = F.hardswish(self.conv_b(y))
        shortcut = F.pad(pooled[..., -y.shape[-1] :], (0, 0, 0, y.shape[1] - pooled.shape[1]))
        y = y + shortcut
        q = y + self.point_b(y)
        out = F.hardswish(self.conv_c(q))
        return F.hardswish(out + q[..., -out.shape[-1] :])


class FrameNetwork(nn.Module):
    """[batch, FRAMES, CEPSTRA] to rows, [batch, 294], and logits, [batch, 14]."""

    def __init__(self):
        super().__init__()
        self.frame = nn.Linear(CEPSTRA, CEPSTRA)
        self.stem = nn.Conv1d(1, 24, 3)
        self.blocks = nn.ModuleList(
            [ResidualBlock(24, 32, 5, 3), ResidualBlock(32, 32, 5, 2), ResidualBlock(32, 40, 3, 1)]
        )
        self.head = nn.Conv1d(40, 14, 3)
        self.output = nn.Linear(14 * 21, 14)

    def forward(self, features):
        x = features + self.frame(features)
        x = F.hardswish(self.stem(x.flatten(1).unsqueeze(1)))
        for block in self.blocks:
            x = block(x)
        rows = F.hardswish(self.head(x)).flatten(1)
        return rows, self.output(rows)


class WindowClassifier(nn.Module):
    """[batch, WINDOW_ROWS, 294] rows, oldest first, to three logits."""

    def __init__(self):
        super().__init__()
        self.temporal = nn.Linear(WINDOW_ROWS, 1)
        self.norm1 = nn.BatchNorm1d(14 * 21)
        self.hidden = nn.Linear(14 * 21, 21)
        self.norm2 = nn.BatchNorm1d(21)
        self.output = nn.Linear(21, 3)
        self.temporal.bias.data.fill_(TEMPORAL_BIAS)
        self.temporal.bias.requires_grad_(False)

    def forward(self, windows):
        sums = self.temporal(windows.transpose(1, 2)).squeeze(-1)
        x = F.hardswish(self.norm1(sums))
        return self.output(F.hardswish(self.norm2(self.hidden(x))))

    # The temporal bias is a constant of the kernels, not an array.
    def to_arrays(self):
        arrays = archives.stock_arrays(self)
        del arrays["temporal.bias"]
        return arrays

    def from_arrays(self, arrays):
        bias = np.array([TEMPORAL_BIAS], dtype=np.float32)
        archives.load_stock_arrays(self, {**arrays, "temporal.bias": bias})


class LipsyncNetwork(FrameNetwork):
    def __init__(self):
        super().__init__()
        self.window = WindowClassifier()


def windows_of(rows):
    """[hops, 294] rows to the windows that hops 26, 51, ... evaluate, with zeros before the first.

    The evaluating hop's own row is not in its window.
    """
    padded = torch.cat([rows.new_zeros(WINDOW_ROWS - ROWS_PER_EVALUATION, rows.shape[1]), rows])
    starts = range(0, len(rows) - ROWS_PER_EVALUATION, ROWS_PER_EVALUATION)
    return torch.stack([padded[start : start + WINDOW_ROWS] for start in starts])


def window_states(probabilities, hops):
    """The state that every hop reports: a confident class 1 or 2 counts from its second time in a
    row, and anything else resets."""
    states, run, reported = [], 0, 0
    evaluations = iter(probabilities)
    for hop in range(1, hops + 1):
        if hop > ROWS_PER_EVALUATION and (hop - 1) % ROWS_PER_EVALUATION == 0:
            p = np.float32(next(evaluations)).astype(np.float64)
            vote = 1 if p[1] > 0.9 else 2 if p[2] > 0.9 else 0
            if vote == 0:
                run, reported = 0, 0
            else:
                reported = vote if run > 0 else reported
                run += 1
        states.append(reported)
    return np.array(states, dtype=np.int32)


def aim_convolutions(network, features):
    """Scales every layer so that its outputs stay in the live part of hardswish and the shortcuts
    keep their say, one layer after another."""

    def run():
        network(features)

    layers = [(network.frame, 0.0, 0.5), (network.stem, 0.5, 1.5)]
    for block in network.blocks:
        layers += [(block.conv_a, 0.5, 1.5), (block.point_a, 0.0, 0.5), (block.conv_b, 0.5, 1.5),
                   (block.point_b, 0.0, 0.5), (block.conv_c, 0.0, 1.0)]  # fmt: skip
    layers += [(network.head, 0.5, 1.5), (network.output, 0.0, 1.5)]
    for layer, mean, deviation in layers:
        calibration.aim_output(layer, mean, deviation, run)


class LipsyncRecipe(Recipe):
    CLIPS = 48
    HOPS = 200

    def make(self, speech):
        network = LipsyncNetwork()
        clips = (speech.noisy(count=self.CLIPS, frames=self.HOPS) * 32768).round().clamp(-32768, 32767)
        per_clip = [feature_windows(cepstra(clip.numpy())).float() for clip in clips]
        aim_convolutions(network, torch.cat(per_clip))
        rows = [network(windows)[0] for windows in per_clip]
        windows = torch.cat([windows_of(clip_rows) for clip_rows in rows])
        nn.init.uniform_(network.window.temporal.weight, -0.2, 0.2)
        calibration.calibrate_norms(network.window, windows)
        # Confident enough now and then for the state to move.
        calibration.aim_output(network.window.output, 0.0, 3.0, lambda: network.window(windows))
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        # Voice, a pause and a quieter voice: 130 hops, so that five windows are evaluated.
        voice = torch.cat([signals.synthetic_voice(60, 3), torch.zeros(20 * signals.HOP),
                           signals.synthetic_voice(50, 4, dbfs=-34)])  # fmt: skip
        return {"pcm": (voice * 32768).round().to(torch.int16).numpy()}

    def run(self, weights, inputs):
        network = archives.from_arrays(LipsyncNetwork(), weights).double()
        rows_in = np.float32(cepstra(inputs["pcm"]))
        rows, logits = network(feature_windows(rows_in).double())
        probabilities = network.window(windows_of(rows)).softmax(-1)
        return {
            "cepstra": rows_in,
            "scores": archives.as_float32(logits.softmax(-1)),
            "rows": archives.as_float32(rows),
            "window_probabilities": archives.as_float32(probabilities),
            "window_states": window_states(probabilities.numpy(), len(rows)),
        }


RECIPES = [LipsyncRecipe("lipsync")]
