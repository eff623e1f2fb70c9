"""Trains the personalised networks: the shared encoder, its speaker head and the denoise heads.

Every clip of a batch belongs to a talker of known speaker. One stretch of the talker's speech,
through a channel of its own, is enrolled as the enrolment module does it: the encoder's feature
histories after each 1.55 s of it and at its end go through the speaker head, and the mean
direction of those embeddings learns a margin softmax over the speakers. A later stretch of the
same talker, mixed with a second talker and noise, is what a denoise head hears, given that
embedding and asked to keep the enrolled talker alone. The denoise
loss reaches the speaker head through the embedding: with 8 talkers a batch, the margin softmax
over some 240 speakers alone left it near chance for hundreds of steps, while the heads need only
tell the enrolled talker from the other. A share of the clips is given the embedding that a module
holds when no one is enrolled, zeros, over a plain noisy mixture whose speech is all to be kept, so
that such a module denoises.

Four stages, each after the first starting from the checkpoint of the one before. The joint stage
trains the encoder and the default head set through mode 7's mask, and the speaker head, from both
losses, on the encoder's features; it starts from the archives, or goes on from trained sets (a
later stage's checkpoint), whose encoder then learns from their pairs. The speaker stage trains the
speaker head alone on enrolments that the encoder, standing still, encodes once (a few of them
renewed each step): each batch holds a few enrolments, from different stretches, of each of many
speakers, and the head learns the margin softmax over all training speakers and a prototype loss,
each enrolment to lie nearer its own speaker's other enrolments than any other speaker's of the
batch. The default stage keeps the encoder and the speaker head as the modules run them: it enrols a
few stretches of each training speaker once, measures the speaker head's standardisation on them,
and trains the default set through mode 7 on those embeddings. The heads stage trains set A, from
the default set, through modes 6 and 15, and the second-branch set through modes 13 and 15, on the
same enrolments; it may run beside the default stage from the same checkpoint. Set B runs modes 9
and 16, whose masks are shaped as mode 7's: it is the default set.

The clips come in pairs, most of them one mixture of two talkers heard once with each enrolled. A
head that ignores the embedding can keep at best one of the two, so the pairs pay for using it as
plain mixtures do not.

A checkpoint holds everything a run needs to go on. The talkers of batch `n` are drawn from a
generator seeded with (seed, n), and each pair of them from one seeded with (seed, n, pair), so a
resumed run takes the same steps as one that was never stopped, at any number of processes, but for
the speaker stage's encoded enrolments, which a resumed run encodes afresh. In the joint, default and
heads stages each process draws its share of the pairs, the joint stage's embeddings standardised by
the statistics of every process's share; the speaker stage's loss couples all of a batch's
enrolments, so every process draws the whole of it.
"""

import copy
import dataclasses
import math
import pathlib

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F
from torch.nn.utils import parametrize

from training import archives, calibration, denoise_training, masks, pse_evaluation, runs, signals
from training import onednn, speaker_evaluation, speaker_training
from training.data import corpus, mixing, speakers
from training.networks import pse

STAGES = ("joint", "speaker", "default", "heads")
# The stages whose processes each draw a share of a batch's pairs.
SHARED_STAGES = ("joint", "default", "heads")
# The third seed of the generators that draw a batch's pairs, one a pair.
PAIR_DRAW = 4
JOINT_VARIANT = 7
# The modes through which each stage after the joint one trains its head sets, in turn.
STAGE_VARIANTS = {"default": (7,), "heads": (6, 13, 15)}
STAGE_SETS = {"default": ("default",), "heads": ("a", "second")}
SET_NAMES = ("pse_encoder", "pse_speaker", "pse_denoise")
# A batch's clips come in pairs of talkers. Shares of the pairs, by default: the empty embedding
# over two plain noisy mixtures; each talker enrolled and alone. The rest are one mixture of both
# talkers, heard twice: once with the first enrolled, once with the second, each time the enrolled
# talker to be kept. The input being the same, only the embedding tells the two targets apart. In
# some of those, one of the talkers is silent, so that one of the two clips is to come out silent.
DEFAULT_SHARE = 0.45
ALONE_SHARE = 0.1
SILENT_SHARE = 0.15
# How many of the pairs with the empty embedding hear clean speech alone, in held runs: the noisy
# mixtures alone let the modes drift on clean speech.
CLEAN_SHARE = 0.2
# Shares of the pairs, for new runs, that hear each talker enrolled with no second voice, to come
# out as heard: clean, at a level from quiet to loud, or clipped, or in noise; and of those clips,
# how many are clipped and how many are in noise. A module that harms its own user's clean speech
# does worse than doing nothing, and the mixtures alone teach the heads to turn down any voice
# that the embedding does not match closely.
KEPT_SHARE = 0.15
KEPT_CLIPPED_SHARE = 0.15
KEPT_NOISY_SHARE = 0.45
KEPT_LEVEL_DBFS = (-45.0, -10.0)
# The peak that a clipped clip was driven to before the 16-bit grid cut it.
KEPT_CLIPPED_PEAK = (1.2, 3.0)
KEPT_SNR_DB = (-5.0, 25.0)
# For new runs: the weight of a loss term of its own over the clips whose enrolled talker is
# heard with no second voice, added to the batch's loss. Its mean is over those clips alone, so
# that weighed as the whole batch they cannot be traded away for the mixtures. Its SNR term counts
# only the clips in noise: on clean speech, whose dB near the ceiling outweighed every mixture's,
# the heads learnt within 300 steps to pass everything, noise and the other talker too; clean and
# clipped speech are held by its spectral terms, which leave no ceiling short of the input.
KEPT_WEIGHT = 1.0
# For new runs: the weight of a loss term of its own over the clips whose enrolled talker is silent
# while another talks, added as the kept term is: so that the other talker is taken down where the
# talker is kept, rather than the kept term teaching the heads to pass every voice. How far the
# other talker falls stops rewarding at SILENCED_CEILING_DB, past what is asked of the modes.
SILENCED_WEIGHT = 1.0
SILENCED_CEILING_DB = 20.0
# For new runs: the share of enrolments made through another channel than their talker's clips
# (pse_evaluation.OTHER_CHANNELS, drawn at random), as a user may enrol on a headset and call
# from a laptop.
OTHER_CHANNEL_SHARE = 0.5
# For new runs: the share of the mixtures of two talkers whose second voice is a speaker of spoken
# words, where the speech folders hold them. Those speakers are never a talker to keep, in any
# stage but the speaker stage, whose enrolments they join: lossy and recorded on their own devices,
# they are the other voices a user's calls bring. The first talker is kept; the same mixture under
# the other training talker's enrolment, neither voice enrolled, is to come out silent.
WORDS_SHARE = 0.3
# The second talker's level against the first's.
OTHER_TALKER_DB = (-6.0, 6.0)
# How many of the enrolled pairs have noise too, at this SNR to the talkers.
NOISY_SHARE = 0.4
SNR_DB = (5.0, 25.0)
# How many enrolment stretches come through noise (the speaker data's own SNRs).
ENROLMENT_NOISY_SHARE = 0.3
# The margin grows in over these steps, as the embeddings first find the speakers.
MARGIN_STEPS = 300
# The encoder's learning rate against the heads'. At the heads' rate its features grew within a
# hundred steps until the denoise head's recurrence saturated and its mask stood still.
ENCODER_RATE = 0.1
# How much each batch moves the batch norms' statistics.
NORM_MOMENTUM = 0.1
# How much faster the head sets' weights on the embedding learn than the rest, in every stage but a
# joint stage from the untrained archives. The embedding comes unit-length, a sixteenth a
# component, where the features are near one each, so that at one rate the heads learn to use the
# features and barely the embedding.
EMBEDDING_RATE = 8.0
# Enrolments of each training speaker in the bank that the stages after the speaker stage draw on.
BANK_ENROLMENTS = 8
# The enrolments on which the speaker head's standardisation is measured.
STANDARDISATION_BATCHES = 24
STANDARDISATION_CLIPS = 16
# How long a training enrolment is: about what a user enrols from, whose embedding the host takes
# as the mean direction of the speaker head's embeddings of each 1.55 s of it. Heads that learnt on
# the embedding of one stretch of 2.5 s, which tells speakers apart only loosely, gave the enrolled
# talker little more weight than the other.
ENROLMENT_SECONDS = 10.0
# How long each enrolment is on which the speaker head's standardisation is measured.
STANDARDISATION_SECONDS = 2.5
# The speaker stage draws on enrolments encoded once: this many stretches of each training
# speaker, each this long, and from each the histories at this many ends, this many frames apart.
CACHED_STRETCHES = 6
CACHED_SECONDS = 4.0
CACHED_ENDS = 3
END_STEP_FRAMES = 75
# The cached stretches of this many speakers are renewed each step, one a speaker: with the same
# few stretches throughout, the head learnt them by heart within 200 steps.
RENEWED_SPEAKERS = 8
# Enrolments a speaker in a batch of the speaker stage, each from another stretch.
ENROLMENTS_PER_SPEAKER = 3
# The scale of the cosines to the batch's speaker centres in the prototype loss.
PROTOTYPE_SCALE = 15.0
# How long each of the two enrolments of a development speaker is, as a user enrols, and at what
# levels.
DEVELOPMENT_ENROLMENT_SECONDS = 10.0
DEVELOPMENT_LEVEL_DBFS = (-32.0, -20.0)
# The development clips on which mode 7 is scored through the network, taking the speakers in turn.
SEPARATION_TRIALS = 96


