"""Trains a denoise network on mixtures, through its mode's own mask shaping.

A checkpoint holds everything a run needs to go on: the network, the optimiser, the step and the
options. Batch `n` is drawn from a generator seeded with (seed, n), so a resumed run takes the same
steps as one that was never stopped.
"""

import ctypes
import dataclasses
import math

import numpy as np
import torch
from torch.nn import functional as F

from training import archives, calibration, masks, onednn, runs, signals, stoi
from training.denoise_evaluation import si_sdr
from training.data import corpus, mixing
from training.networks import denoise_float, denoise_quantized, light_zero_pai, presenter
from training.quantiser import IntegerLayer, integer_layers, unpack

# The weight set that each mode runs, among those trained here. The Presenter's set, which modes
# 11, 12 and 14 share, trains through mode 10.
SETS = {0: "float_normal", 2: "float_headset", 3: "quantize_auto", 4: "quantize",
        5: "float_aggressive", 10: "presenter", 17: "light_zero_pai_denoise"}  # fmt: skip
FLOAT_SETS = {recipe.name: recipe for recipe in denoise_float.RECIPES}
QUANTIZED_SETS = {recipe.name: recipe for recipe in denoise_quantized.RECIPES + presenter.RECIPES}

COMPRESSION = 0.3
# Weight of the SNR term, per dB, against the compressed-spectrum loss. The compressed error of
# the noise left in a mixture at 10 dB counts for less than at 0 dB, while a dB of SNR gained
# counts alike at every SNR; mode 4's and the Presenter's sets, which fall short at 10 dB, weigh
# that term more.
SNR_WEIGHT = 0.01
SNR_WEIGHTS = {"quantize": 0.03, "presenter": 0.03}
# The SNR term stops rewarding past this, so that clean examples do not dominate.
SNR_CEILING_DB = 40.0
# The spread of the mask heads' real outputs when training starts, before the mask is bounded.
HEAD_DEVIATION = 0.4
# The intelligibility term's segments: 384 ms of frames, as the score that it stands in for.
INTELLIGIBILITY_FRAMES = 38
# Steps over which the learning rate rises to its full value.
WARM_UP_STEPS = 50
# How much each batch moves the batch norms' statistics. Calibration takes them from one batch;
# left at that, each checkpoint carried the statistics of its last batch alone, one process's share
# of it, and its scores swung by most of a decibel from one checkpoint to the next.
NORM_MOMENTUM = 0.02
# The removal term: over windows of REMOVAL_FRAMES (200 ms, a step of kind 19's gate) whose noise
# is louder, by more than REMOVAL_BELOW_SNR_DB, than the clip's speech is on average over such a
# window, the light denoiser should take out at least REMOVAL_DB, as the gate asks of noisy
# stretches; its shortfall counts per dB. A pause in quiet noise is no such window: the term would
# teach the denoiser to take out quiet speech with it.
REMOVAL_FRAMES = 20
REMOVAL_BELOW_SNR_DB = 0.0
REMOVAL_DB = 12.0
# The pause term: over windows of REMOVAL_FRAMES in which the talker is silent (their speech more
# than PAUSE_BELOW_DB under the clip's mean over such a window, or none at all) and something else
# is heard, the output should lie PAUSE_REMOVAL_DB under the input; its shortfall counts per dB.
# Spread over a whole clip, what is left in its pauses counts for little in the other terms, and a
# faint voice in the room there is all that the close talker's set should take out.
PAUSE_BELOW_DB = 30.0
PAUSE_REMOVAL_DB = 20.0
# What sets a mode's character apart. The aggressive set counts noise left in as worse than speech
# taken out; the close talker's set hears faint, distant voices as noise. Mode 4's set passes
# clean speech with room to spare but leaves much of the noise of a mixture at 10 dB, so noise
# left in weighs more for it too.
RESIDUE_WEIGHTS = {"float_aggressive": 3.0, "light_zero_pai_denoise": 2.0, "quantize": 2.0}
DISTANT_TALKER_SHARES = {"float_headset": 0.5}
# The LightZeroPAI detector measures how much its light denoiser removes where noise drowns the
# talker, so that set also hears noise louder than the voice.
SNR_RANGES_DB = {"light_zero_pai_denoise": (-10.0, 25.0)}
# Chooses the speakers of the training side that a run may keep out of training to judge its
# choices by, apart from the held-out set.
DEVELOPMENT_SEED = corpus.SPLIT_SEED + 3


