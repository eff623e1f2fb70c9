"""Trains the speaker embedding network and the overlap detector.

The embedding network learns a margin softmax over speakers (each speed-changed copy being a
further speaker) together with a term on the cosines between the windows of a batch. The modules
compare embeddings with fixed thresholds: a segment joins a speaker from a cosine of 0.65, and
different speakers should stay below 0.4. The pair term pulls one speaker's windows above
SAME_TARGET and pushes other speakers' below OTHER_TARGET, with room to spare for unseen speakers.

A checkpoint holds everything a run needs to go on. Batch `n` is drawn from a generator seeded with
(seed, n), so a resumed run takes the same steps as one that was never stopped.
"""

import dataclasses
import math
import pathlib

import numpy as np
import torch
from torch.nn import functional as F

from training import archives, runs, signals, speaker_evaluation
from training.data import corpus, speakers
from training.networks import speaker as networks

DEVELOPMENT_SEED = corpus.SPLIT_SEED + 1
DEVELOPMENT_SPEAKERS = 24
SETS = ("campp", "osd")
SAME_TARGET = 0.8
OTHER_TARGET = 0.15
PAIR_WEIGHT = 4.0
MARGIN = 0.25
SCALE = 30.0
WARM_UP_STEPS = 100
# The share of batches whose windows are whole; the others are from 0.6 s to 3 s long.
WHOLE_SHARE = 0.4
SHORTEST_S = 0.6
# Overlap detection: a false "overlap" costs a segment its say, so single talkers weigh more.
ONE_TALKER_WEIGHT = 2.0


@dataclasses.dataclass
class Options(runs.Options):
    threads: int = 3
    speakers: int = 32  # per batch; the overlap detector's batch has twice as many windows
    per_speaker: int = 2
    learning_rate: float = 2e-3
    minutes: float = 60.0  # the length of the learning-rate schedule, in training time


def network_of(set_name):
    return networks.EmbeddingNetwork() if set_name == "campp" else networks.OverlapNetwork()


def training_side(options, development=False):
    """The pools and noises that training draws on, or those of the development speakers: some of
    the training side's, kept from training to check and shape the final layers on."""
    split = corpus.split_for(options.speech)
    cache = pathlib.Path(options.checkpoints).parent / "training_speakers.pickle"
    pools = speakers.speaker_pools(options.speech, split, held_out=False, cache=cache)
    chosen = set(corpus.choose_held_out([name for name in pools if name.isdigit()],
                                        DEVELOPMENT_SEED, DEVELOPMENT_SPEAKERS))  # fmt: skip
    pools = {name: pool for name, pool in pools.items() if (name in chosen) == development}
    noises = corpus.recordings(options.noise)
    noises = [path for path in noises if not split.is_held_out_noise(path)]
    return pools, noises + corpus.debian_noises()


class MarginSoftmax(torch.nn.Module):
    """Cosines to one learned centre per class, the true class's less a margin, times a scale."""

    def __init__(self, dimensions, classes):
        super().__init__()
        self.centres = torch.nn.Parameter(torch.randn(classes, dimensions) / math.sqrt(dimensions))

    def forward(self, embeddings, labels, margin):
        cosines = F.normalize(embeddings) @ F.normalize(self.centres).T
        logits = SCALE * (cosines - margin * F.one_hot(labels, cosines.shape[1]))
        accuracy = (cosines.argmax(1) == labels).float().mean()
        return F.cross_entropy(logits, labels), accuracy


def pair_cosines(embeddings, labels):
    """The cosines of every two windows of a batch: those of one class, and those of two."""
    unit = F.normalize(embeddings)
    cosines = unit @ unit.T
    same = labels[:, None] == labels[None, :]
    upper = torch.ones_like(same).triu(1)
    return cosines[same & upper], cosines[~same & upper]


def pair_loss(same, other):
    return F.relu(SAME_TARGET - same).square().mean() + F.relu(other - OTHER_TARGET).square().mean()


