"""Trains the speaker embedding network and the overlap detector.

The embedding network learns a margin softmax over speakers (each speed-changed copy being a
further speaker) together with a term on the cosines between the windows of a batch. The modules
compare embeddings with fixed thresholds: a segment joins a speaker from a cosine of 0.65, and
different speakers should stay below 0.4. The pair term pulls one speaker's windows above
SAME_TARGET and pushes other speakers' below OTHER_TARGET, with room to spare for unseen speakers.
In some batches the speakers share two channels, as the voices of one meeting share its room and
noise: what they share must not draw different speakers together.

A checkpoint holds everything a run needs to go on. Batch `n` is drawn from a generator seeded with
(seed, n), so a resumed run takes the same steps as one that was never stopped.
"""

import contextlib
import ctypes
import dataclasses
import hashlib
import math
import os
import pathlib

import numpy as np
import torch
from torch.nn import functional as F
from torch.utils.checkpoint import checkpoint

from training import archives, onednn, runs, signals, speaker_evaluation
from training.data import corpus, speakers
from training.networks import speaker as networks

DEVELOPMENT_SEED = corpus.SPLIT_SEED + 1
DEVELOPMENT_SPEAKERS = 24
CENTRE_SEED = corpus.SPLIT_SEED + 2
SETS = ("campp", "osd")
SAME_TARGET = 0.8
OTHER_TARGET = 0.15
# Each window's closest other speaker in the batch is pushed below this, well short of 0.4.
HARDEST_TARGET = 0.3
# Pushing each window's closest other speaker away also pulls one speaker's windows apart: without
# more weight on holding them together, one speaker's cosines sink under the join threshold.
SAME_WEIGHT = 3.0
# Different speakers' cosines are also drawn toward 0 from either side: embeddings that spread over
# few directions put many pairs of strangers close together.
SPREAD_WEIGHT = 0.25
PAIR_WEIGHT = 4.0
MARGIN = 0.3
HEAD_RATE = 5.0
SCALE = 30.0
WARM_UP_STEPS = 100
# The share of batches whose windows are whole; the others are from 0.6 s to 3 s long.
WHOLE_SHARE = 0.4
SHORTEST_S = 0.6
# Window lengths are whole multiples of this: a few shapes, whose buffers the allocator can reuse,
# rather than a new size for every batch, which leaves the heap ever more fragmented.
LENGTH_STEP_S = 0.2
# Tells the generators of shared channels from those of windows.
SHARED_CHANNEL_TAG = 1 << 20
# Overlap detection: a false "overlap" costs a segment its say, so single talkers weigh more.
ONE_TALKER_WEIGHT = 2.0


@dataclasses.dataclass
class Options(runs.Options):
    threads: int = 3
    speakers: int = 32  # per batch; the overlap detector's batch has twice as many windows
    per_speaker: int = 2
    # The share of the embedding network's batches whose speakers share channels.
    shared_channel_share: float = 0.0
    learning_rate: float = 2e-3
    minutes: float = 60.0  # the length of the learning-rate schedule, in training time
    # The pair term's weight, and the cosine under which it pushes each window's closest other
    # speaker: unseen voices lie closer together than the training speakers do.
    pair_weight: float = PAIR_WEIGHT
    hardest_target: float = HARDEST_TARGET


def network_of(set_name):
    return networks.EmbeddingNetwork() if set_name == "campp" else networks.OverlapNetwork()


def recompute_in_backward(network):
    """Keeps only the inputs of the front end's blocks and of the backbone's growing layers for
    back propagation, and runs each again when its gradient is wanted.

    Each growing layer would otherwise keep a normalised and a rectified copy of everything grown
    before it, and the front end its full-resolution maps: a batch of 64 whole windows peaked at
    5.8 GB so, and at 3.8 GB this way. The network and what it computes stay as they are.
    """
    front_end = network.front_end
    layers = [layer for block in network.backbone.blocks for layer in block.layers]
    for block in [front_end.stem, *front_end.blocks, front_end.final, *layers]:

        def forward(*inputs, block=block, plain=block.forward):
            if not (block.training and torch.is_grad_enabled()):
                return plain(*inputs)
            runs = []

            def run(*inputs):
                held = norms_held(block) if runs else contextlib.nullcontext()
                runs.append(True)
                with held:
                    return plain(*inputs)

            return checkpoint(run, *inputs, use_reentrant=False)

        block.forward = forward


