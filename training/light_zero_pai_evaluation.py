"""Scores the built LightZeroPAI detector on the held-out speakers and noises.

The gate runs through `quorvelex-host analyse --kind 19`, as a host would run the module: on
streams of held-out speech, clean at three levels, under continuous noise at several SNRs, and of
noise alone, it reports in how many streams the detector opened, how soon, and for what share of
the time. The networks run through the library's own code (`quorvelex-light-zero-pai-frames`) on
the same kinds of stream: the voice activity is scored against the labels the training uses, the
quality scores' one-second means against their proxies, and the light denoiser's output (denoise
mode 17) by SI-SDR and STOI beside the noisy input.

With `--replay`, the gate is also replayed in Python (`light_zero_pai_gate`) on three sets of
measurements per stream, to tell how far the networks hold it back and how far its own thresholds
do:

- library: the library's own scores and light denoiser, which must open it where the host does;
- proxies: the scores' proxies (those the detector learns) in place of its scores, the voice
  activity its label, with the light denoiser's removal as the library measures it;
- ideal: the proxies, and the removal of an ideal light denoiser, the ideal Wiener gains of its
  own 32 bands (`light_zero_pai_gate.oracle_band_output`): the gate's cap, what ideal networks
  would open it to. An ideal denoiser takes out little more than the noise, and so removes 10 dB
  only where the noise lies well above the voice;
- any removal: the proxies, with at least 10 dB of removal granted at every step, which no
  denoiser can better on those scores;
- candidate (with `--light-denoiser`): the library's scores with the removal of a light denoiser
  that is not built yet, run in PyTorch, to judge a run by before its set is exported. The
  detector scores the input, so the light denoiser moves the gate only through its removal.

`--training-side` draws the streams from the training side's speakers and noises instead.
"""

import dataclasses
import json
import pathlib
import subprocess
import tempfile

import numpy as np
import soundfile
import torch

from training import archives, runs, signals
from training import light_zero_pai_gate as gate_replay
from training import light_zero_pai_training as training
from training.data import corpus, mixing
from training.denoise_evaluation import CLIP_SECONDS, align, cut, join, score

CLIPS_PER_STREAM = 6
SCORES = ("sig", "bak", "ovr")
SECOND_FRAMES = 100
DENOISE_SNRS_DB = (0, 5, 10)


@dataclasses.dataclass(frozen=True)
class Condition:
    name: str
    snr_db: float | None = None  # of the noise under the speech; None for none
    dbfs: float | None = None  # of the speech, or of noise alone; None for the clips' own levels
    noise: str = "held out"  # or "coloured", generated
    speech: bool = True


CONDITIONS = (
    Condition("clean"),
    Condition("clean -45 dBFS", dbfs=-45),
    Condition("clean -10 dBFS", dbfs=-10),
    *(Condition(f"{snr} dB", snr_db=snr) for snr in (10, 5, 0, -5, -10)),
    *(Condition(f"{snr} dB coloured", snr_db=snr, noise="coloured") for snr in (0, -5)),
    Condition("noise alone", dbfs=-26, speech=False),
)


def stream(held_out, condition, rng, clips=CLIPS_PER_STREAM):
    """(noisy, clean) samples: held-out clips, joined with pauses, under one continuous noise."""
    length = int(CLIP_SECONDS * signals.RATE)
    pieces = []
    for _ in range(clips):
        speech = corpus.read(held_out.speech[rng.integers(len(held_out.speech))])
        pieces.append(signals.at_level(mixing.excerpt(speech, length, rng), rng.uniform(-32, -20)))
    clean = join(pieces).astype(np.float64)
    if condition.noise == "coloured":
        noise = signals.coloured_noise(len(clean), rng)
    else:
        noise = np.resize(mixing.audible_noise(held_out, rng, len(clean)), len(clean))
    if not condition.speech:
        noise, clean = signals.at_level(noise, condition.dbfs), np.zeros_like(clean)
    elif condition.snr_db is None:
        noise = np.zeros_like(clean)
        if condition.dbfs is not None:
            clean = signals.at_level(clean, condition.dbfs)
    else:
        noise = mixing.scale_to_snr(clean, noise, condition.snr_db)
    noisy = mixing.on_16_bit_grid(clean + noise)
    return noisy.astype(np.float32), clean.astype(np.float32)