def set_malloc_threshold(size=1 << 30):
    """Keeps the large, short-lived tensors of back propagation off mmap and munmap."""
    try:
        ctypes.CDLL("libc.so.6").mallopt(-3, size)  # M_MMAP_THRESHOLD
    except OSError:
        pass


@torch.no_grad()
def untrained_network(set_name):
    """The calibrated float network of `set_name`, as `scripts/weights make` would start it."""
    if set_name == "presenter":
        # It starts from the default network's trained values, not from a calibration.
        network = presenter.Presenter()
        QUANTIZED_SETS[set_name].prepare(network)
        return network
    if set_name in QUANTIZED_SETS:
        recipe = QUANTIZED_SETS[set_name]
        torch.manual_seed(recipe.seed)
        network, _ = recipe.make_float(signals.Speech(signals.SAMPLE_SPEECH, recipe.seed))
        return network.float()
    weights = archives.load(archives.model_path(set_name))
    if set_name == "light_zero_pai_denoise":
        return archives.from_arrays(light_zero_pai.LightDenoiser(), weights)
    return archives.from_arrays(denoise_float.FloatDenoiser(), weights)


@torch.no_grad()
def take_dequantised(network, quantised):
    """Gives a float network the values of a quantised one wherever their layers match.

    The 8-bit layers are taken back to float with their norms folded in, so call `refit_norms`
    before training; the other layers are copied as they are.
    """
    own = dict(network.named_modules())
    integer = {name for name, module in quantised.named_modules() if isinstance(module, IntegerLayer)}
    for name in integer:
        dequantise(quantised.get_submodule(name), own[name])
    state = {name: tensor for name, tensor in quantised.state_dict().items()
             if not any(name.startswith(f"{layer}.") for layer in integer)}  # fmt: skip
    missing = set(state) - set(network.state_dict())
    assert not missing, missing
    network.load_state_dict(state, strict=False)
    assert len(integer) == len(integer_layers(network))


@torch.no_grad()
def dequantise(layer, target):
    """Float weights of an 8-bit layer into a float `IntegerLayer`: with its norm folded in, or,
    after a channel shuffle, with the norm that it keeps as a step of its own."""
    for p, conv in enumerate(target.phases):
        phase = archives.within(f"phases.{p}", layer.arrays)
        weight = unpack(phase["weight"]).astype(np.float32) * phase["scales"][1]
        conv.weight.copy_(torch.from_numpy(weight).reshape(conv.weight.shape))
        conv.bias.copy_(torch.from_numpy(phase["bias"]))
    if target.shuffle:
        norm = archives.within("norm", layer.arrays)
        for name in ("weight", "bias", "running_mean", "running_var"):
            getattr(target.norm, name).copy_(torch.from_numpy(norm[name]))
        return
    target.norm.reset_parameters()
    target.norm.running_var.fill_(1 - target.norm.eps)


@torch.no_grad()
def refit_norms(network, run):
    """Gives the integer layers whose norms are folded into their weights norms that leave their
    outputs as they are but renormalise in training as the layers around them do.

    `run` feeds the network the signals whose statistics the norms take.
    """
    norms = [layer.norm for layer in integer_layers(network) if not layer.shuffle]
    sums = {}
    hooks = [norm.register_forward_pre_hook(lambda n, x: sums.setdefault(n, x[0])) for norm in norms]
    network.eval()
    try:
        run()
    finally:
        for hook in hooks:
            hook.remove()
    assert len(sums) == len(norms)
    for norm, x in sums.items():
        mean, variance = x.mean(dim=(0, 2)), x.var(dim=(0, 2))
        norm.running_mean.copy_(mean)
        norm.running_var.copy_(variance)
        norm.weight.copy_((variance + norm.eps).sqrt())
        norm.bias.copy_(mean)


def applied_mask(network, model_id, spectra):
    """The mask that the mode applies to the lower band's spectrum."""
    if isinstance(network, denoise_quantized.QuantizedDenoiser):
        unbounded = network.unbounded_mask(spectra).reshape(spectra.shape)
        mask = masks.bound(unbounded, masks.rational_tanh)
    elif isinstance(network, light_zero_pai.LightDenoiser):
        gains = network(spectra)
        mask = torch.stack([gains, torch.zeros_like(gains)], dim=-2)
    else:
        mask = network(spectra)
    return masks.shape(mask, model_id)[1]


