"""Trains the LightZeroPAI detector's quality and voice-activity network on mixtures.

Nobody has listened to these mixtures, so the three quality scores learn measured proxies, each
worked out from the clean speech and the noise of the mixture over the last half second and mapped
linearly onto 1 to 5 (and clamped there):

- bak, the background: the input's SNR, -5 dB giving 1 and 25 dB giving 5;
- sig, the talker's voice: how much of it a denoiser would have to take away with the noise, as the
  ratio of the speech to what the ideal Wiener gains remove from it, 10 dB giving 1 and 30 dB giving
  5 (a voice reads as untouched only where what would go with the noise lies 30 dB under it); noise
  more than 30 dB above the speech gives 1;
- ovr, overall: the mean of the two.

Frames whose proxy reads below the middle of the scale weigh twice in the scores' error: those
are the noisy frames on which the gates decide, and the rarer ones in the mixtures.

Voice activity learns whether the frame's clean speech is within 30 dB of the clip's loud frames
(the 95th percentile), above -65 dBFS and no more than 10 dB under the frame's noise.

A checkpoint holds everything a run needs to go on. Batch `n` is drawn from a generator seeded with
(seed, n), so a resumed run takes the same steps as one that was never stopped.
"""

import dataclasses
import pathlib

import numpy as np
import torch
from torch.nn import functional as F

from training import archives, onednn, runs, signals
from training.data import corpus, mixing
from training.networks import light_zero_pai

SET = "light_zero_pai_detector"
WINDOW_FRAMES = 50
# Mixtures from noise far louder than the talker to clean speech.
SNR_RANGE_DB = (-10.0, 30.0)
BAK_DB = (-5.0, 25.0)
SIG_DB = (10.0, 30.0)
# Below this many dB under the noise, a voice is taken as absent.
BURIED_DB = 30.0
VOICE_RANGE_DB = 30.0
VOICE_FLOOR_DBFS = -65.0
# A frame whose speech is further than this under its noise is not heard, and counts as no voice.
INAUDIBLE_DB = 10.0
# What a window counts as the least audible energy, so that digital silence reads as clean.
FLOOR_DBFS = -70.0
WARM_UP_STEPS = 50
VAD_WEIGHT = 1.0
# Scores whose proxy is below this weigh NOISY_WEIGHT times as much as the rest.
NOISY_BELOW = 3.0
NOISY_WEIGHT = 2.0


def frame_energy(dbfs):
    """The spectral energy, summed over the bins of one analysis frame, of noise at `dbfs`."""
    window = torch.hann_window(signals.FFT_SIZE, dtype=torch.float64)
    return float(window.square().sum()) * signals.FFT_SIZE / 2 * 10 ** (dbfs / 10)


def trailing_sum(values, frames=WINDOW_FRAMES):
    """Over the last dimension: the sum of each value and the `frames - 1` before it."""
    total = torch.nn.functional.pad(values.cumsum(-1), (frames, 0))
    return total[..., frames:] - total[..., :-frames]


def to_scale(db, low, high):
    return 1 + 4 * ((db - low) / (high - low)).clamp(0, 1)


def labels(noisy, clean):
    """[clips, frames, 4] targets: bak, sig, ovr, voice activity, of [clips, samples] tensors."""
    speech = signals.stft(clean.double()).square().sum(-2)
    noise = signals.stft((noisy - clean).double()).square().sum(-2)
    removed = speech * (noise / (speech + noise + 1e-30)).square()
    speech_energy, noise_energy = speech.sum(-1), noise.sum(-1)
    floor = frame_energy(FLOOR_DBFS) * WINDOW_FRAMES
    window_speech = trailing_sum(speech_energy)
    window_noise = trailing_sum(noise_energy)
    bak_db = 10 * torch.log10((window_speech + floor) / (window_noise + 1e-3 * floor))
    sig_db = 10 * torch.log10((window_speech + floor) / (trailing_sum(removed.sum(-1)) + 1e-3 * floor))
    buried = window_speech * 10 ** (BURIED_DB / 10) < window_noise
    sig_db = torch.where(buried, SIG_DB[0], sig_db)
    bak, sig = to_scale(bak_db, *BAK_DB), to_scale(sig_db, *SIG_DB)
    loud = torch.quantile(speech_energy, 0.95, dim=-1, keepdim=True)
    voice = (
        (speech_energy > loud * 10 ** (-VOICE_RANGE_DB / 10))
        & (speech_energy > frame_energy(VOICE_FLOOR_DBFS))
        & (speech_energy * 10 ** (INAUDIBLE_DB / 10) > noise_energy)
    )
    return torch.stack([sig, bak, (sig + bak) / 2, voice.double()], dim=-1).float()


def loss_terms(network, noisy, clean):
    """(the loss, the scores' mean absolute error, the voice-activity accuracy) of a batch."""
    outputs = network(signals.stft(noisy))
    targets = labels(noisy, clean)
    scores, vad = outputs[..., :3], outputs[..., 3].clamp(1e-6, 1 - 1e-6)
    voice = targets[..., 3]
    weights = torch.where(targets[..., :3] < NOISY_BELOW, NOISY_WEIGHT, 1.0)
    score_loss = (weights * (scores - targets[..., :3]).square()).mean()
    loss = score_loss + VAD_WEIGHT * F.binary_cross_entropy(vad, voice)
    error = (scores - targets[..., :3]).abs().mean()
    accuracy = ((vad > 0.5) == (voice > 0.5)).float().mean()
    return loss, float(error), float(accuracy)