def detector_timeline(host, noisy, folder):
    """(whether the detector opened, the first time it was open in s, the share of time open)."""
    path = pathlib.Path(folder) / "stream.wav"
    soundfile.write(path, noisy, signals.RATE, subtype="PCM_16")
    result = subprocess.run([str(host), "analyse", "--kind", "19", str(path)], check=True,
                            capture_output=True, text=True)  # fmt: skip
    changes = [json.loads(line) for line in result.stdout.splitlines()]
    changes = [(line["time"], line["detector_active"]) for line in changes
               if "detector_active" in line]  # fmt: skip
    end = len(noisy) / signals.RATE
    opened = [time for time, active in changes if active]
    spans = zip(changes, [time for time, _ in changes[1:]] + [end])
    open_seconds = sum(stop - start for (start, active), stop in spans if active)
    return bool(opened), (opened[0] if opened else np.nan), open_seconds / end


def run_frames(build, noisy, folder):
    """[frames, 4] scores and the denoised samples, from the library's networks."""
    source, result = pathlib.Path(folder) / "frames.raw", pathlib.Path(folder) / "frames.out"
    np.asarray(np.round(noisy * 32768), "<i2").tofile(source)
    subprocess.run([str(build / "quorvelex-light-zero-pai-frames"), str(source), str(result)],
                   check=True)  # fmt: skip
    values = np.fromfile(result, np.float32).reshape(-1, 4 + signals.HOP)
    return values[:, :4], values[:, 4:].reshape(-1) / 32768


def second_means(values):
    """The mean of each frame's last SECOND_FRAMES values, as the gates take it."""
    return training.trailing_sum(torch.from_numpy(values.T), SECOND_FRAMES).numpy().T / np.minimum(
        np.arange(1, len(values) + 1), SECOND_FRAMES
    )[:, None]


def scores_denoising(condition):
    """Whether the light denoiser is scored on the condition: clean or under held-out noise."""
    if not condition.speech or condition.noise != "held out":
        return False
    return condition.snr_db is None or condition.snr_db in DENOISE_SNRS_DB


def denoising_scores(noisy, clean, denoised):
    """(SI-SDR dB, STOI) of the input and of the light denoiser's output, over the stream's clips."""
    length = int(CLIP_SECONDS * signals.RATE)
    output = align(noisy, denoised[: len(noisy)])
    clips = cut(clean, CLIPS_PER_STREAM, length)
    return (score(clips, cut(noisy, CLIPS_PER_STREAM, length)),
            score(clips, cut(output, CLIPS_PER_STREAM, length)))  # fmt: skip


# Removal enough for the gate at every step: no denoiser can open it more often, on given scores.
GRANTED_REMOVAL_DB = 10.0
REPLAYS = ("library", "proxies", "ideal", "any removal")
LIGHT_SET, LIGHT_MODE = "light_zero_pai_denoise", 17


def light_denoiser(path):
    """The light denoiser of a checkpoint folder or a float archive, in PyTorch."""
    from training import denoise_training

    network = denoise_training.untrained_network(LIGHT_SET)
    runs.load_start(network, path)
    return network.eval()


def replayed_timelines(noisy, scores, denoised, target, ideal, candidate=None):
    """{replay: the gate's timeline, replayed on that replay's measurements} of one stream, `ideal`
    being the ideal light denoiser's output; with a `candidate` light denoiser, also on the
    library's scores and that denoiser's removal."""
    seconds = len(noisy) / signals.RATE
    inputs = {"library": (scores, denoised), "proxies": (target, denoised),
              "ideal": (target, ideal)}
    if candidate is not None:
        from training import denoise_training

        with torch.no_grad():
            output = denoise_training.denoised(candidate, LIGHT_MODE, torch.from_numpy(noisy)[None])
        inputs["candidate"] = (scores, output[0])
    measured = {name: gate_replay.steps(frame_scores, noisy, output)
                for name, (frame_scores, output) in inputs.items()}  # fmt: skip
    granted = measured["proxies"].copy()
    granted[:, 0] = np.maximum(granted[:, 0], GRANTED_REMOVAL_DB)
    measured["any removal"] = granted
    return {name: gate_replay.timeline(steps, seconds) for name, steps in measured.items()}


