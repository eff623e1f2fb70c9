"""The Presenter network: the dense U-Net in 13-bit codes over the raw spectrum, with a side
classifier whose level and state decisions condition its recurrent bottleneck."""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, layers, masks, signals
from training import quantized_blocks as blocks
from training.networks.denoise_quantized import QuantizedDenoiser, QuantizedDenoiserRecipe
from training.quantiser import CODES13, integer_layers

f32 = np.float32
MODES = (10, 11, 12, 14)
FRAMES_PER_DECISION = 10


class LevelModel:
    """Two Gaussian states of one level, followed by a hidden-Markov forward step."""

    def __init__(self, means, deviations, bounds, separation, threshold, spread, rates):
        self.weights = np.array([0.5, 0.5], f32)
        self.means = np.array(means, f32)
        self.variances = np.array([144, 144], f32)
        self.posteriors = np.array([0.5, 0.5], f32)
        self.max_variances = np.square(np.array(deviations, f32))
        self.bounds, self.separation = [f32(b) for b in bounds], f32(separation)
        self.threshold = self.prior = f32(threshold)
        self.spread, self.rates = f32(spread), [f32(r) for r in rates]

    def update(self, x):
        x = f32(x)
        stay = np.array([[0.99, 0.01], [0.01, 0.99]], f32)
        prior = (self.posteriors[:, None] * stay).sum(axis=0, dtype=f32)
        v = self.variances + f32(1e-8)
        d = x - self.means
        density = np.exp((f32(1) / v * d * d) * f32(-0.5))
        likelihood = density / (np.sqrt(v * f32(6.283185)) + f32(1e-8))
        joint = likelihood * prior
        posteriors = joint / (joint[0] + joint[1] + f32(1e-8))
        self.posteriors = prior if not posteriors.any() else posteriors
        winner = 1 if self.posteriors[0] <= self.posteriors[1] else 0
        rate = np.where(np.arange(2) == winner, f32(0.02), f32(0.02) * f32(0.1)).astype(f32)
        self.weights = self.weights + (self.posteriors - self.weights) * rate
        step = rate * self.posteriors
        self.means = self.means + (x - self.means) * step
        spread = np.square(x - self.means)
        self.variances = np.minimum(step * (spread - self.variances) + self.variances, f32(5000))
        self.weights = self.weights / (self.weights[0] + self.weights[1] + f32(1e-8))

    def update_threshold(self):
        high = 0 if self.means[0] > self.means[1] else 1
        (w_lo, w_hi), (mu_lo, mu_hi), (v_lo, v_hi) = (
            (values[1 - high], values[high])
            for values in (self.weights, self.means, self.variances)
        )
        low_bound, high_bound = self.bounds
        narrow = self.max_variances[0] > v_lo and self.max_variances[1] > v_hi
        if min(w_lo, w_hi) > f32(0.2) and narrow and mu_hi - mu_lo > self.separation:
            below = max(low_bound, mu_hi - f32(2) * self.spread * np.sqrt(v_hi))
            new = min(below, (np.sqrt(v_lo) + mu_lo + below) * f32(0.5))
        else:
            mean = w_lo * mu_lo + w_hi * mu_hi
            var = (v_lo + np.square(mu_lo - mean)) * w_lo + (v_hi + np.square(mu_hi - mean)) * w_hi
            t = max(low_bound, mean - np.sqrt(var) * self.spread) * f32(0.7) + self.prior * f32(0.3)
            new = min(high_bound, max(low_bound, t))
        rate = self.rates[0] if new > self.threshold else self.rates[1]
        self.threshold = (f32(1) - rate) * self.threshold + new * rate


class Levels:
    """Four levels, entered 1.5 above their midpoints and left 0.5 below them."""

    def __init__(self, levels, cap):
        self.levels, self.cap, self.index = np.array(levels, f32), cap, 0

    def step(self, x):
        mid = lambda i: (self.levels[i] + self.levels[i - 1]) * f32(0.5)  # noqa: E731
        if self.index <= 2 and x >= f32(1.5) + mid(self.index + 1):
            self.index += 1
        elif self.index >= 1 and mid(self.index) - f32(0.5) >= x:
            self.index -= 1
        return min(self.index, self.cap)


def level_trackers(mode):
    spreads = {10: (1.5, 1.5), 11: (1.0, 1.2), 12: (1.2, 1.3), 14: (1.5, 1.5)}[mode]
    quick = mode in (11, 12)
    a = LevelModel((25, 45), (12, 10), (12, 72), 12, 30, spreads[0],
                   (0.1, 0.001) if quick else (0.05, 0.002))  # fmt: skip
    b = LevelModel((-44, -25), (10, 8), (-55, -15), 14, -42 if quick else -44, spreads[1],
                   (0.1, 0.005) if quick else (0.05, 0.005))  # fmt: skip
    return (a, Levels((24, 30, 36, 42), 3)), (b, Levels((-48, -44, -40, -36), 2))


