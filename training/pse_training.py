"""Trains the personalised networks: the shared encoder, its speaker head and the denoise heads.

Every clip of a batch belongs to a talker of known speaker. One stretch of the talker's speech,
through a channel of its own, is enrolled as the enrolment module does it: the encoder's feature
histories at its end go through the speaker head, whose embedding learns a margin softmax over the
speakers. A later stretch of the same talker, mixed with a second talker and noise, is what a
denoise head hears, given that embedding and asked to keep the enrolled talker alone. The denoise
loss reaches the speaker head through the embedding: with 8 talkers a batch, the margin softmax
over some 240 speakers alone left it near chance for hundreds of steps, while the heads need only
tell the enrolled talker from the other. A share of the clips is given the embedding that a module
holds when no one is enrolled, zeros, over a plain noisy mixture whose speech is all to be kept, so
that such a module denoises.

Two stages. The joint stage trains the encoder and the default head set through mode 7's mask, and
the speaker head, from both losses, on the encoder's features. The heads stage keeps those and
trains set A, from the default set, through modes 6 and 15, and the second-branch set through modes
13 and 15. Set B runs modes 9 and 16, whose masks are shaped as mode 7's: it is the default set.

A checkpoint holds everything a run needs to go on. Batch `n` is drawn from a generator seeded with
(seed, n), so a resumed run takes the same steps as one that was never stopped.
"""

import contextlib
import dataclasses
import math

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, denoise_training, runs, signals, speaker_training
from training.data import corpus, mixing, speakers
from training.networks import pse

STAGES = ("joint", "heads")
JOINT_VARIANT = 7
HEADS_VARIANTS = (6, 13, 15)
SET_NAMES = ("pse_encoder", "pse_speaker", "pse_denoise")
# Shares of a batch's clips: the empty embedding over a plain noisy mixture; the enrolled talker
# without a second one; the second talker without the enrolled one, whose target is silence. The
# rest hold both talkers.
DEFAULT_SHARE = 0.25
ALONE_SHARE = 0.15
OTHER_ALONE_SHARE = 0.05
# The second talker's level against the enrolled talker's.
OTHER_TALKER_DB = (-6.0, 6.0)
# How many of the clips with a talker enrolled have noise too, at this SNR to the enrolled talker.
NOISY_SHARE = 0.6
SNR_DB = (0.0, 25.0)
# How many enrolment stretches come through noise (the speaker data's own SNRs).
ENROLMENT_NOISY_SHARE = 0.3
# The margin grows in over these steps, as the embeddings first find the speakers.
MARGIN_STEPS = 300
# The encoder's learning rate against the heads'. At the heads' rate its features grew within a
# hundred steps until the denoise head's recurrence saturated and its mask stood still.
ENCODER_RATE = 0.1
# How much each batch moves the batch norms' statistics.
NORM_MOMENTUM = 0.1
# The enrolments on which the speaker head's standardisation is measured.
STANDARDISATION_BATCHES = 24
STANDARDISATION_CLIPS = 16
ENROLMENT_SECONDS = 2.5


def convolved_linear(inputs, weight, bias=None):
    """`F.linear` as a convolution over the flattened leading dimensions.

    Where PyTorch's matrix products fall to the reference BLAS, its oneDNN convolutions are many
    times faster; the result is the same but for rounding.
    """
    rows = inputs.reshape(-1, inputs.shape[-1]).T[None]
    outputs = F.conv1d(rows, weight[:, :, None], bias)[0].T
    return outputs.reshape(*inputs.shape[:-1], weight.shape[0])


@contextlib.contextmanager
def convolved_linears():
    """Runs every `nn.Linear` within through `convolved_linear`."""
    linear, F.linear = F.linear, convolved_linear
    try:
        yield
    finally:
        F.linear = linear