def summary(timelines):
    """(share of streams opened, mean first open s, share of time open) of stream timelines."""
    opened, first, shares = zip(*timelines)
    return (np.mean(opened), np.nanmean(first) if any(opened) else np.nan,
            np.mean(shares))  # fmt: skip


def evaluate(build, speech_folder, noise_folder, streams, seed, replay=False, held_out=True,
             conditions=CONDITIONS, candidate=None):
    """{condition: (share of streams opened, mean first open s, share of time open)},
    {condition: (frame scores, frame proxies)}, {condition: denoising_scores} and, with `replay`,
    {condition: ({replay: summary}, streams in which the library's replay and the host open
    alike, to within 1% of the time)}; `candidate`, a light denoiser in PyTorch, joins the
    replays. With `replay`, the denoising scores also hold those of the ideal band gains."""
    recordings = corpus.Corpus.load(speech_folder, noise_folder, corpus.split_for(speech_folder),
                                    held_out)  # fmt: skip
    rng = np.random.default_rng(seed)
    gate, frames, denoising, replays = {}, {}, {}, {}
    with tempfile.TemporaryDirectory() as folder:
        for condition in CONDITIONS:
            # Every condition's streams are drawn, so that a chosen few get the streams they
            # get in the whole evaluation.
            drawn = [stream(recordings, condition, rng) for _ in range(streams)]
            if condition not in conditions:
                continue
            timelines, predicted, proxies, denoised_scores = [], [], [], []
            replayed = {name: [] for name in REPLAYS + ("candidate",) * (candidate is not None)}
            for noisy, clean in drawn:
                timelines.append(detector_timeline(build / "quorvelex-host", noisy, folder))
                scores, denoised = run_frames(build, noisy, folder)
                target = training.labels(torch.from_numpy(noisy)[None],
                                         torch.from_numpy(clean)[None])[0].numpy()  # fmt: skip
                count = min(len(scores), len(target))
                predicted.append(scores[:count]), proxies.append(target[:count])
                ideal = gate_replay.oracle_band_output(noisy, clean) if replay else None
                if scores_denoising(condition):
                    scored = denoising_scores(noisy, clean, denoised)
                    if replay:
                        scored += denoising_scores(noisy, clean, ideal)[1:]
                    denoised_scores.append(scored)
                if replay:
                    lines = replayed_timelines(noisy, scores[:count], denoised, target[:count],
                                               ideal, candidate)  # fmt: skip
                    for name, line in lines.items():
                        replayed[name].append(line)
            gate[condition.name] = summary(timelines)
            frames[condition.name] = (predicted, proxies)
            if denoised_scores:
                denoising[condition.name] = np.mean(denoised_scores, axis=0)
            if replay:
                agree = sum(host[0] == own[0] and abs(host[2] - own[2]) < 0.01
                            for host, own in zip(timelines, replayed["library"]))  # fmt: skip
                summaries = {name: summary(lines) for name, lines in replayed.items()}
                replays[condition.name] = (summaries, agree)
    return gate, frames, denoising, replays


def report_replays(replays, streams):
    print("\nThe gate replayed: streams opened in, and share of time open, on the library's "
          "measurements, on the proxies with the library's removal, on the proxies with an ideal "
          f"light denoiser's (the cap), and on the proxies with {GRANTED_REMOVAL_DB:.0f} dB of "
          "removal granted; then a candidate light denoiser's removal under the library's scores")
    names = list(next(iter(replays.values()))[0])
    print(f"{'condition':>18} " + " ".join(f"{name:>16}" for name in names) + "  agrees with host")
    for condition, (summaries, agree) in replays.items():
        columns = " ".join(f"{100 * summaries[name][0]:6.0f}% {100 * summaries[name][2]:6.1f}%  "
                           for name in names)  # fmt: skip
        print(f"{condition:>18} {columns} {agree:>5} of {streams}")