class StateScore:
    """Rises while the rate q says so; a score above 0.9 at 101 of the last 600 decisions enters
    state 1, and more than 600 decisions in a row below 0.5 leave it."""

    def __init__(self):
        self.score, self.state, self.window, self.low_run = f32(0), 0, [], 0

    def decide(self, p, q):
        if p > f32(0.95) or q <= f32(0.02):
            self.score -= self.score * (f32(0.001) if p > f32(0.95) else f32(0.003))
        else:
            self.score += (f32(1) - self.score) * f32(0.5) * min(q, f32(0.1))
        self.score = f32(min(max(self.score, f32(0)), f32(1)))
        if self.state == 0:
            high = int(self.score > f32(0.9))
            if high or self.window:
                self.window = (self.window + [high])[-600:]
                if sum(self.window) >= 101:
                    self.state = 1
                elif sum(self.window) == 0:
                    self.window = []
        elif self.score < f32(0.5):
            self.low_run += 1
            if self.low_run > 600:
                self.state, self.window = 0, []
        else:
            self.low_run = 0


class Decisions:
    """What one frame in ten decides from the side classifier's a, b, p and q: p gates the level
    models, which track a x 60 + 12 and b x 40 - 55, and with q moves the state score."""

    def __init__(self, mode):
        self.mode = mode
        (self.model_a, self.levels_a), (self.model_b, self.levels_b) = level_trackers(mode)
        self.score = StateScore()
        self.index_a = self.index_b = 0

    def decide(self, a, b, p, q):
        self.score.decide(p, q)
        if p >= f32(0.95):
            features = (a * f32(60) + f32(12), b * f32(40) - f32(55))
            for model, x in zip((self.model_a, self.model_b), features):
                model.update(x)
                model.update_threshold()
        self.index_a = self.levels_a.step(self.model_a.threshold)
        self.index_b = self.levels_b.step(self.model_b.threshold)

    def row(self):
        """The conditioning rows of the frame: (level a, level b, state)."""
        return (0, 0, self.score.state) if self.mode == 14 else (self.index_a, self.index_b, 1)


class SideClassifier(nn.Module):
    """Three branches of frame statistics over the bottleneck; decides one frame in ten."""

    def __init__(self):
        super().__init__()
        self.dense = nn.ModuleList(nn.Linear(128, 16) for _ in range(3))
        self.convs = nn.ModuleList(nn.Conv1d(16, 16, taps) for taps in (10, 20, 10))
        self.heads = nn.ModuleList(nn.Linear(32, 1) for _ in range(2))
        self.gate_dense = nn.Linear(32, 8)
        self.gru = layers.UpdateFirstGru(8, 8)
        self.gate_head = nn.Linear(8, 2)

    def run(self, bottleneck, mode):
        """[frames, 128] to the conditioning rows of every frame: (level a, level b, state)."""
        histories = [torch.zeros(1, 16, taps, dtype=bottleneck.dtype) for taps in (10, 20, 10)]
        outputs = [torch.zeros(1, 16, 10, dtype=bottleneck.dtype) for _ in range(3)]
        gate_state = torch.zeros(1, 1, 8, dtype=bottleneck.dtype)
        decisions = Decisions(mode)
        rows = []
        for frame, z in enumerate(bottleneck, start=1):
            stats = []
            for k in range(3):
                new = torch.relu(self.dense[k](z))[None, :, None]
                histories[k] = torch.cat([histories[k][..., 1:], new], dim=-1)
                new = torch.relu(self.convs[k](histories[k]))
                outputs[k] = torch.cat([outputs[k][..., 1:], new], dim=-1)
                stats.append(torch.cat([outputs[k].mean(-1), outputs[k].var(-1)], dim=-1)[0])
            if frame % FRAMES_PER_DECISION == 0:
                a, b = (f32(torch.sigmoid(head(s)).item()) for head, s in zip(self.heads, stats))
                _, gate_state = self.gru(self.gate_dense(stats[2])[None, None], gate_state)
                p, q = (f32(v) for v in torch.sigmoid(self.gate_head(gate_state[0, 0])).tolist())
                decisions.decide(a, b, p, q)
            rows.append(decisions.row())
        return rows

    def decision_logits(self, bottleneck):
        """[clips, frames, 128] to the logits of a, b, p and q at every decision, as `run` has
        them before its sigmoids: [clips, decisions, 4]."""
        stats = []
        for dense, conv in zip(self.dense, self.convs):
            x = torch.relu(dense(bottleneck)).transpose(1, 2)
            x = torch.relu(conv(F.pad(x, (conv.kernel_size[0] - 1, 0))))
            windows = F.pad(x, (FRAMES_PER_DECISION - 1, 0)).unfold(-1, 10, 1)
            x = torch.cat([windows.mean(-1), windows.var(-1)], dim=1)
            stats.append(x[..., FRAMES_PER_DECISION - 1 :: FRAMES_PER_DECISION].transpose(1, 2))
        a, b = (head(x)[..., 0] for head, x in zip(self.heads, stats))
        states, _ = self.gru(self.gate_dense(stats[2]))
        return torch.stack([a, b, *self.gate_head(states).unbind(-1)], dim=-1)