def inverse_stft(spectra):
    """[clips, frames, 2, BINS] to samples, overlap-added with the analysis window."""
    frames = spectra.shape[1]
    window = torch.hann_window(signals.FFT_SIZE, dtype=spectra.dtype)
    pieces = torch.fft.irfft(torch.complex(spectra[:, :, 0], spectra[:, :, 1]), signals.FFT_SIZE)
    length = (frames - 1) * signals.HOP + signals.FFT_SIZE

    def overlap_add(x):
        return torch.nn.functional.fold(
            x.transpose(1, 2), (1, length), (1, signals.FFT_SIZE), stride=(1, signals.HOP)
        ).flatten(1)

    weight = overlap_add((window**2).expand(1, frames, -1))
    return overlap_add(pieces * window) / weight.clamp(min=1e-3)


def compressed(spectra):
    return spectra * (masks.magnitude(spectra, 1e-12) + 1e-12) ** (COMPRESSION - 1)


def snr_db(target, estimate, noisy=None, noise_alone_ceiling_db=SNR_CEILING_DB):
    """The output's SNR in dB; of a clip of noise alone, how far the noise fell.

    Both stop rewarding at their ceilings.
    """
    signal_power = target.square().sum(-1)
    ceiling = torch.full_like(signal_power, SNR_CEILING_DB)
    if noisy is not None:
        silent = signal_power <= 1e-10 * noisy.square().sum(-1)
        signal_power = torch.where(silent, noisy.square().sum(-1), signal_power)
        ceiling = torch.where(silent, noise_alone_ceiling_db, ceiling)
    error = (target - estimate).square().sum(-1) + signal_power * 10 ** (-ceiling / 10)
    return 10 * torch.log10((signal_power + 1e-12) / (error + 1e-12))


def mixture_clips(clean, noisy):
    """[clips], true where a clip of [clips, samples] holds both speech and noise, each within
    60 dB of the whole: neither clean speech alone nor noise alone."""
    power = noisy.square().sum(-1) * 1e-6
    return (clean.square().sum(-1) > power) & ((noisy - clean).square().sum(-1) > power)


def loss_terms(network, model_id, noisy, clean, residue_weight=1.0, snr_weight=SNR_WEIGHT,
               intelligibility_weight=0.0, removal_weight=0.0, pause_weight=0.0, **removal):
    """(the loss, the mean SNR of the output in dB) of a batch of [clips, samples] tensors.

    `residue_weight` weighs the error of bins left louder than their target against the rest;
    `intelligibility_weight` the loss of envelope correlation, in the clips that hold speech;
    `removal_weight` the shortfall of removal in stretches that noise drowns, which `removal`
    (`masked_loss_terms`' keywords) may widen and free of the other terms.
    """
    return masked_loss_terms(lambda spectra: applied_mask(network, model_id, spectra),
                             noisy, clean, residue_weight, snr_weight,
                             intelligibility_weight, removal_weight, pause_weight=pause_weight,
                             **removal)  # fmt: skip