def report(gate, frames, denoising, replays=None, streams=0):
    print("The detector gate, through quorvelex-host analyse --kind 19:")
    print(f"{'condition':>18} {'opened in':>10} {'first open s':>13} {'time open':>10}")
    for condition, (opened, first, share) in gate.items():
        print(f"{condition:>18} {100 * opened:9.0f}% {first:13.1f} "
              f"{100 * share:9.1f}%")
    print("\nThe networks, through quorvelex-light-zero-pai-frames: voice activity right in this "
          "share of frames; the quality scores' one-second means against their proxies' (mean "
          "predicted / mean proxy)")
    print(f"{'condition':>18} {'voice':>7} " + " ".join(f"{name:>11}" for name in SCORES))
    every_prediction, every_proxy, right = [], [], []
    for condition, (predicted, proxies) in frames.items():
        predicted, proxies = np.concatenate(predicted), np.concatenate(proxies)
        correct = (predicted[:, 3] > 0.5) == (proxies[:, 3] > 0.5)
        right.append(correct)
        means, proxy_means = second_means(predicted[:, :3]), second_means(proxies[:, :3])
        every_prediction.append(means), every_proxy.append(proxy_means)
        columns = " ".join(f"{means[:, i].mean():5.2f}/{proxy_means[:, i].mean():5.2f}"
                           for i in range(3))  # fmt: skip
        print(f"{condition:>18} {100 * correct.mean():6.1f}% {columns}")
    means, proxies = np.concatenate(every_prediction), np.concatenate(every_proxy)
    print(f"{'all':>18} {100 * np.concatenate(right).mean():6.1f}%")
    for i, name in enumerate(SCORES):
        correlation = np.corrcoef(means[:, i], proxies[:, i])[0, 1]
        error = np.abs(means[:, i] - proxies[:, i]).mean()
        print(f"{name}: one-second means off their proxy by {error:.2f} on average, "
              f"correlation {correlation:.2f}")
    print("\nThe light denoiser (denoise mode 17), SI-SDR dB / STOI; on replays, also the ideal "
          "gains of its bands:")
    for condition, (noisy, output, *ideal) in denoising.items():
        line = (f"{condition:>18}  input {noisy[0]:6.2f} / {noisy[1]:.3f}  "
                f"mode 17 {output[0]:6.2f} / {output[1]:.3f}")
        if ideal:
            line += f"  ideal {ideal[0][0]:6.2f} / {ideal[0][1]:.3f}"
        print(line)
    if replays:
        report_replays(replays, streams)


def main(arguments):
    conditions = CONDITIONS
    if arguments.conditions:
        unknown = set(arguments.conditions) - {condition.name for condition in CONDITIONS}
        if unknown:
            raise SystemExit(f"no such condition: {', '.join(sorted(unknown))}")
        conditions = [condition for condition in CONDITIONS
                      if condition.name in arguments.conditions]  # fmt: skip
    candidate = arguments.light_denoiser and light_denoiser(arguments.light_denoiser)
    results = evaluate(arguments.build, arguments.speech, arguments.noise, arguments.streams,
                       arguments.seed, arguments.replay or candidate is not None,
                       not arguments.training_side, conditions, candidate)  # fmt: skip
    report(*results, arguments.streams)
    return 0


def add_command(commands):
    command = commands.add_parser(
        "detector-evaluate",
        help="score the built LightZeroPAI detector on the held-out set",
        description="Runs kind 19 through quorvelex-host analyse, and its networks through the "
        "library, on held-out speech: clean, under noise at 10 to -10 dB, and noise alone.",
    )
    command.add_argument("--speech", type=pathlib.Path, required=True)
    command.add_argument("--noise", type=pathlib.Path, required=True)
    command.add_argument("--streams", type=int, default=16, help="streams of 27 s per condition")
    command.add_argument("--seed", type=int, default=1)
    command.add_argument("--build", type=pathlib.Path, default=archives.ROOT / "build")
    command.add_argument("--replay", action="store_true",
                         help="also replay the gate on the proxies and an ideal light denoiser, "
                         "which bound how often it can open")  # fmt: skip
    command.add_argument("--light-denoiser", type=pathlib.Path, metavar="CHECKPOINT",
                         help="replay the gate also on this light denoiser's removal (a "
                         "checkpoint folder or float archive), beside the built one's; implies "
                         "--replay")  # fmt: skip
    command.add_argument("--training-side", action="store_true",
                         help="draw the streams from the training side's speakers and noises")
    command.add_argument("--conditions", nargs="+", metavar="NAME",
                         help="only these conditions, named as the report names them ('0 dB')")
    command.set_defaults(run=main)