class Presenter(QuantizedDenoiser):
    # Every Presenter mode shapes its mask as this one does.
    model_id = 10

    def __init__(self):
        super().__init__()
        self.mode = MODES[0]
        self.unet = blocks.DenseUnet(CODES13)
        self.side = SideClassifier()
        self.bottleneck = nn.Linear(128, 128)
        self.level_rows_a = nn.Parameter(0.3 * torch.randn(5, 128))
        self.level_rows_b = nn.Parameter(0.3 * torch.randn(5, 128))
        self.state_rows = nn.Parameter(0.3 * torch.randn(2, 128))
        self.grus = nn.ModuleList(layers.UpdateFirstGru(128, 128) for _ in range(2))
        self.high_band = blocks.standard_high_band(CODES13)
        self.taught_rows = self.decision_logits = None

    @property
    def heads(self):
        return self.unet.heads

    def conditioned(self, z, frames):
        """[clips * frames, 128, 1] to the bottleneck's input, with each frame's rows added.

        The rows are the side classifier's own, unless training has set `taught_rows` [clips,
        frames, 3]; then the side classifier's `decision_logits` are kept for its loss.
        """
        clips = z[..., 0].unflatten(0, (-1, frames))
        if self.taught_rows is None:
            rows = torch.tensor([self.side.run(clip, self.mode) for clip in clips])
        else:
            rows = self.taught_rows
            self.decision_logits = self.side.decision_logits(clips)
        tables = [self.level_rows_a, self.level_rows_b, self.state_rows]
        added = sum(table[rows[..., i]] for i, table in enumerate(tables))
        return (self.bottleneck(clips) + added.to(clips.dtype)).flatten(0, 1)[..., None]

    def unbounded_mask(self, spectra):
        frames = spectra.shape[1]

        def recurrence(z):
            x = self.conditioned(z, frames)
            for gru in self.grus:
                x = gru.over_time(x, frames)
            return x

        features = torch.cat([spectra, masks.normalized_magnitude(spectra)], dim=2)
        return self.unet(features.flatten(0, 1), recurrence)


class EveryFixtureMode(nn.Module):
    """Runs the Presenter in both of the fixture's modes, and keeps the closest that each layer
    came to a tie in either."""

    def __init__(self, network):
        super().__init__()
        self.network = network

    def forward(self, *streams):
        layers = integer_layers(self.network)
        closest = [np.inf] * len(layers)
        for mode in (10, 14):
            self.network.mode = mode
            self.network(*streams)
            closest = [np.minimum(c, layer.tie_distance) for c, layer in zip(closest, layers)]
        for layer, distance in zip(layers, closest):
            layer.tie_distance = distance


class PresenterRecipe(QuantizedDenoiserRecipe):
    # Three decisions, on frames 10, 20 and 30.
    FIXTURE_FRAMES = 32
    FIXTURE_SEEDS = (3, 4)

    def __init__(self):
        super().__init__("presenter", Presenter)

    def calibration_streams(self, speech):
        # Loud speech too: the raw spectrum's bins reach 256.
        levels = [(-40, -12), (-12, -1)]
        lower = torch.cat([speech.noisy(12, 100, dbfs) for dbfs in levels])
        upper = torch.cat([speech.noisy(12, 100, (low - 15, high - 13)) for low, high in levels])
        return [signals.stft(samples) for samples in (lower, upper)]

    def prepare(self, network):
        # The gate opens, so that the level models learn; the rate stays low.
        network.side.gate_head.bias.copy_(torch.tensor([4.0, -1.0]))

    def tie_checked(self, network):
        return EveryFixtureMode(network)

    def run(self, weights, inputs):
        network = self.load(weights)
        streams = [torch.from_numpy(inputs[name]).double()[None] for name in self.STREAMS]
        outputs = {}
        for mode in (10, 14):
            network.mode = mode
            mask, gains = (archives.as_float32(each[0]) for each in network(*streams))
            outputs[f"mask_{mode}"], outputs[f"high_band_gains_{mode}"] = mask, gains
        return outputs


RECIPES = [PresenterRecipe()]