class Personalised(nn.Module):
    """The three personalised sets, starting from their archives in models/."""

    def __init__(self):
        super().__init__()
        self.encoder = pse.load_encoder()
        self.speaker = archives.from_arrays(pse.SpeakerHead(), load_set("pse_speaker"))
        self.denoiser = archives.from_arrays(pse.PseDenoiser(), load_set("pse_denoise"))

    def enrolled(self, enrolment, batch_statistics=False, weight=None):
        """The speaker head's embeddings [clips, EMBEDDING] of [clips, samples] of enrolment.

        With `batch_statistics`, they are standardised as a batch norm in training would be, by
        the batch's own statistics (of every process's share, given this one's `weight`): the
        head's stored ones stand still while the common part of all embeddings moves as the head
        learns, and would leave every cosine near 1. The stored statistics are measured again once
        training is over.

        The encoder learns from denoising alone: pulled by the speakers' margin softmax as well,
        its features grew until the denoise head's recurrence saturated.
        """
        pooled = self.pooled_windows(enrolment)
        if batch_statistics:
            standardised = runs.standardised_rows(pooled.flatten(0, 1), weight).view_as(pooled)
        else:
            standardised = self.speaker.standardised(pooled)
        return mean_direction(standardised)

    def pooled_windows(self, enrolment):
        """The speaker head's pooled outputs [clips, windows, EMBEDDING] after each 1.55 s of
        [clips, samples] of enrolment and after its end, as the host takes them."""
        with torch.no_grad():
            streams = self.encoder(signals.stft(enrolment))
        return torch.stack([self.speaker.pooled(pse.feature_histories(streams, end))
                            for end in enrolment_ends(streams[0].shape[1])], dim=1)  # fmt: skip

    @torch.no_grad()
    def measure_standardisation(self, windows, rng, batches=STANDARDISATION_BATCHES):
        """Sets the speaker head's standardisation to the statistics of enrolments of speakers of
        `windows`, as the modules run the encoder and the head."""
        self.eval()
        length = int(STANDARDISATION_SECONDS * signals.RATE)
        pooled = []
        with onednn.convolved_linears():
            for _ in range(batches):
                chosen = rng.choice(len(windows.pools), STANDARDISATION_CLIPS, replace=False)
                clips = [windows.channel.apply(speakers.speech_of(windows.pools[k], rng, length),
                                               rng, ENROLMENT_NOISY_SHARE) for k in chosen]
                streams = self.encoder(signals.stft(torch.from_numpy(np.stack(clips))))
                histories = pse.feature_histories(streams, streams[0].shape[1])
                pooled.append(self.speaker.pooled(histories))
        pooled = torch.cat(pooled)
        self.speaker.mean.copy_(pooled.mean(dim=0))
        self.speaker.variance.copy_(pooled.var(dim=0))

    @torch.no_grad()
    def enrolment_bank(self, windows, seed, per_speaker, seconds, speeds=(1.0,), through=None):
        """The embeddings [voices, per_speaker, EMBEDDING] of enrolments of `seconds` of each
        voice, each speaker of `windows` at each of the `speeds` (`speakers.voice`), after setting
        the speaker head's standardisation to the statistics of their windows. Each voice's are drawn from a
        generator seeded with (seed, voice), and the processes of a run share the voices out.
        `through(enrolment, rng)`, if given, gives (the enrolment through another channel, or as it
        is, whether it changed); the standardisation is measured on the unchanged ones alone, as
        the host's own enrolments are, so that the speaker head's embeddings stay as they were."""
        self.eval()
        length = int(seconds * signals.RATE)
        pooled, plain = [], []
        voices = len(windows.pools) * len(speeds)
        with onednn.convolved_linears():
            for v in runs.share(voices):
                rng = np.random.default_rng([*seed, v])
                pool, speed = speakers.voice(windows.pools, speeds, v)
                clips = [windows.channel.apply(speakers.at_speed(pool, rng, length, speed), rng,
                                               ENROLMENT_NOISY_SHARE)
                         for _ in range(per_speaker)]  # fmt: skip
                heard = [through(clip, rng) if through else (clip, False) for clip in clips]
                clips = [clip.astype(np.float32) for clip, _ in heard]
                plain.append([not changed for _, changed in heard])
                pooled.append(self.pooled_windows(torch.from_numpy(np.stack(clips))))
        pooled = runs.gathered(torch.stack(pooled), voices)
        plain = runs.gathered(torch.tensor(plain, dtype=torch.float32), voices) > 0
        measured = pooled[plain].flatten(0, 1)
        self.speaker.mean.copy_(measured.mean(dim=0))
        self.speaker.variance.copy_(measured.var(dim=0))
        return mean_direction(self.speaker.standardised(pooled))

    @torch.no_grad()
    def encoded_enrolments(self, windows, rng, chosen, stretches=1):
        """The feature histories [chosen, stretches, ends, HISTORY_FRAMES, FEATURES], one for each
        of the encoder's streams, in half precision, of stretches of the speakers `chosen` of
        `windows`, each through a channel of its own."""
        self.eval()
        length = int(CACHED_SECONDS * signals.RATE)
        clips = [windows.channel.apply(speakers.speech_of(windows.pools[k], rng, length), rng,
                                       ENROLMENT_NOISY_SHARE)
                 for k in chosen for _ in range(stretches)]  # fmt: skip
        with onednn.convolved_linears():
            streams = self.encoder(signals.stft(torch.from_numpy(np.stack(clips))))
        frames = streams[0].shape[1]
        ends = [pse.feature_histories(streams, frames - k * END_STEP_FRAMES)
                for k in range(CACHED_ENDS)]  # fmt: skip
        return [torch.stack(histories, dim=1).half().unflatten(0, (len(chosen), stretches))
                for histories in zip(*ends)]  # fmt: skip

    def history_cache(self, windows, rng):
        """The feature histories [speakers, stretches, ends, HISTORY_FRAMES, FEATURES] of
        enrolments of every speaker of `windows`: the encoder stands still in the speaker stage,
        so they are encoded once, and then a few renewed each step."""
        parts = [self.encoded_enrolments(windows, rng, [k], CACHED_STRETCHES)
                 for k in range(len(windows.pools))]  # fmt: skip
        return [torch.cat(stream) for stream in zip(*parts)]

    def arrays(self):
        return {
            "pse_encoder": archives.to_arrays(self.encoder),
            "pse_speaker": archives.to_arrays(self.speaker),
            "pse_denoise": archives.to_arrays(self.denoiser),
        }