@dataclasses.dataclass
class Options(runs.Options):
    clips: int = 16
    seconds: float = 4.0
    learning_rate: float = 3e-3


def untrained_network():
    weights = archives.load(archives.model_path(SET))
    return archives.from_arrays(light_zero_pai.QualityDetector(), weights)


class Run(runs.CheckpointedRun):
    """One training run of the detector, from scratch or from its checkpoint."""

    options_type = Options
    start_gives_weights_alone = True

    def __init__(self, options):
        self.options = options
        torch.manual_seed(options.seed)
        self.network = untrained_network()
        if options.start_from:
            runs.load_start(self.network, options.start_from)
        self.optimiser = torch.optim.AdamW(self.network.parameters(), options.learning_rate,
                                           weight_decay=1e-4)  # fmt: skip
        self.step = 0
        self.trained_seconds = 0.0
        split = corpus.split_for(options.speech)
        recordings = corpus.Corpus.load(options.speech, options.noise, split, False, options.rooms)
        self.mixer = mixing.Mixer(recordings, snr_range_db=SNR_RANGE_DB)

    def batch(self, step, clips=None):
        return runs.mixture_batch(self.mixer, self.options, step, clips)

    def train_step(self):
        self.network.train()
        for group in self.optimiser.param_groups:
            group["lr"] = self.options.learning_rate * min(1.0, (self.step + 1) / WARM_UP_STEPS)
        batch = self.batch(self.step)
        with onednn.fast_training():
            loss, error, accuracy = loss_terms(self.network, *batch)
            self.optimiser.zero_grad()
            loss.backward()
        runs.combine_gradients(self)
        torch.nn.utils.clip_grad_norm_(self.network.parameters(), 1.0)
        self.optimiser.step()
        self.step += 1
        return float(loss), error, accuracy

    def train(self, stop_at, report_every=10):
        """Trains until the wall clock passes `stop_at` or a signal asks to stop, then saves."""

        def report(results, seconds):
            loss, error, accuracy = np.mean(results, axis=0)
            speed = len(results) * self.options.clips * self.options.seconds / seconds
            print(f"step {self.step}  loss {loss:.4f}  score error {error:.3f}"
                  f"  voice accuracy {accuracy:.3f}  {speed:.1f}x real time",
                  flush=True)  # fmt: skip

        runs.train_until(self, stop_at, report, report_every)
        self.save()
        print(f"saved step {self.step} to {self.path}", flush=True)


def export(checkpoints):
    """Writes the weight archive of a checkpoint into models/, and its held-out figures."""
    state = runs.load_checkpoint(checkpoints)
    network = untrained_network()
    network.load_state_dict(state["network"])
    network.eval()
    with torch.no_grad():
        options = state["options"]
        recordings = corpus.Corpus.load(options["speech"], options["noise"],
                                        corpus.split_for(options["speech"]), True)  # fmt: skip
        mixer = mixing.Mixer(recordings, snr_range_db=SNR_RANGE_DB)
        noisy, clean = mixer.batch(np.random.default_rng(7), 32, 4 * signals.RATE)
        _, error, accuracy = loss_terms(network, torch.from_numpy(noisy), torch.from_numpy(clean))
        print(f"held out, in PyTorch: scores off their proxies by {error:.3f} on average, "
              f"voice activity right in {100 * accuracy:.1f}% of frames", flush=True)
        archives.save(archives.model_path(SET), archives.to_arrays(network))
        return SET, state["step"]


def add_commands(commands):
    command = commands.add_parser(
        "detector-train",
        help="train the LightZeroPAI quality and voice-activity network, with checkpoints",
        description="Trains light_zero_pai_detector on mixtures: its quality scores on measured "
        "proxies, its voice activity on the clean speech. Seeded; saves a checkpoint every few "
        "minutes and on SIGTERM or Ctrl-C; --resume goes on from it.",
    )
    command.set_defaults(set=SET)
    runs.add_train_arguments(command, threads=1, learning_rate="3e-3")
    command.add_argument("--clips", type=int, default=16, help="clips in a batch")
    command.add_argument("--seconds", type=float, default=4.0, help="length of a clip")
    command.set_defaults(run=train_command)

    command = commands.add_parser(
        "detector-export",
        help="write the LightZeroPAI detector's weight archive from a checkpoint into models/",
        description="Writes models/light_zero_pai_detector.npz from a checkpoint.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--threads", type=int, default=2)
    command.set_defaults(run=export_command)

    from training import light_zero_pai_evaluation

    light_zero_pai_evaluation.add_command(commands)


def train_command(arguments):
    from training import denoise_training

    denoise_training.set_malloc_threshold()
    run = runs.start_or_resume(arguments, Run, Options, clips=arguments.clips,
                               seconds=arguments.seconds)  # fmt: skip
    run.train(runs.stop_time(arguments.until, arguments.minutes))
    return 0


def export_command(arguments):
    torch.set_num_threads(arguments.threads)
    set_name, step = export(arguments.checkpoints)
    print(f"wrote models/{set_name}.npz from step {step}; renew its fixture and rebuild")
    return 0