@contextlib.contextmanager
def norms_held(module):
    """Keeps the running statistics of `module`'s norms as they are: a block run again for its
    gradient sees the batch that its first run has already counted."""
    norms = [m for m in module.modules() if isinstance(m, torch.nn.modules.batchnorm._BatchNorm)]
    momenta = [norm.momentum for norm in norms]
    for norm in norms:
        norm.momentum = 0.0
    try:
        yield
    finally:
        for norm, momentum in zip(norms, momenta):
            norm.momentum = momentum


def hold_less_heap():
    """One heap for all threads, so that what one frees another can use."""
    try:
        ctypes.CDLL("libc.so.6").mallopt(-8, 1)  # M_ARENA_MAX
    except OSError:
        pass


def pool_cache(speech):
    """Where the pools of these speech folders are kept between runs, out of the repository."""
    folders = ",".join(str(folder.resolve()) for folder in corpus.folders_of(speech))
    key = hashlib.sha1(folders.encode()).hexdigest()[:12]
    home = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache"))
    return home / "quorvelex" / f"training-speakers-{key}.pickle"


def development_speakers(pools):
    """The training side's speakers kept from training: some of LibriSpeech's, of one recording
    each, as many of speechocean762's, whose windows can come from different sentences, and some
    of each source of spoken words; no Debian voice."""
    several = [name for name, pool in pools.items()
               if corpus.source_of(name) == corpus.SPEECHOCEAN and len(pool) > 1]  # fmt: skip
    single = [name for name in pools if corpus.source_of(name) == corpus.LIBRISPEECH]
    words = {name: sum(map(len, pool)) / signals.RATE for name, pool in pools.items()
             if corpus.source_of(name) in corpus.WORD_SOURCES}  # fmt: skip
    return {name for names in (single, several)
            for name in corpus.choose_held_out(names, DEVELOPMENT_SEED, DEVELOPMENT_SPEAKERS)
            } | speakers.set_aside_words(words, DEVELOPMENT_SEED)  # fmt: skip


def training_sides(options):
    """(training pools, development pools, recordings): the development speakers are some of the
    training side's, kept from training to check and shape the final layers on; the recordings
    give the noises, measured rooms and babble of the training side, without the development
    speakers."""
    split = corpus.split_for(options.speech)
    pools = speakers.speaker_pools(options.speech, split, held_out=False,
                                   cache=pool_cache(options.speech))  # fmt: skip
    chosen = development_speakers(pools)
    sides = [{name: pool for name, pool in pools.items() if (name in chosen) == development}
             for development in (False, True)]  # fmt: skip
    recordings = corpus.Corpus.load(options.speech, options.noise, split, False, options.rooms)
    recordings.speech = [path for path in recordings.speech
                         if corpus.speaker_of(path) not in chosen]  # fmt: skip
    return *sides, recordings


def training_side(options, development=False):
    """The pools and noises that training draws on, or those of the development speakers."""
    training, kept, recordings = training_sides(options)
    return (kept if development else training), recordings.every_noise


def windows_of(set_name, pools, recordings):
    """The windows that a set trains or is checked on, through the recordings' noises and rooms."""
    kind = speakers.SpeakerWindows if set_name == "campp" else speakers.Overlaps
    return kind(pools, recordings.every_noise, rooms=recordings.rooms, babble=recordings.speech)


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


def hardest_others(embeddings, labels):
    """Each window's highest cosine to a window of another class."""
    unit = F.normalize(embeddings)
    same = labels[:, None] == labels[None, :]
    return (unit @ unit.T).masked_fill(same, -1.0).amax(1)


def pair_loss(same, other, hardest, hardest_target=HARDEST_TARGET):
    return (SAME_WEIGHT * F.relu(SAME_TARGET - same).square().mean()
            + F.relu(other - OTHER_TARGET).square().mean()
            + F.relu(hardest - hardest_target).square().mean()
            + SPREAD_WEIGHT * other.square().mean())  # fmt: skip