def enrolment_ends(frames):
    """The frames of an enrolment after which the host takes the speaker head's embeddings."""
    ends = [*range(pse.HISTORY_FRAMES, frames + 1, pse.HISTORY_FRAMES)]
    return ends + [frames] if frames % pse.HISTORY_FRAMES else ends


def mean_direction(embeddings):
    """The mean of the unit vectors along [..., windows, EMBEDDING], as the host enrols."""
    return F.normalize(embeddings, dim=-1).mean(dim=-2)


def prototype_loss(embeddings):
    """The cross-entropy of each enrolment [speakers, enrolments, EMBEDDING] being nearest, among
    the centres of the batch's speakers, to its own speaker's centre (of that speaker's other
    enrolments)."""
    count, per = embeddings.shape[:2]
    unit = F.normalize(embeddings, dim=-1)
    sums = unit.sum(dim=1)
    own = F.cosine_similarity(unit, sums[:, None] - unit, dim=-1).flatten()
    cosines = F.normalize(unit.flatten(0, 1), dim=-1) @ F.normalize(sums, dim=-1).T
    labels = torch.arange(count).repeat_interleave(per)
    cosines = torch.where(F.one_hot(labels, count) > 0, own[:, None], cosines)
    return F.cross_entropy(PROTOTYPE_SCALE * cosines, labels)


@torch.no_grad()
def enrolment_embeddings(network, windows, rng):
    """Two enrolments of each speaker of `windows`, of about 10 s of clean speech each from other
    recordings (or the two parts of one), embedded as the host enrols: the mean direction of the
    speaker head's embeddings of each 1.55 s, and of the last frames. ([enrolments, EMBEDDING],
    the speakers' numbers)."""
    network.eval()
    length = int(DEVELOPMENT_ENROLMENT_SECONDS * signals.RATE)
    embeddings, names = [], []
    with onednn.convolved_linears():
        for k, pool in enumerate(windows.pools):
            for speech in speakers.enrolment_and_speech(pool, rng, length, length):
                clip = signals.at_level(speech, rng.uniform(*DEVELOPMENT_LEVEL_DBFS))
                pooled = network.pooled_windows(torch.from_numpy(clip[None].astype(np.float32)))
                embeddings.append(mean_direction(network.speaker.standardised(pooled))[0])
                names.append(k)
    return torch.stack(embeddings).numpy(), np.array(names)


def report_enrolments(network, windows, rng):
    """Prints how the enrolments of `windows`' speakers agree: one speaker's two, two speakers',
    and how often a speaker's own other enrolment is the nearer."""
    embeddings, names = enrolment_embeddings(network, windows, rng)
    same, other = speaker_evaluation.cosines(embeddings, names)
    spread = {name: speaker_evaluation.distribution(values)
              for name, values in (("one speaker", same), ("two speakers", other))}  # fmt: skip
    print("development enrolments: " + "; ".join(
        f"{name} {d['mean']:.3f} (5% to 95%: {d['5%']:.3f} to {d['95%']:.3f})"
        for name, d in spread.items())
        + f"; own speaker the nearer in {pse_evaluation.nearer_share(embeddings, names):.1%}",
        flush=True)  # fmt: skip


def mode_output(network, mixture, embedding, variant=JOINT_VARIANT):
    """[clips, samples] of `mixture` through a mode of `network`, as the heads train on it."""
    spectra = signals.stft(mixture)
    mask = network.denoiser.mask(variant, network.encoder(spectra)[3], embedding)
    return denoise_training.inverse_stft(masks.multiply(mask, spectra))


@torch.no_grad()
def separation_figures(network, windows, rng, trials=SEPARATION_TRIALS):
    """Mode 7's figures [trials, 5] for each of two enrolments: the SI-SDR gain on a clip of a
    speaker of `windows` against a second one at each of `pse_evaluation.RELATIVE_DB`, how far the
    other talker alone falls, and the SI-SDR of the target alone. Enrolled from about 10 s of
    other recordings of the target, as the host enrols, and from the target's own clip: the most
    that an enrolment could tell the heads. ({enrolment: figures})"""
    network.eval()
    enrolment_length = int(DEVELOPMENT_ENROLMENT_SECONDS * signals.RATE)
    length = int(pse_evaluation.CLIP_SECONDS * signals.RATE)
    # References go through the same transform as the outputs, which it delays.
    through = lambda x: denoise_training.inverse_stft(signals.stft(x))  # noqa: E731
    # The speakers of several recordings, if there are any: as a user enrols once and is heard
    # in later calls.
    pools = [pool for pool in windows.pools if len(pool) > 1] or windows.pools
    figures = {"enrolled": [], "own clip": []}
    with onednn.convolved_linears():
        for number in range(trials):
            k = number % len(pools)
            enrolment, target = speakers.enrolment_and_speech(pools[k], rng, enrolment_length, length)
            other = speakers.speech_of(pools[(k + rng.integers(1, len(pools))) % len(pools)], rng,
                                       length)  # fmt: skip
            level = rng.uniform(*pse_evaluation.LEVEL_DBFS)
            target, other = (signals.at_level(x, level) for x in (target, other))
            enrolment = signals.at_level(enrolment, rng.uniform(*DEVELOPMENT_LEVEL_DBFS))
            mixtures = [target + other * 10 ** (db / 20) for db in pse_evaluation.RELATIVE_DB]
            inputs = torch.from_numpy(np.stack([*mixtures, other, target]).astype(np.float32))
            heard = through(inputs).numpy()
            reference = heard[-1]
            for name, source in (("enrolled", enrolment), ("own clip", target)):
                pooled = network.pooled_windows(torch.from_numpy(source[None].astype(np.float32)))
                embedding = mean_direction(network.speaker.standardised(pooled))
                outputs = mode_output(network, inputs, embedding.expand(len(inputs), -1)).numpy()
                references = [reference] * len(mixtures) + [None, reference]
                scored = [pse_evaluation.clip_figure(x, r, out)
                          for x, r, out in zip(heard, references, outputs)]  # fmt: skip
                unheard = [pse_evaluation.clip_figure(x, reference, x)
                           for x in heard[: len(mixtures)]]  # fmt: skip
                figures[name].append([*np.subtract(scored[: len(mixtures)], unheard), *scored[-2:]])
    return {name: np.array(rows) for name, rows in figures.items()}