class Run(runs.CheckpointedRun):
    """One training run of either set, from scratch or from its checkpoint."""

    options_type = Options

    def __init__(self, options):
        self.options = options
        torch.manual_seed(options.seed)
        pools, noises = training_side(options)
        self.network = network_of(options.set_name)
        if options.start_from:
            runs.load_start(self.network, options.start_from)
        parameters = list(self.network.parameters())
        if options.set_name == "campp":
            self.windows = speakers.SpeakerWindows(pools, noises)
            self.head = MarginSoftmax(512, self.windows.classes)
            parameters += list(self.head.parameters())
        else:
            self.windows = speakers.Overlaps(pools, noises)
            self.head = None
            # The logits pass through a ReLU: both start above zero, or neither learns.
            with torch.no_grad():
                self.network.dense[-1].norm.bias.fill_(2.0)
        self.optimiser = torch.optim.AdamW(parameters, options.learning_rate, weight_decay=1e-4)
        self.step = 0
        self.trained_seconds = 0.0

    def extra_state(self):
        return {"head": self.head.state_dict() if self.head else None}

    def load_extra_state(self, state):
        if self.head:
            self.head.load_state_dict(state["head"])

    def length(self, rng):
        if self.options.set_name == "osd":
            return int(rng.uniform(1.0, 3.0) * signals.RATE)
        if rng.random() < WHOLE_SHARE:
            return networks.WINDOW_SAMPLES
        return int(rng.uniform(SHORTEST_S, 3.0) * signals.RATE)

    def batch(self, step):
        rng = np.random.default_rng([self.options.seed, step])
        length = self.length(rng)
        if self.options.set_name == "campp":
            windows, labels = self.windows.batch(rng, self.options.speakers,
                                                 self.options.per_speaker, length)  # fmt: skip
        else:
            windows, labels = self.windows.batch(rng, 2 * self.options.speakers, length)
        return torch.from_numpy(windows), torch.from_numpy(np.asarray(labels, np.int64))

    def learning_rate(self):
        progress = min(1.0, self.trained_seconds / (60 * self.options.minutes))
        warm = min(1.0, (self.step + 1) / WARM_UP_STEPS)
        decay = 0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * progress))
        return self.options.learning_rate * warm * decay

    def losses(self, windows, labels):
        """(loss, {figure: value}) of one batch."""
        if self.options.set_name == "osd":
            logits = self.network(networks.filterbank(networks.peak_normalized(windows)))
            weights = torch.tensor([ONE_TALKER_WEIGHT, 1.0])
            loss = F.cross_entropy(logits, labels, weight=weights)
            accuracy = (logits.argmax(1) == labels).float().mean()
            return loss, {"accuracy": float(accuracy)}
        embeddings, _ = self.network(networks.filterbank(windows))
        # The margin grows in over the first part of the schedule.
        progress = min(1.0, self.trained_seconds / (60 * self.options.minutes))
        softmax, accuracy = self.head(embeddings, labels, MARGIN * min(1.0, 5 * progress))
        same, other = pair_cosines(embeddings, labels)
        loss = softmax + PAIR_WEIGHT * pair_loss(same, other)
        return loss, {"accuracy": float(accuracy), "same": float(same.mean()),
                      "other": float(other.mean())}  # fmt: skip

    def train_step(self):
        self.network.train()
        for group in self.optimiser.param_groups:
            group["lr"] = self.learning_rate()
        windows, labels = self.batch(self.step)
        loss, figures = self.losses(windows, labels)
        self.optimiser.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(self.network.parameters(), 5.0)
        self.optimiser.step()
        self.step += 1
        return float(loss), figures

    def train(self, stop_at, report_every=10):
        """Trains until the wall clock passes `stop_at` or a signal asks to stop, then saves."""

        def report(results, seconds):
            reports = [{"loss": loss, **figures} for loss, figures in results]
            means = {name: np.mean([r[name] for r in reports]) for name in reports[0]}
            pace = seconds / len(results)
            print(f"step {self.step}  " + "  ".join(f"{k} {v:.3f}" for k, v in means.items())
                  + f"  lr {self.learning_rate():.2e}  {pace:.1f} s/step"
                  f"  {self.trained_seconds / 60:.1f} min", flush=True)  # fmt: skip

        runs.train_until(self, stop_at, report, report_every)
        self.save()
        print(f"saved step {self.step} to {self.path}", flush=True)


def trained_network(checkpoints):
    """The checkpoint's network, ready for inference, and its options."""
    state = runs.load_checkpoint(checkpoints)
    network = network_of(state["options"]["set_name"])
    network.load_state_dict(state["network"])
    return network.eval(), state["options"], state["step"]