def masked_loss_terms(mask_of, noisy, clean, residue_weight=1.0, snr_weight=SNR_WEIGHT,
                      intelligibility_weight=0.0, removal_weight=0.0, pause_weight=0.0,
                      removal_below_snr_db=REMOVAL_BELOW_SNR_DB, level_free=False,
                      target_spectra=None, snr_over_mixtures=False,
                      noise_alone_ceiling_db=SNR_CEILING_DB):
    """`loss_terms` of the applied mask that `mask_of` gives for the noisy spectra. With
    `level_free`, the terms but the removal term judge the output of the windows that the removal
    term judges as if brought back up to the target's level: what the denoiser takes out there
    costs only what it takes out of the voice's shape. `target_spectra`, where given, are aimed at
    in place of the clean speech's: a masked output is seldom the analysis of any signal.

    The SNR term is a mean of each clip's dB. A clean clip near the ceiling has far less error
    than a mixture for the same dB, so its gradient outweighs theirs and the network learns to
    pass speech rather than take out noise under it; `snr_over_mixtures` counts the term only
    over the clips that hold both speech and noise, leaving clean speech alone and noise alone to
    the other terms. The mean SNR returned is always over every clip. How far noise alone falls
    stops rewarding at `noise_alone_ceiling_db`: a ceiling above the mixtures' asks for silence
    deeper than the clean speech's error."""
    spectra = signals.stft(noisy)
    target = signals.stft(clean) if target_spectra is None else target_spectra
    removed = estimate = masks.multiply(mask_of(spectra), spectra)
    if removal_weight:
        drowned = drowned_windows(spectra, target, removal_below_snr_db)
        if level_free:
            estimate = estimate * level_restoring_gains(target, estimate, drowned)[..., None, None]
    # Each clip counts alike, whatever its level.
    level = noisy.square().mean(-1).sqrt().clamp(min=1e-5)[:, None, None, None]
    a, b = compressed(estimate / level), compressed(target / level)
    excess = masks.magnitude(a, 1e-12) - masks.magnitude(b, 1e-12)
    magnitude_error = (excess.square() * torch.where(excess > 0, residue_weight, 1.0)).mean()
    spectrum_loss = 0.7 * magnitude_error + 0.3 * (a - b).square().mean()
    snr = snr_db(inverse_stft(target), inverse_stft(estimate), inverse_stft(spectra),
                 noise_alone_ceiling_db)
    if snr_over_mixtures:
        counted = mixture_clips(clean, noisy).to(snr.dtype)
        loss = spectrum_loss - snr_weight * (snr * counted).sum() / counted.sum().clamp(min=1)
    else:
        loss = spectrum_loss - snr_weight * snr.mean()
    if intelligibility_weight:
        loss = loss + intelligibility_weight * intelligibility_loss(target / level, estimate / level)
    if removal_weight:
        loss = loss + removal_weight * removal_shortfall(spectra, removed, drowned)
    if pause_weight:
        pauses = noisy_pauses(spectra, target)
        loss = loss + pause_weight * removal_shortfall(spectra, removed, pauses, PAUSE_REMOVAL_DB)
    return loss, snr.mean()


def window_energies(x):
    """[clips, windows]: the spectral energies of [clips, frames, 2, BINS] spectra over whole
    windows of REMOVAL_FRAMES."""
    energy = x.square().sum((-2, -1))
    return energy.unfold(-1, REMOVAL_FRAMES, REMOVAL_FRAMES).sum(-1)


def drowned_windows(spectra, target, below_snr_db=REMOVAL_BELOW_SNR_DB):
    """[clips, windows], true where the window's noise is louder than the clip's mean speech over
    such a window less `below_snr_db`."""
    speech, noise = window_energies(target), window_energies(spectra - target)
    return speech.mean(-1, keepdim=True) * 10 ** (below_snr_db / 10) < noise


def noisy_pauses(spectra, target):
    """[clips, windows], true where the talker is silent, more than PAUSE_BELOW_DB under the clip's
    mean speech over such a window, and the noise is more than ten times as loud as what is left
    of the voice."""
    speech, noise = window_energies(target), window_energies(spectra - target)
    silent = speech <= speech.mean(-1, keepdim=True) * 10 ** (-PAUSE_BELOW_DB / 10)
    return silent & (noise > 10 * speech + 1e-10)


def level_restoring_gains(target, estimate, drowned):
    """[clips, frames]: 1, but in the `drowned` windows the gain that brings the estimate back up
    to the target's energy where it lies under it. Taken through the estimate, so that the terms
    it goes into do not see the level taken off there."""
    ratio = (window_energies(target) + 1e-12) / (window_energies(estimate) + 1e-12)
    gains = torch.where(drowned, ratio.clamp(min=1.0).sqrt(), 1.0)
    frames = gains.repeat_interleave(REMOVAL_FRAMES, dim=-1)
    return F.pad(frames, (0, estimate.shape[1] - frames.shape[-1]), value=1.0)


def removal_shortfall(spectra, estimate, drowned, wanted_db=REMOVAL_DB):
    """The mean dB by which the output falls short of `wanted_db` under the input, over the
    `drowned` windows of REMOVAL_FRAMES (0 if none), of [clips, frames, 2, BINS] spectra.

    Removal is measured as the windows' spectral energies. The term is blind to the spectrum's
    shape, so that the rest of the loss still decides what is kept.
    """
    removal_db = 10 * torch.log10((window_energies(spectra) + 1e-12)
                                  / (window_energies(estimate) + 1e-12))  # fmt: skip
    shortfall = (wanted_db - removal_db).clamp(min=0)
    return (shortfall * drowned).sum() / drowned.sum().clamp(min=1)