class Personalised(nn.Module):
    """The three personalised sets, starting from their archives in models/."""

    def __init__(self):
        super().__init__()
        self.encoder = pse.load_encoder()
        self.speaker = archives.from_arrays(pse.SpeakerHead(), load_set("pse_speaker"))
        self.denoiser = archives.from_arrays(pse.PseDenoiser(), load_set("pse_denoise"))

    def enrolled(self, enrolment, batch_statistics=False):
        """The speaker head's embeddings [clips, EMBEDDING] of [clips, samples] of enrolment.

        With `batch_statistics`, they are standardised as a batch norm in training would be, by
        the batch's own statistics: the head's stored ones stand still while the common part of
        all embeddings moves as the head learns, and would leave every cosine near 1. The stored
        statistics are measured again once training is over.

        The encoder learns from denoising alone: pulled by the speakers' margin softmax as well,
        its features grew until the denoise head's recurrence saturated.
        """
        with torch.no_grad():
            streams = self.encoder(signals.stft(enrolment))
        pooled = self.speaker.pooled(pse.feature_histories(streams, streams[0].shape[1]))
        if batch_statistics:
            return (pooled - pooled.mean(dim=0)) / (pooled.var(dim=0) + 1e-5).sqrt()
        return self.speaker.standardised(pooled)

    @torch.no_grad()
    def measure_standardisation(self, windows, rng, batches=STANDARDISATION_BATCHES):
        """Sets the speaker head's standardisation to the statistics of enrolments of speakers of
        `windows`, as the modules run the encoder and the head."""
        self.eval()
        length = int(ENROLMENT_SECONDS * signals.RATE)
        pooled = []
        with convolved_linears():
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

    def arrays(self):
        return {
            "pse_encoder": archives.to_arrays(self.encoder),
            "pse_speaker": archives.to_arrays(self.speaker),
            "pse_denoise": archives.to_arrays(self.denoiser),
        }


def load_set(name):
    return archives.load(archives.model_path(name))


@dataclasses.dataclass
class Options:
    set_name: str  # the stage
    speech: str
    noise: str
    checkpoints: str
    seed: int = 1
    threads: int = 4
    clips: int = 8
    seconds: float = 2.0
    enrolment_seconds: float = ENROLMENT_SECONDS
    learning_rate: float = 2e-3
    checkpoint_minutes: float = 5.0
    # The checkpoint folder of the joint stage, which the heads stage starts from.
    start_from: str = ""


@dataclasses.dataclass
class Batch:
    enrolment: torch.Tensor  # [clips, samples]
    noisy: torch.Tensor
    clean: torch.Tensor
    speakers: torch.Tensor  # [clips], the enrolled talkers' indices
    enrolled: torch.Tensor  # [clips], 1 where the head is given the embedding, 0 for the empty one