def export(checkpoints):
    """Writes the checkpoint's weight set into models/, after its checks on the development
    speakers.

    The overlap detector's decision is moved toward "one talker" until it flags DECISION_ALARMS of
    the development speakers' single voices.
    """
    network, options, step = trained_network(checkpoints)
    options = Options(**options)
    torch.set_grad_enabled(False)
    pools, noises = training_side(options, development=True)
    rng = np.random.default_rng([options.seed, DEVELOPMENT_SEED])
    if options.set_name == "campp":
        report_development(network, speakers.SpeakerWindows(pools, noises), rng)
    else:
        calibrate_decision(network, speakers.Overlaps(pools, noises), rng)
    archives.save(archives.model_path(options.set_name), archives.to_arrays(network))
    return options.set_name, step


def embeddings_of(network, windows, batch=16):
    batches = (torch.from_numpy(np.stack(windows[i : i + batch]))
               for i in range(0, len(windows), batch))  # fmt: skip
    return torch.cat([network(networks.filterbank(clips))[0] for clips in batches])


def labelled_windows(windows, rng, per_speaker, clean_share):
    """3 s windows of each speaker at its own speed, `clean_share` of them with no more than a
    level, and their speakers."""
    labels = np.repeat(np.arange(len(windows.speakers)) * len(speakers.SPEEDS), per_speaker)
    clips = []
    for label in labels:
        if rng.random() < clean_share:
            speech = speakers.speech_of(windows.pools[label // len(speakers.SPEEDS)], rng,
                                        networks.WINDOW_SAMPLES)  # fmt: skip
            clips.append(signals.at_level(speech, rng.uniform(*speakers.LEVEL_DBFS)))
        else:
            clips.append(windows.window(label, rng, networks.WINDOW_SAMPLES))
    return [clip.astype(np.float32) for clip in clips], labels


def report_cosines(network, clips, labels, name):
    """Prints the equal error rate of labelled windows, and how their cosines lie about the
    diarization thresholds."""
    same, other = pair_cosines(embeddings_of(network, clips), torch.from_numpy(labels))
    rate, _ = speaker_evaluation.equal_error_rate(same.numpy(), other.numpy())
    joined, apart = (same >= JOIN).float().mean(), (other < APART).float().mean()
    print(f"{name}: equal error rate {rate:.3f}; same speaker {same.mean():.3f} "
          f"(at or above {JOIN}: {joined:.2f}), different {other.mean():.3f} "
          f"(below {APART}: {apart:.2f})", flush=True)  # fmt: skip


JOIN = 0.65
APART = 0.4


def report_development(network, development, rng):
    """Prints what the development speakers' 3 s windows give, clean and then through rooms and
    noise."""
    for clean_share, condition in ((1.0, "clean"), (0.0, "rooms and noise")):
        clips, labels = labelled_windows(development, rng, 4, clean_share)
        report_cosines(network, clips, labels, f"development speakers, {condition}")


DECISION_ALARMS = 0.05


def calibrate_decision(network, overlaps, rng, count=200):
    """Moves the overlap logit's offset until the decision flags DECISION_ALARMS of single
    voices."""
    last = network.dense[-1]
    logits = []
    hook = last.register_forward_hook(lambda _, __, output: logits.append(output.squeeze(-1)))
    labels = np.arange(2 * count) % 2
    clips = [overlaps.window(rng, networks.WINDOW_SAMPLES, label) for label in labels]
    for i in range(0, len(clips), 16):
        batch = torch.from_numpy(np.stack(clips[i : i + 16]))
        network(networks.filterbank(networks.peak_normalized(batch)))
    hook.remove()
    logits = torch.cat(logits)
    single, mixed = logits[labels == 0], logits[labels == 1]

    def flagged(values, shift):
        return (F.relu(values[:, 1] - shift) > F.relu(values[:, 0])).float().mean()

    low, high = -20.0, 20.0
    for _ in range(50):
        middle = (low + high) / 2
        low, high = (middle, high) if flagged(single, middle) > DECISION_ALARMS else (low, middle)
    shift = high
    last.norm.bias[1] -= shift
    print(f"development speakers: the overlap offset moves by {-shift:.3f}; the decision flags "
          f"{flagged(single, shift):.3f} of single voices and finds {flagged(mixed, shift):.3f} "
          "of two", flush=True)  # fmt: skip