def report_separation(network, windows, rng):
    """Prints `separation_figures` of the development speakers."""
    levels = ", ".join(f"{db:+d}" for db in pse_evaluation.RELATIVE_DB)
    print(f"mode 7 against a second talker at {levels} dB (SI-SDR gain, and their mean), the other "
          "talker alone (by how much it falls) and the target alone (SI-SDR), in dB:")
    for name, rows in separation_figures(network, windows, rng).items():
        means = rows.mean(axis=0)
        print(f"  {name:<9} " + " ".join(f"{v:+6.2f}" for v in means[:3])
              + f"  mean {means[:3].mean():+.2f}  other alone {means[3]:5.2f}"
              + f"  target alone {means[4]:5.1f}", flush=True)  # fmt: skip


def standardisation_generator(options):
    """Draws the enrolments on which the speaker head's standardisation is measured."""
    return np.random.default_rng([options.seed, 1])


def development_generator():
    """Draws the development enrolments, the same for every run and for the shipped sets."""
    return np.random.default_rng(speaker_training.DEVELOPMENT_SEED)


def talkers_to_keep(pools):
    """The pools, less the speakers of spoken words, who are never a talker to keep."""
    return {name: pool for name, pool in pools.items()
            if corpus.source_of(name) not in corpus.WORD_SOURCES}  # fmt: skip


def development_windows(options):
    """The development speakers of a run, kept out of the speaker head's training, less those of
    spoken words: each is scored as a talker to keep."""
    pools, noises = speaker_training.training_side(options, development=True)
    return speakers.SpeakerWindows(talkers_to_keep(pools), noises)


def load_set(name):
    return archives.load(archives.model_path(name))


def start_state(folder):
    """What a stage starts from: the checkpoint in `folder`, or else a network of the three sets'
    archives there, with no bank or margin of a stage before."""
    folder = pathlib.Path(folder)
    if (folder / runs.CHECKPOINT).exists():
        return runs.load_checkpoint(folder)
    network = Personalised()
    parts = dict(zip(SET_NAMES, (network.encoder, network.speaker, network.denoiser)))
    for name, part in parts.items():
        archives.from_arrays(part, archives.load(folder / f"{name}.npz"))
    return {"network": network.state_dict(), "options": {}}


def started_from_archives(options):
    """Whether a run started from a folder of the three sets' archives, not a stage's checkpoint."""
    folder = pathlib.Path(options.start_from)
    return (folder / "pse_denoise.npz").exists() and not (folder / runs.CHECKPOINT).exists()


@dataclasses.dataclass
class Options(runs.Options):
    """The stage is the set name; `start_from` is the checkpoint folder of the stage before, or a
    folder of the three sets' archives, such as models/."""

    threads: int = 4
    clips: int = 8
    seconds: float = 2.0
    enrolment_seconds: float = ENROLMENT_SECONDS
    learning_rate: float = 2e-3
    embedding_rate: float = EMBEDDING_RATE
    # The joint stage's encoder learning rate against the heads'.
    encoder_rate: float = ENCODER_RATE
    # The denoise loss's SNR term, per dB: the compressed spectra count most where they are faint,
    # while telling two talkers apart is decided in the loud bins.
    snr_weight: float = denoise_training.SNR_WEIGHT
    # The speaker stage's speakers whose cached stretches are renewed each step.
    renewed_speakers: int = RENEWED_SPEAKERS
    # The default and heads stages train only the head sets' weights on the embedding, so that
    # with no one enrolled each mode gives what it gave at the start.
    embedding_only: bool = False
    # How many pairs hear the plain noisy mixtures with the empty embedding, and how many hear
    # each talker enrolled and alone.
    plain_share: float = DEFAULT_SHARE
    alone_share: float = ALONE_SHARE
    silent_share: float = SILENT_SHARE
    # The default and heads stages teach the clips given the empty embedding to give what the
    # starting sets give there, rather than the clean speech: every weight learns for the enrolled
    # talker while the modes with no one enrolled stay as they were. The heads stage then goes on
    # with set A from where it starts, as embedding-only runs do.
    hold_unenrolled: bool = False
    # A denoise set, such as quantize_auto, whose output held runs aim the clips given the empty
    # embedding at in place of the starting sets': so that with no one enrolled the modes denoise
    # as that set's mode does. Clean speech alone is then aimed at as it is.
    teacher: str = ""
    # The kept-talker pairs, their loss term's weight, and the enrolments through another channel
    # (KEPT_SHARE, KEPT_WEIGHT, OTHER_CHANNEL_SHARE); none in the runs that came before them.
    kept_share: float = 0.0
    kept_weight: float = 0.0
    # The weight of the term over the clips whose enrolled talker is silent while another talks
    # (SILENCED_WEIGHT); none in the runs that came before it.
    silenced_weight: float = 0.0
    other_channel_share: float = 0.0
    # The mixtures whose second voice speaks words (WORDS_SHARE); none in the runs before it.
    words_share: float = 0.0
    # Every stage but the speaker stage hears each training speaker at each of these speeds as a
    # voice of its own, enrolled and heard at that speed: the speed moves pitch and formants.
    speeds: tuple = (1.0,)


class EmbeddingColumns(nn.Module):
    """Weighs the embedding's columns of a head's first layer by `rate` times what is stored, so
    that trained through it they move `rate` times as far a step."""

    def __init__(self, rate):
        super().__init__()
        self.rate = rate

    def scale(self, weight):
        scale = torch.ones(weight.shape[1], dtype=weight.dtype)
        scale[pse.FEATURES :] = self.rate
        return scale

    def forward(self, weight):
        return weight * self.scale(weight)

    def right_inverse(self, weight):
        return weight / self.scale(weight)


def speed_up_embedding(head, rate):
    parametrize.register_parametrization(head.concat, "weight", EmbeddingColumns(rate))


def trained_head_weights(heads, options):
    """Readies the head sets that a default or heads stage trains and returns their weights."""
    stage = options.set_name
    if stage == "heads" and not (options.embedding_only or options.hold_unenrolled):
        heads["a"].load_state_dict(heads["default"].state_dict())
    for name in STAGE_SETS[stage]:
        speed_up_embedding(heads[name], options.embedding_rate)
    if options.embedding_only:
        return [embedding_columns(heads[name]) for name in STAGE_SETS[stage]]
    return [p for name in STAGE_SETS[stage] for p in heads[name].parameters()]


def optimiser(trained, options):
    # Decay would move the weights that the embedding-only stages keep as they are.
    decay = 0.0 if options.embedding_only else 1e-4
    return torch.optim.AdamW(trained, options.learning_rate, weight_decay=decay)