def intelligibility_loss(target, estimate):
    """1 less the envelope correlation of estimate and target spectra, over the clips that hold
    speech (0 if none does)."""
    score, speaks = stoi.envelope_correlation(target.square().sum(-2), estimate.square().sum(-2),
                                              INTELLIGIBILITY_FRAMES)  # fmt: skip
    speaks = speaks.to(score.dtype)
    return ((1 - score) * speaks).sum() / speaks.sum().clamp(min=1)


@dataclasses.dataclass
class Options(runs.Options):
    threads: int = 4
    clips: int = 8
    seconds: float = 2.0
    learning_rate: float = 5e-3
    # Speakers of the training side left out of training, for `development_scores`.
    development_speakers: int = 0
    # A fold of the training side's noise folders left out of training, whose noises
    # `development_scores` then mixes in: noise recordings the run never heard, as held-out ones are.
    development_fold: str = ""
    # Weight of the envelope-correlation term against the rest of the loss.
    intelligibility_weight: float = 0.0
    # Weight per dB of the removal term (kind 19's light denoiser).
    removal_weight: float = 0.0
    # The removal term's windows: those whose noise is louder than the clip's mean speech less
    # this. With `level_free_removal`, the other terms judge their output at the target's level.
    removal_below_snr_db: float = REMOVAL_BELOW_SNR_DB
    level_free_removal: bool = False
    # Weight per dB of the pause term, which asks that what is heard where the talker is silent
    # be taken out.
    pause_weight: float = 0.0
    # Weight of noise left in against speech taken out; None keeps the set's own.
    residue_weight: float | None = None
    # How often an example is two mixtures one after the other, parted at a random point.
    joined_share: float = 0.0
    # How often the target voice is heard in a room.
    speech_room_share: float = mixing.ROOM_SHARE
    # Weight of the SNR term per dB; None keeps the set's own.
    snr_weight: float | None = None
    # Count the SNR term only over the examples that hold both speech and noise.
    snr_over_mixtures: bool = False
    # How often a recorded noise is one of Debian's sounds (mostly game music and effects) rather
    # than of the noise folders (everyday sounds); None draws every recording alike.
    sound_share: float | None = None
    # How often an example is noise alone, whose target is silence.
    noise_only_share: float = mixing.NOISE_ONLY_SHARE
    # How often an example is clean speech alone, to be passed as it is.
    clean_share: float = mixing.CLEAN_SHARE
    # How often an example is a plain mixture: the voice and one noise, each as recorded.
    plain_share: float = 0.0
    # How often a faint, distant voice joins the noise; None keeps the set's own.
    distant_talker_share: float | None = None
    # The range the mixtures' SNRs are drawn from, in dB; None keeps the set's own.
    snr_range_db: tuple[float, float] | None = None
    # Where the SNR term stops rewarding how far noise alone falls, in dB.
    noise_alone_ceiling_db: float = SNR_CEILING_DB