class Run(runs.CheckpointedRun):
    """One run of either stage, from scratch or from its checkpoint."""

    options_type = Options

    def __init__(self, options):
        self.options = options
        torch.manual_seed(options.seed)
        pools, noises = speaker_training.training_side(options)
        self.windows = speakers.SpeakerWindows(pools, noises)
        split = corpus.split_for(options.speech)
        self.mixer = mixing.Mixer(corpus.Corpus.load(options.speech, options.noise, split, False))
        self.network = Personalised()
        # Calibration took each batch norm's statistics from one batch; training averages them.
        for norm in self.network.modules():
            if isinstance(norm, calibration.NORMS):
                norm.momentum = NORM_MOMENTUM
        self.margin = speaker_training.MarginSoftmax(pse.EMBEDDING, len(pools))
        heads = self.network.denoiser.heads
        if self.joint:
            self.widen(heads["default"])
            speaker = [*self.network.speaker.parameters(), *self.margin.parameters()]
            encoder = list(self.network.encoder.parameters())
            self.parts = [encoder + list(heads["default"].parameters()), speaker]
            trained = [{"params": encoder, "scale": ENCODER_RATE},
                       {"params": [*heads["default"].parameters(), *speaker]}]  # fmt: skip
        else:
            self.network.load_state_dict(runs.load_checkpoint(options.start_from)["network"])
            self.network.measure_standardisation(self.windows, np.random.default_rng(options.seed))
            heads["a"].load_state_dict(heads["default"].state_dict())
            trained = [*heads["a"].parameters(), *heads["second"].parameters()]
            self.parts = [trained]
            self.network.requires_grad_(False)
            for parameter in trained:
                parameter.requires_grad_(True)
        self.optimiser = torch.optim.AdamW(trained, options.learning_rate, weight_decay=1e-4)
        self.step = 0
        self.trained_seconds = 0.0

    @property
    def joint(self):
        return self.options.set_name == "joint"

    @torch.no_grad()
    @convolved_linears()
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

    def extra_state(self):
        return {"margin": self.margin.state_dict()}

    def load_extra_state(self, state):
        self.margin.load_state_dict(state["margin"])

    def batch(self, step):
        rng = np.random.default_rng([self.options.seed, step])
        chosen = rng.choice(len(self.windows.pools), self.options.clips, replace=False)
        clips = [self.clip(rng, speaker) for speaker in chosen]
        enrolment, noisy, clean, enrolled = (np.stack(side) for side in zip(*clips))
        return Batch(*(torch.from_numpy(x.astype(np.float32)) for x in (enrolment, noisy, clean)),
                     torch.from_numpy(chosen.astype(np.int64)),
                     torch.from_numpy(enrolled.astype(np.float32)))  # fmt: skip

    def talker(self, rng, speech, level_dbfs):
        if rng.random() < 0.5:
            speech = mixing.random_colour(speech, rng)
        if rng.random() < mixing.ROOM_SHARE:
            speech = mixing.reverberate(speech, mixing.room_response(rng, rng.uniform(*mixing.RT60_S)))
        return signals.at_level(speech, level_dbfs)

    def clip(self, rng, speaker):
        """(enrolment, noisy, clean, enrolled) of one talker: the enrolment and the clip are
        successive stretches of the talker's speech, so never the same words."""
        length = int(self.options.seconds * signals.RATE)
        enrolment_length = int(self.options.enrolment_seconds * signals.RATE)
        speech = speakers.speech_of(self.windows.pools[speaker], rng, enrolment_length + length)
        enrolment = self.windows.channel.apply(speech[:enrolment_length], rng,
                                               ENROLMENT_NOISY_SHARE)  # fmt: skip
        draw = rng.random()
        if draw < DEFAULT_SHARE:
            noisy, clean = self.mixer.example(rng, length)
            return enrolment, noisy, clean, 0.0
        level = rng.uniform(*mixing.LEVEL_DBFS)
        clean = self.talker(rng, speech[enrolment_length:], level)
        noise = np.zeros(length)
        if draw >= DEFAULT_SHARE + ALONE_SHARE:
            other = rng.integers(len(self.windows.pools) - 1)
            other += other >= speaker
            voice = speakers.speech_of(self.windows.pools[other], rng, length)
            noise = self.talker(rng, voice, level + rng.uniform(*OTHER_TALKER_DB))
            if draw < DEFAULT_SHARE + ALONE_SHARE + OTHER_ALONE_SHARE:
                clean = np.zeros(length)
        if rng.random() < NOISY_SHARE:
            reference = clean if clean.any() else noise
            noise = noise + mixing.scale_to_snr(reference, self.mixer._noise(rng, length),
                                                rng.uniform(*SNR_DB))  # fmt: skip
        noisy = clean + noise
        peak = np.abs(noisy).max()
        if peak > 0.99:
            noisy, clean = noisy * (0.99 / peak), clean * (0.99 / peak)
        return enrolment, mixing.on_16_bit_grid(noisy), clean, 1.0

    def train_step(self):
        with convolved_linears():
            return self._train_step()

    def _train_step(self):
        self.network.train()
        if not self.joint:
            # Only the heads learn; the rest runs as the modules run it.
            self.network.encoder.eval()
            self.network.speaker.eval()
        for group in self.optimiser.param_groups:
            warm = min(1.0, (self.step + 1) / denoise_training.WARM_UP_STEPS)
            group["lr"] = self.options.learning_rate * warm * group.get("scale", 1.0)
        batch = self.batch(self.step)
        network = self.network
        figures = {}
        with torch.set_grad_enabled(self.joint):
            embeddings = network.enrolled(batch.enrolment, batch_statistics=self.joint)
            features = network.encoder(signals.stft(batch.noisy))[3]
        if self.joint:
            margin = speaker_training.MARGIN * min(1.0, self.step / MARGIN_STEPS)
            speaker_loss, accuracy = self.margin(embeddings, batch.speakers, margin)
            figures = {"speaker loss": float(speaker_loss), "accuracy": float(accuracy)}
            variant = JOINT_VARIANT
        else:
            speaker_loss = 0.0
            variant = HEADS_VARIANTS[self.step % len(HEADS_VARIANTS)]
        # Selected rather than multiplied: the mask's normalisation of an empty embedding has no
        # gradient, and the product would carry it into the speaker head.
        condition = torch.where(batch.enrolled[:, None] > 0, embeddings, 0.0)
        loss, snr = denoise_training.masked_loss_terms(
            lambda _: network.denoiser.mask(variant, features, condition), batch.noisy, batch.clean)
        self.optimiser.zero_grad()
        (loss + speaker_loss).backward()
        # The two losses train separate parts, each clipped on its own.
        for part in self.parts:
            torch.nn.utils.clip_grad_norm_(part, 1.0)
        self.optimiser.step()
        self.step += 1
        gain = float(snr - denoise_training.snr_db(batch.clean, batch.noisy, batch.noisy).mean())
        return float(loss), {"SNR gain": gain, **figures}

    def train(self, stop_at, report_every=10):
        """Trains until the wall clock passes `stop_at` or a signal asks to stop, then saves."""

        def report(results, seconds):
            means = {"loss": np.mean([loss for loss, _ in results])}
            for name in results[0][1]:
                means[name] = np.mean([figures[name] for _, figures in results])
            speed = len(results) * self.options.clips * self.options.seconds / seconds
            print(f"step {self.step}  " + "  ".join(f"{k} {v:.3f}" for k, v in means.items())
                  + f"  {speed:.1f}x real time  {self.trained_seconds / 60:.1f} min",
                  flush=True)  # fmt: skip

        runs.train_until(self, stop_at, report, report_every)
        self.save()
        print(f"saved step {self.step} to {self.path}", flush=True)


@torch.no_grad()
def export(checkpoints):
    """Writes the three sets of a checkpoint into models/.

    Set B is the default set, and after the joint stage so is set A. The encoder's initial
    histories are taken again from what it now gives at the end of a stretch of speech.
    """
    state = runs.load_checkpoint(checkpoints)
    options = Options(**state["options"])
    network = Personalised()
    network.load_state_dict(state["network"])
    if options.set_name == "joint":
        pools, noises = speaker_training.training_side(options)
        windows = speakers.SpeakerWindows(pools, noises)
        network.measure_standardisation(windows, np.random.default_rng([options.seed, 1]))
    network.eval()
    heads = network.denoiser.heads
    copies = ("a", "b") if options.set_name == "joint" else ("b",)
    for name in copies:
        heads[name].load_state_dict(heads["default"].state_dict())
    torch.manual_seed(1)
    speech = signals.Speech(signals.SAMPLE_SPEECH, 1)
    network.encoder.seed_histories(signals.stft(speech.noisy(count=8, frames=120)))
    for name, arrays in network.arrays().items():
        archives.save(archives.model_path(name), arrays)
    return state["step"]