class Run(runs.CheckpointedRun):
    """One training run of either set, from scratch or from its checkpoint."""

    options_type = Options
    start_gives_weights_alone = True

    def __init__(self, options):
        self.options = options
        torch.manual_seed(options.seed)
        pools, self.development_pools, self.recordings = training_sides(options)
        self.network = network_of(options.set_name)
        if options.set_name == "campp":
            recompute_in_backward(self.network)
        if options.start_from:
            runs.load_start(self.network, options.start_from)
        parameters = [{"params": list(self.network.parameters())}]
        self.head_to_centre = False
        if options.set_name == "campp":
            self.windows = windows_of("campp", pools, self.recordings)
            self.head = MarginSoftmax(512, self.windows.classes)
            # Each centre is in few batches, so it moves faster than the network.
            parameters.append({"params": list(self.head.parameters()), "scale": HEAD_RATE})
            # Centred before the first step, unless a resumed run brings its own head.
            self.head_to_centre = bool(options.start_from)
        else:
            self.windows = windows_of("osd", pools, self.recordings)
            self.head = None
            # The logits pass through a ReLU: both start above zero, or neither learns.
            if not options.start_from:
                with torch.no_grad():
                    self.network.dense[-1].norm.bias.fill_(2.0)
        self.optimiser = torch.optim.AdamW(parameters, options.learning_rate, weight_decay=1e-4)
        self.step = 0
        self.trained_seconds = 0.0

    @torch.no_grad()
    def centre_head(self, per_class=3, batch=64):
        """Puts each class's centre on the mean direction of a few of its windows, so that a
        network that has already learnt starts with a head that agrees with it."""
        self.network.eval()
        labels = np.tile(np.arange(self.windows.classes), per_class)
        sums = torch.zeros_like(self.head.centres)
        # The processes share the windows out, each drawn from a generator of its own.
        mine = runs.share(len(labels))
        for start in range(mine.start, mine.stop, batch):
            numbers = range(start, min(start + batch, mine.stop))
            clips = [self.windows.window(labels[i], np.random.default_rng(
                [self.options.seed, CENTRE_SEED, i]), networks.WINDOW_SAMPLES) for i in numbers]
            embeddings, _ = self.network(networks.filterbank(torch.from_numpy(np.stack(clips))))
            sums.index_add_(0, torch.from_numpy(labels[numbers.start : numbers.stop]),
                            F.normalize(embeddings))  # fmt: skip
            runs.release_freed_memory()
        self.head.centres.copy_(F.normalize(runs.summed(sums)))

    def closest(self, anchor, speakers_taken):
        """The class of a speaker not yet taken whose centre lies closest to `anchor`'s."""
        with torch.no_grad():
            centres = F.normalize(self.head.centres)
            similarities = (centres @ centres[anchor]).numpy()
        taken = np.isin(np.arange(len(similarities)) // len(speakers.SPEEDS), list(speakers_taken))
        return int(np.argmax(np.where(taken, -np.inf, similarities)))

    def extra_state(self):
        return {"head": self.head.state_dict() if self.head else None}

    def save(self):
        super().save()
        if self.head:
            self.report_development()

    @torch.no_grad()
    def report_development(self):
        """Prints how the development speakers' windows fare, the same windows every time."""
        if not hasattr(self, "development"):
            rng = np.random.default_rng([self.options.seed, DEVELOPMENT_SEED])
            development = windows_of("campp", self.development_pools, self.recordings)
            self.development = development_windows(development, rng)
        self.network.eval()
        for clips, labels, condition in self.development:
            report_cosines(self.network, clips, labels, f"step {self.step}, {condition}")

    def load_extra_state(self, state):
        if self.head:
            self.head.load_state_dict(state["head"])
            self.head_to_centre = False

    def length(self, rng):
        if self.options.set_name == "osd":
            seconds = rng.uniform(1.0, 3.0)
        elif rng.random() < WHOLE_SHARE:
            return networks.WINDOW_SAMPLES
        else:
            seconds = rng.uniform(SHORTEST_S, 3.0)
        return int(round(seconds / LENGTH_STEP_S) * LENGTH_STEP_S * signals.RATE)

    def examples(self):
        if self.options.set_name == "campp":
            return self.options.speakers * self.options.per_speaker
        return 2 * self.options.speakers

    def batch(self, step):
        """The windows of batch `step`, and its labels. The embedding network's windows are this
        process's share of the batch, each drawn from a generator of its own, and its labels those
        of the whole batch."""
        rng = np.random.default_rng([self.options.seed, step])
        length = self.length(rng)
        if self.options.set_name == "campp":
            per_speaker = self.options.per_speaker
            labels, firsts = self.windows.draw_classes(rng, self.options.speakers, per_speaker,
                                                       self.closest)  # fmt: skip
            shared = self.options.shared_channel_share and rng.random() < (
                self.options.shared_channel_share)

            def channel(k):
                # Every window of one of the two channels draws its colour, room, level and noise
                # from a generator seeded alike.
                if shared:
                    return np.random.default_rng([self.options.seed, step, k % per_speaker % 2,
                                                  SHARED_CHANNEL_TAG])  # fmt: skip
                return None

            windows = np.stack([self.windows.window(labels[k], np.random.default_rng(
                [self.options.seed, step, k]), length, firsts[k], channel(k))
                for k in runs.share(len(labels))])  # fmt: skip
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
        embeddings = runs.gathered(embeddings, len(labels))
        # From scratch, the margin grows in over the first part of the schedule.
        progress = min(1.0, self.trained_seconds / (60 * self.options.minutes))
        ramp = 1.0 if self.options.start_from else min(1.0, 5 * progress)
        softmax, accuracy = self.head(embeddings, labels, MARGIN * ramp)
        same, other = pair_cosines(embeddings, labels)
        hardest = hardest_others(embeddings, labels)
        loss = softmax + self.options.pair_weight * pair_loss(same, other, hardest,
                                                              self.options.hardest_target)
        return loss, {"accuracy": float(accuracy), "same": float(same.mean()),
                      "other": float(other.mean()), "hardest": float(hardest.mean())}  # fmt: skip

    def train_step(self):
        if self.head_to_centre:
            self.centre_head()
            self.head_to_centre = False
        self.network.train()
        for group in self.optimiser.param_groups:
            group["lr"] = self.learning_rate() * group.get("scale", 1.0)
        windows, labels = self.batch(self.step)
        # Each process's share of a batch may be only a few windows.
        with onednn.one_tap_convolutions_on_onednn():
            loss, figures = self.losses(windows, labels)
            self.optimiser.zero_grad()
            loss.backward()
        runs.combine_gradients(self)
        torch.nn.utils.clip_grad_norm_(self.network.parameters(), 5.0)
        loss_value = float(loss)
        self.optimiser.step()
        self.step += 1
        del windows, labels, loss
        runs.release_freed_memory()
        return float(loss_value), figures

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


def export(checkpoints, common_direction=0.0):
    """Writes the checkpoint's weight set into models/, after its checks on the development
    speakers.

    The overlap detector's decision is moved toward "one talker" until it flags DECISION_ALARMS of
    the development speakers' single voices. The embedding network's common direction is taken out
    `common_direction` times first.
    """
    network, options, step = trained_network(checkpoints)
    options = Options(**options)
    with torch.no_grad():
        training, development, recordings = training_sides(options)
        windows, rng = development_of(options, development, recordings)
        if options.set_name == "campp":
            if common_direction:
                direction = common_direction_of(network, windows_of("campp", training, recordings))
                take_out(network, direction, common_direction)
            report_development(network, windows, rng)
        else:
            calibrate_decision(network, windows, rng)
        archives.save(archives.model_path(options.set_name), archives.to_arrays(network))
        return options.set_name, step


COMMON_DIRECTION_WINDOWS = 4
COMMON_DIRECTION_SEED = corpus.SPLIT_SEED + 3


def common_direction_of(network, windows):
    """The unit direction that the embeddings of every voice share: the mean of the unit
    embeddings of COMMON_DIRECTION_WINDOWS windows of each training speaker, some of them clean."""
    rng = np.random.default_rng(COMMON_DIRECTION_SEED)
    clips, _ = labelled_windows(windows, rng, COMMON_DIRECTION_WINDOWS, clean_share=0.4)
    mean = F.normalize(embeddings_of(network, clips), dim=1).mean(0)
    return mean / mean.norm()


def take_out(network, direction, times):
    """Makes every embedding `times` units of `direction` less, through the projection's running
    mean. A shared direction draws the centroids of different voices together as they grow."""
    norm = network.projection.norm
    norm.running_mean += times * (norm.running_var + norm.eps).sqrt() * direction


def development_of(options, development=None, recordings=None):
    """The development speakers' windows of a run, and the generator that draws them alike every
    time; from the run's training sides, unless they are given."""
    if development is None:
        _, development, recordings = training_sides(options)
    rng = np.random.default_rng([options.seed, DEVELOPMENT_SEED])
    return windows_of(options.set_name, development, recordings), rng


@torch.no_grad()
def develop(checkpoints, archive=None):
    """Prints how the checkpoint's embedding network, or the float archive of one, fares on the
    run's development speakers: the figures that the run prints at each checkpoint. Returns the
    checkpoint's step."""
    network, options, step = trained_network(checkpoints)
    if archive:
        runs.load_start(network, archive)
    windows, rng = development_of(Options(**options))
    report_development(network, windows, rng)
    return step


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
          f"(below {APART}: {apart:.2f}; 95%: {other.quantile(0.95):.2f})", flush=True)  # fmt: skip


JOIN = 0.65
APART = 0.4


def development_windows(development, rng):
    """[(clips, labels, condition)]: the development speakers' 3 s windows, clean and then through
    rooms and noise."""
    return [(*labelled_windows(development, rng, 4, clean_share), condition)
            for clean_share, condition in ((1.0, "clean"), (0.0, "rooms and noise"))]  # fmt: skip


def report_development(network, development, rng):
    for clips, labels, condition in development_windows(development, rng):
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