class Run(runs.CheckpointedRun):
    """One training run, from scratch or from its checkpoint."""

    options_type = Options
    start_gives_weights_alone = True

    def __init__(self, options):
        self.options = options
        self.model_id = next(mode for mode, name in SETS.items() if name == options.set_name)
        torch.manual_seed(options.seed)
        self.network = untrained_network(options.set_name)
        self.optimiser = torch.optim.AdamW(self.parameter_groups(), options.learning_rate,
                                           weight_decay=1e-4)  # fmt: skip
        self.step = 0
        self.trained_seconds = 0.0
        self.recent_loss = math.nan
        split = corpus.split_for(options.speech)
        recordings = corpus.Corpus.load(options.speech, options.noise, split, False, options.rooms)
        recordings, _ = development_split(recordings, options.development_speakers, options.speech)
        if options.development_fold:
            kept_out = set(development_noises(options.speech, options.noise,
                                              options.development_fold))  # fmt: skip
            if not kept_out:
                raise SystemExit(f"no noises of fold {options.development_fold} on the training side")
            recordings.noises = [path for path in recordings.noises if path not in kept_out]
        distant_talker_share = options.distant_talker_share
        if distant_talker_share is None:
            distant_talker_share = DISTANT_TALKER_SHARES.get(options.set_name, 0.0)
        self.mixer = mixing.Mixer(recordings, distant_talker_share,
                                  options.snr_range_db
                                  or SNR_RANGES_DB.get(options.set_name, mixing.SNR_DB),
                                  options.speech_room_share, options.joined_share,
                                  options.sound_share, options.noise_only_share,
                                  options.clean_share, options.plain_share)  # fmt: skip
        if options.start_from.endswith(".npz") and options.set_name in QUANTIZED_SETS:
            self.start_from_quantised(archives.load(options.start_from))
        elif options.start_from:
            runs.load_start(self.network, options.start_from)
        else:
            self.begin()
        for norm in self.network.modules():
            if isinstance(norm, calibration.NORMS):
                norm.momentum = NORM_MOMENTUM

    def parameter_groups(self):
        """The optimiser's groups; a group's `scale` multiplies its learning rate."""
        return [{"params": list(self.network.parameters())}]

    def start_from_quantised(self, weights):
        """Starts from the values of an 8-bit archive of this set, taken back to float."""
        quantised = QUANTIZED_SETS[self.options.set_name].load(weights).float()
        take_dequantised(self.network, quantised)
        spectra = signals.stft(runs.calibration_batch(self)[0])
        refit_norms(self.network, lambda: self.network(spectra, 0.1 * spectra))

    def begin(self):
        """Readies a network that no checkpoint gives."""
        self.widen_heads()

    @torch.no_grad()
    def widen_heads(self):
        """An untrained set's mask barely moves, and the heads would take long to learn to reach.

        Training starts from heads that keep the untrained set's mean but spread widely about it.
        """
        spectra = signals.stft(runs.calibration_batch(self)[0])
        factor = masks.GAIN_FACTORS.get(self.model_id, 1.0)
        self.network.eval()

        def run():
            applied_mask(self.network, self.model_id, spectra)

        if isinstance(self.network, light_zero_pai.LightDenoiser):
            # Band gains of about 0.8, where the sigmoid still learns quickly.
            calibration.aim_output(self.network.output, 1.4, 4 * HEAD_DEVIATION, run)
            return
        heads = self.network.heads

        calibration.aim_output(heads.re, math.atanh(0.98 / factor), HEAD_DEVIATION, run)
        calibration.aim_output(heads.im, 0.0, HEAD_DEVIATION / 8, run)

    def extra_state(self):
        return {"recent_loss": self.recent_loss}

    def load_extra_state(self, state):
        self.recent_loss = state["recent_loss"]

    def batch(self, step, clips=None):
        return runs.mixture_batch(self.mixer, self.options, step, clips)

    def train_step(self):
        self.network.train()
        for group in self.optimiser.param_groups:
            warm_up = min(1.0, (self.step + 1) / WARM_UP_STEPS)
            group["lr"] = self.options.learning_rate * group.get("scale", 1.0) * warm_up
        noisy, clean = self.batch(self.step)
        with onednn.fast_training():
            loss, snr = self.loss(noisy, clean)
            self.optimiser.zero_grad()
            loss.backward()
        runs.combine_gradients(self)
        torch.nn.utils.clip_grad_norm_(self.network.parameters(), 1.0)
        self.optimiser.step()
        self.step += 1
        # What the SNR term measures, of the input: the gain is what the network added.
        gain = float(snr - snr_db(clean, noisy, noisy).mean())
        loss = float(loss)
        del noisy, clean, snr
        runs.release_freed_memory()
        return loss, gain

    def loss(self, noisy, clean):
        """(the loss, the mean SNR of the output in dB) of a batch."""
        name = self.options.set_name
        residue_weight = own_or(self.options.residue_weight, RESIDUE_WEIGHTS.get(name, 1.0))
        snr_weight = own_or(self.options.snr_weight, SNR_WEIGHTS.get(name, SNR_WEIGHT))
        return loss_terms(self.network, self.model_id, noisy, clean, residue_weight, snr_weight,
                          self.options.intelligibility_weight, self.options.removal_weight,
                          pause_weight=self.options.pause_weight,
                          removal_below_snr_db=self.options.removal_below_snr_db,
                          level_free=self.options.level_free_removal,
                          snr_over_mixtures=self.options.snr_over_mixtures,
                          noise_alone_ceiling_db=self.options.noise_alone_ceiling_db)  # fmt: skip

    def train(self, stop_at, report_every=10):
        """Trains until the wall clock passes `stop_at` or a signal asks to stop, then saves."""

        def report(results, seconds):
            losses, gains = zip(*results)
            self.recent_loss = float(np.mean(losses))
            speed = len(results) * self.options.clips * self.options.seconds / seconds
            print(f"step {self.step}  loss {self.recent_loss:.4f}"
                  f"  SNR gain {np.mean(gains):.2f} dB  {speed:.1f}x real time",
                  flush=True)  # fmt: skip

        if rest := runs.train_until(self, stop_at, report, report_every):
            self.recent_loss = float(np.mean([loss for loss, _ in rest]))
        self.save()
        print(f"saved step {self.step} to {self.path}", flush=True)