def embedding_columns(head):
    """The stored first-layer weights of a head sped up by `speed_up_embedding`, whose gradient
    reaches only the embedding's columns: the rest of the head stays as it is."""
    weight = head.concat.parametrizations.weight.original.requires_grad_(True)
    kept = torch.zeros(weight.shape[1], dtype=weight.dtype)
    kept[pse.FEATURES :] = 1.0
    weight.register_hook(lambda grad: grad * kept)
    return weight


class UnenrolledPath:
    """Holds what the embedding's columns of each trained head make of the embedding that the
    modes hold with no one enrolled, whose components are all alike: each row's sum over those
    columns. `restore` puts the sums back after a step, so that with no one enrolled the heads
    give what they gave at the start."""

    def __init__(self, weights):
        self.weights = weights
        self.sums = [w.detach()[:, pse.FEATURES :].sum(dim=1, keepdim=True) for w in weights]

    @torch.no_grad()
    def restore(self):
        for weight, sums in zip(self.weights, self.sums):
            columns = weight[:, pse.FEATURES :]
            columns += (sums - columns.sum(dim=1, keepdim=True)) / pse.EMBEDDING


def load_network(network, state, rate):
    """Loads a checkpoint's network state, whose heads may hold their weights on the embedding
    as `EmbeddingColumns` stores them, into `network` as plain layers."""
    heads = network.denoiser.heads
    for name, head in heads.items():
        if f"denoiser.heads.{name}.concat.parametrizations.weight.original" in state:
            speed_up_embedding(head, rate)
    network.load_state_dict(state)
    for head in heads.values():
        if parametrize.is_parametrized(head.concat):
            parametrize.remove_parametrizations(head.concat, "weight")


@dataclasses.dataclass
class Batch:
    enrolment: torch.Tensor  # [clips, samples]
    noisy: torch.Tensor
    clean: torch.Tensor
    speakers: torch.Tensor  # [clips], the enrolled talkers' indices
    enrolled: torch.Tensor  # [clips], 1 where the head is given the embedding, 0 for the empty one
    paired: torch.Tensor  # [clips], 1 where the mixture holds both talkers of the pair
    clips: torch.Tensor  # [clips], where each clip lies in the whole batch


def kept_clips(batch):
    """[clips], true where the enrolled talker is heard with no second voice, to be kept."""
    heard = batch.clean.abs().amax(dim=-1) > 0
    return (batch.enrolled > 0) & (batch.paired == 0) & heard


def silenced_clips(batch):
    """[clips], true where the enrolled talker is silent while another talks: the clip is to come
    out silent."""
    silent = batch.clean.abs().amax(dim=-1) == 0
    heard = batch.noisy.abs().amax(dim=-1) > 0
    return (batch.enrolled > 0) & (batch.paired > 0) & silent & heard


def unchanged(batch):
    """[clips], true where the input is its target: clean speech, or one talker alone."""
    return (batch.noisy - batch.clean).abs().amax(dim=-1) <= 1 / 32768


class Teacher:
    """A denoise set's mode, standing in for the starting sets where no one is enrolled."""

    def __init__(self, set_name):
        model_ids = {name: mode for mode, name in denoise_training.SETS.items()}
        if set_name not in model_ids or set_name not in denoise_training.QUANTIZED_SETS:
            raise SystemExit(f"{set_name} is not an 8-bit denoise set that a mode runs")
        recipe = denoise_training.QUANTIZED_SETS[set_name]
        # As its fixture runs it, in double precision.
        self.network = recipe.load(archives.load(archives.model_path(set_name))).eval()
        self.model_id = model_ids[set_name]

    def mask(self, spectra):
        mask = denoise_training.applied_mask(self.network, self.model_id, spectra.double())
        return mask.to(spectra.dtype)