def export(checkpoints):
    """Writes the weight archive of a checkpoint into models/, as `scripts/weights make` would."""
    state = runs.load_checkpoint(checkpoints)
    set_name = state["options"]["set_name"]
    network = untrained_network(set_name)
    network.load_state_dict(state["network"])
    network.eval()
    with torch.no_grad():
        model_id = next(mode for mode, name in SETS.items() if name == set_name)
        held_out = held_out_batch(state["options"])
        float_gain = held_out_gain(network, model_id, *held_out)
        print(f"held out, in PyTorch: {float_gain:+.2f} dB SI-SDR over the noisy input", flush=True)
        if set_name in QUANTIZED_SETS:
            recipe = QUANTIZED_SETS[set_name]
            torch.manual_seed(recipe.seed)
            speech = signals.Speech(signals.SAMPLE_SPEECH, recipe.seed)
            streams = recipe.calibration_streams(speech)
            recipe.neutralise_high_band(network, streams)
            arrays = recipe.quantise(network, streams)
            cost = float_gain - held_out_gain(network, model_id, *(x.double() for x in held_out))
            print(f"quantising costs {cost:.2f} dB", flush=True)
        else:
            arrays = archives.to_arrays(network)
        archives.save(archives.model_path(set_name), arrays)
        return set_name, state["step"]


def held_out_batch(options, snr=5, count=6, seconds=4.0):
    """Noisy and clean [count, samples] from the held-out speakers and noises."""
    split = corpus.split_for(options["speech"])
    recordings = corpus.Corpus.load(options["speech"], options["noise"], split, True)
    pairs = mixing.evaluation_set(recordings, snr, count, int(seconds * signals.RATE), seed=1)
    return [torch.from_numpy(np.stack(side)) for side in zip(*pairs)]


def held_out_gain(network, model_id, noisy, clean):
    """The mean SI-SDR gain over the noisy input, of the mask applied and transformed back."""
    pairs = zip(clean.numpy(), noisy.numpy(), denoised(network, model_id, noisy))
    return float(np.mean([si_sdr(c, o) - si_sdr(c, n) for c, n, o in pairs]))


def denoised(network, model_id, noisy, clean=None):
    """[clips, samples] through the mode's applied mask, lined up with the input, as NumPy; with
    `clean`, also the clean speech through the mask of the noisy clips: the output's speech."""
    spectra = signals.stft(noisy)
    # An 8-bit network runs in double precision.
    parameter = next(network.parameters(), None)
    spectra = spectra if parameter is None else spectra.to(parameter.dtype)
    mask = applied_mask(network, model_id, spectra)
    lead = signals.FFT_SIZE - signals.HOP

    def through(x):
        output = inverse_stft(masks.multiply(mask, x))
        return output[:, lead : lead + noisy.shape[1]].detach().float().numpy()

    if clean is None:
        return through(spectra)
    return through(spectra), through(signals.stft(clean).to(spectra.dtype))


def own_or(weight, own):
    """A run's weight, or its set's `own` where the run leaves it unset: None, or, in checkpoints
    of runs that wrote it so, below 0."""
    return own if weight is None or weight < 0 else weight


def development_split(recordings, count, speech_folders):
    """(the training side less `count` of its speakers, those speakers' recordings): speakers of
    the first of the speech folders, so that more folders leave the choice as it was."""
    first = corpus.folders_of(speech_folders)[0]
    chosen = set(corpus.choose_held_out([corpus.speaker_of(path) for path in recordings.speech
                                         if path.is_relative_to(first)],
                                        DEVELOPMENT_SEED, count))  # fmt: skip
    kept = [path for path in recordings.speech if corpus.speaker_of(path) not in chosen]
    left_out = [path for path in recordings.speech if corpus.speaker_of(path) in chosen]
    return dataclasses.replace(recordings, speech=kept), left_out


def development_noises(speech_folders, noise_folders, fold=""):
    """The noises of the training side that `development_scores` mixes in: those of a run's
    development fold where it keeps one out, else all of its noise folders'."""
    split = corpus.split_for(speech_folders)
    return [path for path in corpus.recordings(noise_folders) if not split.is_held_out_noise(path)
            and (not fold or corpus.fold_of(path) == fold)]  # fmt: skip


def development_recordings(options):
    """The development speakers of a run's `options` and `development_noises`."""
    split = corpus.split_for(options["speech"])
    side = corpus.Corpus.load(options["speech"], options["noise"], split, False)
    _, speech = development_split(side, options["development_speakers"], options["speech"])
    if not speech:
        raise SystemExit("this run left no development speakers out")
    noises = development_noises(options["speech"], options["noise"],
                                options.get("development_fold", ""))  # fmt: skip
    return corpus.Corpus(speech, [], noises)


@torch.no_grad()
def development_scores(network, model_id, options, count=30, seconds=4.0, joined=False):
    """{SNR: ((SI-SDR, STOI) of the noisy input, (the same) of the output, the level in dB at
    which the output holds the speech)}, in PyTorch, on the development speakers of `options`
    under `development_noises` at 0, 5 and 10 dB. A mask that turns everything down leaves SI-SDR
    and STOI as they were, but not what a listener hears.

    With `joined`, the clips of an SNR play one after another, with pauses, in one stream, as the
    evaluation of the plug-in plays them: the network then starts each clip from what the one
    before left in its state, rather than afresh.
    """
    from training import denoise_evaluation, stoi

    recordings = development_recordings(options)
    network.eval()
    scores = {}
    for snr in (0, 5, 10):
        pairs = mixing.evaluation_set(recordings, snr, count, int(seconds * signals.RATE), seed=7)
        noisy, clean = (torch.from_numpy(np.stack(side)) for side in zip(*pairs))
        if joined:
            streams = [torch.from_numpy(denoise_evaluation.join(x.numpy()))[None]
                       for x in (noisy, clean)]  # fmt: skip
            output, speech = (denoise_evaluation.cut(x[0], count, noisy.shape[1])
                              for x in denoised(network, model_id, *streams))  # fmt: skip
        else:
            output, speech = denoised(network, model_id, noisy, clean)

        def score(outputs):
            return (float(np.mean([si_sdr(c, o) for c, o in zip(clean.numpy(), outputs)])),
                    float(np.mean([stoi.stoi(c, o) for c, o in zip(clean.numpy(), outputs)])))  # fmt: skip

        level = np.mean([20 * np.log10(abs(s @ c) / (c @ c) + 1e-12)
                         for c, s in zip(clean.numpy().astype(np.float64), speech)])  # fmt: skip
        scores[snr] = score(noisy.numpy()), score(output), float(level)
    return scores


@torch.no_grad()
def development_extremes(network, model_id, options, count=30, seconds=4.0):
    """{condition: dB} in PyTorch, each condition's clips in one stream with pauses: how far the
    development noises alone at -30 dBFS fall ("noise alone"), the SI-SDR of the development
    speakers' clean speech at -45 and -10 dBFS, and how far a faint second voice in the room falls
    where the near talker pauses ("second voice"), as the evaluation of the plug-in has them."""
    from training import denoise_evaluation

    recordings = development_recordings(options)
    length = int(seconds * signals.RATE)
    network.eval()

    def through(clips):
        stream = denoise_evaluation.join(clips)
        output = denoised(network, model_id, torch.from_numpy(stream)[None])[0]
        return stream, output

    rng = np.random.default_rng(9)
    noises = [mixing.on_16_bit_grid(signals.at_level(mixing.audible_noise(recordings, rng, length),
                                                     -30)).astype(np.float32)
              for _ in range(count)]  # fmt: skip
    extremes = {"noise alone": denoise_evaluation.fall_db(*through(noises))}
    for dbfs in (-45, -10):
        clean = [mixing.on_16_bit_grid(signals.at_level(np.resize(corpus.read(path), length), dbfs))
                 .astype(np.float32) for path in recordings.speech[:count]]  # fmt: skip
        outputs = denoise_evaluation.cut(through(clean)[1], count, length)
        extremes[f"clean {dbfs} dBFS"] = float(np.mean([si_sdr(c, o) for c, o in
                                                        zip(clean, outputs)]))  # fmt: skip
    stream, pauses = denoise_evaluation.second_voice_stream(recordings, count, length)
    output = denoised(network, model_id, torch.from_numpy(stream)[None])[0]
    extremes["second voice"] = denoise_evaluation.fall_db(stream, output, pauses)
    return extremes