class Run(runs.CheckpointedRun):
    """One run of a stage, from scratch or from its checkpoint.

    The joint stage starts from the archives or from trained sets; each later one from the
    checkpoint of the stage before: the speaker stage trains the speaker head alone, the default
    stage the default head set and the heads stage sets A and the second-branch one, on the
    embeddings that the modules hold.
    """

    options_type = Options

    def __init__(self, options):
        self.options = options
        torch.manual_seed(options.seed)
        pools, noises = speaker_training.training_side(options)
        kept = talkers_to_keep(pools)
        # The voices that are only ever heard beside a training talker; the speaker stage learns
        # their enrolments too.
        self.other_voices = [pool for name, pool in pools.items() if name not in kept]
        self.windows = speakers.SpeakerWindows(pools if options.set_name == "speaker" else kept,
                                               noises)  # fmt: skip
        split = corpus.split_for(options.speech)
        self.mixer = mixing.Mixer(corpus.Corpus.load(options.speech, options.noise, split, False,
                                                     options.rooms))  # fmt: skip
        self.network = Personalised()
        # Calibration took each batch norm's statistics from one batch; training averages them.
        for norm in self.network.modules():
            if isinstance(norm, calibration.NORMS):
                norm.momentum = NORM_MOMENTUM
        if options.set_name == "speaker" and tuple(options.speeds) != (1.0,):
            raise SystemExit("the speaker stage hears each speaker at its own speed alone")
        self.margin = speaker_training.MarginSoftmax(pse.EMBEDDING, self.voices)
        heads = self.network.denoiser.heads
        stage = options.set_name
        # After the speaker stage, enrolments are drawn from a bank made once.
        self.bank = None
        self.histories = None
        # The starting sets, whose output the clips with no one enrolled are held to.
        self.held = None
        if self.joint and options.start_from:
            self.go_on_jointly(start_state(options.start_from))
        elif self.joint:
            self.widen(heads["default"])
        if self.joint:
            speaker = [*self.network.speaker.parameters(), *self.margin.parameters()]
            encoder = list(self.network.encoder.parameters())
            self.parts = [encoder + list(heads["default"].parameters()), speaker]
            trained = [{"params": encoder, "scale": options.encoder_rate},
                       {"params": [*heads["default"].parameters(), *speaker]}]  # fmt: skip
        else:
            start = start_state(options.start_from)
            load_network(self.network, start["network"], start["options"].get("embedding_rate", 1))
            self.network.requires_grad_(False)
            if options.hold_unenrolled and stage != "speaker":
                self.held = (Teacher(options.teacher) if options.teacher
                             else copy.deepcopy(self.network.denoiser))
            if stage == "speaker":
                if "margin" in start:
                    self.margin.load_state_dict(start["margin"])
                trained = [*self.network.speaker.parameters(), *self.margin.parameters()]
            else:
                # The bank, made with the standardisation, carries over from the stage before
                # if its enrolments were as long.
                before = start["options"]
                alike = (before.get("enrolment_seconds") == options.enrolment_seconds
                         and before.get("other_channel_share", 0.0) == options.other_channel_share)
                self.bank = start.get("bank") if alike else None
                trained = trained_head_weights(heads, options)
            for parameter in trained:
                parameter.requires_grad_(True)
            self.parts = [trained]
        self.optimiser = optimiser(trained, options)
        self.unenrolled = UnenrolledPath(trained) if options.embedding_only else None
        self.step = 0
        self.trained_seconds = 0.0

    @property
    def joint(self):
        return self.options.set_name == "joint"

    @property
    def voices(self):
        """The training voices: each speaker at each of the run's speeds."""
        return len(self.windows.pools) * len(self.options.speeds)

    def voice(self, v):
        return speakers.voice(self.windows.pools, tuple(self.options.speeds), v)

    @torch.no_grad()
    @onednn.convolved_linears()
    def widen(self, head):
        """Spreads the mask widely about the untrained set's mean, as the denoise training does:
        a mask that barely moves takes long to learn to reach."""
        batch = self.batch(0)
        features = self.network.encoder(signals.stft(batch.noisy))[3]
        embedding = self.network.enrolled(batch.enrolment, batch_statistics=True)
        embedding = embedding / embedding.norm(dim=-1, keepdim=True)
        run = lambda: head.unbounded(features, embedding)  # noqa: E731
        calibration.aim_output(head.mask_re, math.atanh(0.98), denoise_training.HEAD_DEVIATION, run)
        calibration.aim_output(head.mask_im, 0.0, denoise_training.HEAD_DEVIATION / 8, run)

    def go_on_jointly(self, start):
        """Readies a joint stage that goes on from trained sets: the default set's weights on the
        embedding learn faster, as in the later stages, and each speaker's centre starts where its
        enrolments lie, from the bank of the stage before or else the margin it learnt."""
        rate = start["options"].get("embedding_rate", 1)
        load_network(self.network, start["network"], rate)
        speed_up_embedding(self.network.denoiser.heads["default"], self.options.embedding_rate)
        bank = start.get("bank")
        if bank is not None and len(bank) == self.voices:
            with torch.no_grad():
                self.margin.centres.copy_(F.normalize(F.normalize(bank, dim=-1).mean(dim=1), dim=-1))
        elif "margin" in start and start["margin"]["centres"].shape == self.margin.centres.shape:
            self.margin.load_state_dict(start["margin"])

    def extra_state(self):
        return {"margin": self.margin.state_dict(), "bank": self.bank}

    def load_extra_state(self, state):
        self.margin.load_state_dict(state["margin"])
        self.bank = state.get("bank")

    def banked(self, speakers_, step, clips):
        """Embeddings of the bank for the talkers [clips], an enrolment of each of the batch's
        clips drawn by step, of which `clips` are these talkers'."""
        if self.bank is None:
            self.bank = self.network.enrolment_bank(self.windows, [self.options.seed, 1],
                                                    BANK_ENROLMENTS, self.options.enrolment_seconds,
                                                    tuple(self.options.speeds),
                                                    self.enrolment_channel)  # fmt: skip
        rng = np.random.default_rng([self.options.seed, step, 1])
        chosen = torch.from_numpy(rng.integers(self.bank.shape[1], size=self.options.clips))
        return self.bank[speakers_, chosen[clips]]

    def enrolment_channel(self, enrolment, rng):
        """(An enrolment as heard through another channel than the clips, in the run's share of
        them, else as it is; whether it changed)."""
        if rng.random() >= self.options.other_channel_share:
            return enrolment, False
        kind = pse_evaluation.OTHER_CHANNELS[rng.integers(len(pse_evaluation.OTHER_CHANNELS))]
        return pse_evaluation.other_channel(enrolment, kind, rng, self.mixer.corpus), True

    def kept_clip(self, rng, voice, length):
        """(input, target) of a talker heard with no second voice, to come out as heard: clean
        at a level from quiet to loud, clipped, or in noise."""
        speech = self.talker(rng, voice, rng.uniform(*KEPT_LEVEL_DBFS))
        draw = rng.random()
        if draw < KEPT_CLIPPED_SHARE:
            heard = mixing.on_16_bit_grid(speech * rng.uniform(*KEPT_CLIPPED_PEAK)
                                          / max(np.abs(speech).max(), 1e-9))  # fmt: skip
            return heard, heard
        if draw >= KEPT_CLIPPED_SHARE + KEPT_NOISY_SHARE:
            heard = mixing.on_16_bit_grid(speech)
            return heard, heard
        noise = mixing.scale_to_snr(speech, self.mixer._noise(rng, length), rng.uniform(*KEPT_SNR_DB))
        noisy = speech + noise
        gain = min(1.0, 0.99 / max(np.abs(noisy).max(), 1e-9))
        return mixing.on_16_bit_grid(noisy * gain), speech * gain

    def examples(self):
        """The pairs of a batch, which every stage but the speaker stage shares out among the
        processes."""
        return self.options.clips // 2

    def batch(self, step):
        """This process's share of batch `step`: its talkers are chosen together, and each pair of
        them is drawn from a generator seeded with (seed, step, pair), so that the batch is the
        same at any number of processes."""
        rng = np.random.default_rng([self.options.seed, step])
        pairs = rng.choice(self.voices, self.options.clips, replace=False).reshape(-1, 2)
        mine = runs.share(len(pairs)) if self.options.set_name in SHARED_STAGES else range(len(pairs))
        clips = [clip for k in mine
                 for clip in self.pair(np.random.default_rng([self.options.seed, step, PAIR_DRAW, k]),
                                       *pairs[k])]  # fmt: skip
        enrolment, noisy, clean, enrolled, paired = (np.stack(side) for side in zip(*clips))
        positions = np.arange(2 * mine.start, 2 * mine.stop)
        return Batch(*(torch.from_numpy(x.astype(np.float32)) for x in (enrolment, noisy, clean)),
                     torch.from_numpy(pairs.reshape(-1)[positions].astype(np.int64)),
                     *(torch.from_numpy(x.astype(np.float32)) for x in (enrolled, paired)),
                     torch.from_numpy(positions))  # fmt: skip

    def talker(self, rng, speech, level_dbfs):
        if rng.random() < 0.5:
            speech = mixing.random_colour(speech, rng)
        if rng.random() < mixing.ROOM_SHARE:
            speech = mixing.reverberate(speech, mixing.room_response(rng, rng.uniform(*mixing.RT60_S)))
        return signals.at_level(speech, level_dbfs)

    def pair(self, rng, first, second):
        """Two clips (enrolment, noisy, clean, enrolled, paired), one of each talker enrolled: each
        enrolment and its clip are of other recordings of the talker where there are several, as a
        user enrols once and is heard in later calls, else successive stretches of one; never the
        same words."""
        length = int(self.options.seconds * signals.RATE)
        enrolment_length = int(self.options.enrolment_seconds * signals.RATE)
        drawn = [speakers.enrolment_and_speech(pool, rng, enrolment_length, length, speed)
                 for pool, speed in map(self.voice, (first, second))]  # fmt: skip
        enrolments = [self.windows.channel.apply(enrolment, rng, ENROLMENT_NOISY_SHARE)
                      for enrolment, _ in drawn]  # fmt: skip
        if self.options.other_channel_share:
            enrolments = [self.enrolment_channel(e, rng)[0] for e in enrolments]
        voices = [speech for _, speech in drawn]
        draw = rng.random()
        # The plain mixtures teach the embedding's weights nothing: in embedding-only runs, half
        # of these pairs hear each talker alone in noise instead, enrolled, and half both talkers.
        plain_share = self.options.plain_share
        plain = draw < plain_share
        if plain and not self.options.embedding_only:
            if self.options.hold_unenrolled and rng.random() < CLEAN_SHARE:
                # Held, the modes also learn to keep clean speech.
                clean = [mixing.on_16_bit_grid(self.talker(rng, voice, rng.uniform(*mixing.LEVEL_DBFS)))
                         for voice in voices]  # fmt: skip
                return [(enrolment, x, x, 0.0, 0.0) for enrolment, x in zip(enrolments, clean)]
            return [(enrolment, *self.mixer.example(rng, length), 0.0, 0.0)
                    for enrolment in enrolments]  # fmt: skip
        kept_share = self.options.kept_share
        if plain_share <= draw < plain_share + kept_share:
            return [(enrolment, *self.kept_clip(rng, voice, length), 1.0, 0.0)
                    for enrolment, voice in zip(enrolments, voices)]  # fmt: skip
        in_noise = draw < plain_share / 2
        level = rng.uniform(*mixing.LEVEL_DBFS)
        levels = (level, level + rng.uniform(*OTHER_TALKER_DB))
        talkers = [self.talker(rng, voice, level)
                   for voice, level in zip(voices, levels)]  # fmt: skip
        alone_from = plain_share + kept_share
        alone = in_noise or alone_from <= draw < alone_from + self.options.alone_share
        words = (not alone and self.options.words_share and self.other_voices
                 and rng.random() < self.options.words_share)  # fmt: skip
        if words:
            pool = self.other_voices[rng.integers(len(self.other_voices))]
            talkers[1] = self.talker(rng, speakers.speech_of(pool, rng, length), levels[1])
        if not alone and rng.random() < self.options.silent_share:
            talkers[rng.integers(2)] = np.zeros(length)
        # Under the second talker's enrolment, a mixture whose other voice speaks words holds
        # no one to keep.
        targets = [talkers[0], np.zeros(length)] if words else talkers
        heard = talkers if alone else [talkers[0] + talkers[1]] * 2
        noisy = [speech.copy() for speech in heard]
        if in_noise or rng.random() < NOISY_SHARE:
            noise, snr = self.mixer._noise(rng, length), rng.uniform(*SNR_DB)
            # Both clips of a mixture hear the same noise.
            noisy = [speech + mixing.scale_to_snr(speech, noise, snr) for speech in heard]
        # One gain for the pair keeps a mixture's two clips alike.
        peak = max(np.abs(x).max() for x in noisy)
        gain = min(1.0, 0.99 / peak) if peak > 0 else 1.0
        return [(enrolment, mixing.on_16_bit_grid(x * gain), target * gain, 1.0, float(not alone))
                for enrolment, x, target in zip(enrolments, noisy, targets)]  # fmt: skip

    def train_step(self):
        with onednn.fast_training():
            if self.options.set_name == "speaker":
                return self._speaker_step()
            return self._train_step()

    def _warm_up(self):
        for group in self.optimiser.param_groups:
            warm = min(1.0, (self.step + 1) / denoise_training.WARM_UP_STEPS)
            group["lr"] = self.options.learning_rate * warm * group.get("scale", 1.0)

    def _finish_step(self, loss):
        self.optimiser.zero_grad()
        loss.backward()
        runs.combine_gradients(self)
        # Where two losses train separate parts, each is clipped on its own.
        for part in self.parts:
            torch.nn.utils.clip_grad_norm_(part, 1.0)
        self.optimiser.step()
        if self.unenrolled:
            self.unenrolled.restore()
        self.step += 1

    def _speaker_step(self):
        """The margin softmax over all training speakers and the prototype loss over the batch's,
        at the full margin, on encoded enrolments of `clips` speakers, each from a few stretches
        of their speech."""
        self.network.train()
        self.network.encoder.eval()
        self._warm_up()
        if self.histories is None:
            # A resumed run encodes other stretches than those it began with.
            rng = np.random.default_rng([self.options.seed, self.step, 2])
            self.histories = self.network.history_cache(self.windows, rng)
        rng = np.random.default_rng([self.options.seed, self.step])
        chosen = rng.choice(len(self.windows.pools), self.options.clips, replace=False)
        stretches = np.concatenate([rng.choice(CACHED_STRETCHES, ENROLMENTS_PER_SPEAKER,
                                               replace=False) for _ in chosen])  # fmt: skip
        ends = rng.integers(CACHED_ENDS, size=len(stretches))
        labels = np.repeat(chosen, ENROLMENTS_PER_SPEAKER)
        histories = [stream[labels, stretches, ends].float() for stream in self.histories]
        pooled = self.network.speaker.pooled(histories)
        embeddings = (pooled - pooled.mean(dim=0)) / (pooled.var(dim=0) + 1e-5).sqrt()
        labels = torch.from_numpy(labels.astype(np.int64))
        margin_loss, accuracy = self.margin(embeddings, labels, speaker_training.MARGIN)
        prototypes = prototype_loss(embeddings.unflatten(0, (len(chosen), -1)))
        self._finish_step(margin_loss + prototypes)
        rng = np.random.default_rng([self.options.seed, self.step, 3])
        renewed = rng.choice(len(self.windows.pools),
                             min(self.options.renewed_speakers, len(self.windows.pools)),
                             replace=False)  # fmt: skip
        fresh = self.network.encoded_enrolments(self.windows, rng, renewed)
        for stream, new in zip(self.histories, fresh):
            stream[renewed, self.step % CACHED_STRETCHES] = new[:, 0]
        same, others = speaker_training.pair_cosines(embeddings.detach(), labels)
        return float(margin_loss + prototypes), {
            "margin loss": float(margin_loss), "prototype loss": float(prototypes),
            "accuracy": float(accuracy), "cosine of one": float(same.mean()),
            "cosine of two": float(others.mean())}  # fmt: skip

    def _train_step(self):
        self.network.train()
        if not self.joint:
            # Only the heads learn; the rest runs as the modules run it.
            self.network.encoder.eval()
            self.network.speaker.eval()
        self._warm_up()
        batch = self.batch(self.step)
        network = self.network
        figures = {}
        # The two clips of a mixture share their features.
        clips = torch.arange(len(batch.noisy))
        unique = ~((batch.paired > 0) & (clips % 2 == 1))
        source = torch.cumsum(unique.long(), 0) - 1
        with torch.set_grad_enabled(self.joint):
            if self.joint:
                embeddings = network.enrolled(batch.enrolment, batch_statistics=True,
                                              weight=runs.share_weight(self))  # fmt: skip
            else:
                embeddings = self.banked(batch.speakers, self.step, batch.clips)
            features = network.encoder(signals.stft(batch.noisy[unique]))[3][source]
        if self.joint:
            margin = speaker_training.MARGIN * min(1.0, self.step / MARGIN_STEPS)
            speaker_loss, accuracy = self.margin(embeddings, batch.speakers, margin)
            figures = {"speaker loss": float(speaker_loss), "accuracy": float(accuracy)}
            variant = JOINT_VARIANT
        else:
            speaker_loss = 0.0
            variants = STAGE_VARIANTS[self.options.set_name]
            variant = variants[self.step % len(variants)]
        # Selected rather than multiplied: the mask's normalisation of the embedding the modes hold
        # with no one enrolled has no gradient, and the product would carry it into the speaker
        # head.
        condition = torch.where(batch.enrolled[:, None] > 0, embeddings, pse.UNENROLLED)
        spectra = signals.stft(batch.noisy)
        mask = network.denoiser.mask(variant, features, condition)
        target = None if self.held is None else self.held_target(
            variant, features, condition, spectra, batch)  # fmt: skip
        loss, _ = denoise_training.masked_loss_terms(lambda _: mask, batch.noisy, batch.clean,
                                                     snr_weight=self.options.snr_weight,
                                                     target_spectra=target)  # fmt: skip
        # Terms of their own over the clips that must not be traded away for the mixtures: the
        # talker heard with no second voice (its SNR over those in noise), and the talker silent
        # while another talks (its SNR how far what it hears fell).
        for name, weight, chosen, settings in (
            ("kept SNR", self.options.kept_weight, kept_clips(batch),
             {"snr_over_mixtures": True}),
            ("silenced fall", self.options.silenced_weight, silenced_clips(batch),
             {"noise_alone_ceiling_db": SILENCED_CEILING_DB}),
        ):  # fmt: skip
            if not weight:
                continue
            figures[name] = float("nan")
            if chosen.any():
                term, figure = denoise_training.masked_loss_terms(
                    lambda _, chosen=chosen: mask[chosen], batch.noisy[chosen], batch.clean[chosen],
                    snr_weight=self.options.snr_weight,
                    target_spectra=None if target is None else target[chosen], **settings)
                loss = loss + weight * term
                figures[name] = float(figure)
        self._finish_step(loss + speaker_loss)
        with torch.no_grad():
            estimate = denoise_training.inverse_stft(masks.multiply(mask, spectra))
            target, noisy = (denoise_training.inverse_stft(signals.stft(x))
                             for x in (batch.clean, batch.noisy))  # fmt: skip
            gains = (denoise_training.snr_db(target, estimate, noisy)
                     - denoise_training.snr_db(target, noisy, noisy))  # fmt: skip
        # A clip heard as its target already has nothing to gain: its input stands at the SNR's
        # ceiling, and counted in, it took the mean below zero.
        paired, scored = batch.paired > 0, ~unchanged(batch)
        for name, chosen in (("SNR gain", ~paired & scored), ("paired gain", paired & scored)):
            figures[name] = float(gains[chosen].mean()) if chosen.any() else 0.0
        return float(loss), figures

    @torch.no_grad()
    def held_target(self, variant, features, condition, spectra, batch):
        """The spectra that the batch aims at: the clean speech's, but for the clips given the
        empty embedding, where they are what the starting sets make of the noisy input."""
        target = signals.stft(batch.clean)
        unenrolled = batch.enrolled == 0
        taught = isinstance(self.held, Teacher)
        if taught:
            # Clean speech alone is kept as it is, not as the teacher's mode gives it.
            unenrolled = unenrolled & ~unchanged(batch)
        if unenrolled.any():
            mask = (self.held.mask(spectra[unenrolled]) if taught
                    else self.held.mask(variant, features[unenrolled], condition[unenrolled]))
            target[unenrolled] = masks.multiply(mask, spectra[unenrolled])
        return target

    def save(self):
        super().save()
        if self.options.set_name == "speaker" and runs.rank_and_size()[0] == 0:
            self.report_development()

    def report_development(self):
        """The development speakers' enrolments, the same ones every time, through the speaker
        head standardised as the export does it."""
        if not hasattr(self, "development"):
            self.development = development_windows(self.options)
        self.network.measure_standardisation(self.windows, standardisation_generator(self.options))
        report_enrolments(self.network, self.development, development_generator())

    def train(self, stop_at, report_every=10):
        """Trains until the wall clock passes `stop_at` or a signal asks to stop, then saves."""

        def report(results, seconds):
            means = {"loss": np.mean([loss for loss, _ in results])}
            for name in results[0][1]:
                # A figure of clips that a step may lack, such as the kept SNR, is their mean.
                values = [figures[name] for _, figures in results if not np.isnan(figures[name])]
                means[name] = np.mean(values) if values else float("nan")
            speed = len(results) * self.options.clips * self.options.seconds / seconds
            print(f"step {self.step}  " + "  ".join(f"{k} {v:.3f}" for k, v in means.items())
                  + f"  {speed:.1f}x real time  {self.trained_seconds / 60:.1f} min",
                  flush=True)  # fmt: skip

        runs.train_until(self, stop_at, report, report_every)
        self.save()
        print(f"saved step {self.step} to {self.path}", flush=True)


def develop(folder, speech, noise):
    """Prints `report_enrolments` and `report_separation` of the development speakers for the
    network of a checkpoint, or of a folder of the three archives such as models/, the same
    enrolments and clips every time."""
    state = start_state(folder)
    options = Options(**{**state["options"], "set_name": "speaker", "checkpoints": str(folder),
                         **({"speech": speech, "noise": noise} if speech else {})})  # fmt: skip
    network = Personalised()
    load_network(network, state["network"], options.embedding_rate)
    if state["options"].get("set_name") in ("joint", "speaker"):
        pools, noises = speaker_training.training_side(options)
        network.measure_standardisation(speakers.SpeakerWindows(pools, noises),
                                        standardisation_generator(options))  # fmt: skip
    windows = development_windows(options)
    report_enrolments(network, windows, development_generator())
    report_separation(network, windows, development_generator())


@torch.no_grad()
def export(checkpoints, heads_from=None):
    """Writes the three sets of a checkpoint into models/.

    Set B is the default set, and until the heads stage so is set A, unless the run kept set A as
    it started: an embedding-only run, or a speaker stage started from the archives, whose set A
    belongs with the default set it left alone. `heads_from`, a heads stage's checkpoint run beside
    this one on the same encoder and speaker head, gives set A and the second-branch set. After
    the joint stage, the encoder's initial histories are taken again from what it now gives at the
    end of a stretch of speech.
    """
    state = runs.load_checkpoint(checkpoints)
    options = Options(**state["options"])
    network = Personalised()
    load_network(network, state["network"], options.embedding_rate)
    if options.set_name in ("joint", "speaker"):
        pools, noises = speaker_training.training_side(options)
        windows = speakers.SpeakerWindows(pools, noises)
        network.measure_standardisation(windows, standardisation_generator(options))
    network.eval()
    heads = network.denoiser.heads
    from_archives = options.set_name == "speaker" and started_from_archives(options)
    keeps_a = options.set_name == "heads" or heads_from or options.embedding_only or from_archives
    copies = ("b",) if keeps_a else ("a", "b")
    for name in copies:
        heads[name].load_state_dict(heads["default"].state_dict())
    if heads_from:
        other_state = runs.load_checkpoint(heads_from)
        other = Personalised()
        load_network(other, other_state["network"], other_state["options"]["embedding_rate"])
        for name in STAGE_SETS["heads"]:
            heads[name].load_state_dict(other.denoiser.heads[name].state_dict())
    if options.set_name == "joint":
        # Only the joint stage trains the encoder; later ones keep the histories they started with.
        torch.manual_seed(1)
        speech = signals.Speech(signals.SAMPLE_SPEECH, 1)
        network.encoder.seed_histories(signals.stft(speech.noisy(count=8, frames=120)))
    for name, arrays in network.arrays().items():
        archives.save(archives.model_path(name), arrays)
    return state["step"]
