"""Scores the built plug-in's personalised modes against a second talker.

Each held-out speaker is enrolled through `quorvelex-host enrol` (the enrolment module) from the
start of their recording, and the last seconds of it, mixed at equal level with another held-out
speaker, go through `quorvelex-host denoise` with that embedding, beside the unprocessed mixture
and the same mode with no one enrolled.
"""

import pathlib
import subprocess
import tempfile

import numpy as np
import soundfile

from training import archives, signals
from training.data import corpus, mixing
from training.denoise_evaluation import CLIP_SECONDS, run_host, score

# The enrolment is what comes before the clip; the module keeps its last 1.55 s.
SHORTEST_ENROLMENT_SECONDS = 3.0


def enrol(host, speech, folder):
    """The embedding file that the enrolment module writes for `speech`."""
    source, embedding = folder / "enrolment.wav", folder / "embedding.txt"
    soundfile.write(source, speech, signals.RATE, subtype="PCM_16")
    subprocess.run([str(host), "enrol", str(source), str(embedding)], check=True,
                   stdout=subprocess.DEVNULL)  # fmt: skip
    return embedding


def trials(speech_folder, seed):
    """[(enrolment, mixture, target)]: each long enough held-out speaker, with the next one's
    speech at the same level."""
    split = corpus.split_for(speech_folder)
    paths = [path for path in corpus.recordings(speech_folder) if split.is_held_out_speech(path)]
    recordings = [corpus.read(path) for path in paths]
    length = int(CLIP_SECONDS * signals.RATE)
    shortest = length + int(SHORTEST_ENROLMENT_SECONDS * signals.RATE)
    rng = np.random.default_rng(seed)
    cases = []
    for i, recording in enumerate(recordings):
        if len(recording) < shortest:
            continue
        level = rng.uniform(-32, -20)
        enrolment = signals.at_level(recording[:-length], level)
        target = signals.at_level(recording[-length:], level)
        other = mixing.excerpt(recordings[(i + 1) % len(recordings)], length, rng)
        mixture = mixing.on_16_bit_grid(target + signals.at_level(other, level))
        cases.append([x.astype(np.float32) for x in (enrolment, mixture, target)])
    return cases


def evaluate(host, modes, speech_folder, seed=4):
    """{row: [(SI-SDR dB, STOI)] per trial}, rows being "mixture" and each mode enrolled and not."""
    results = {}
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        for enrolment, mixture, target in trials(speech_folder, seed):
            embedding = enrol(host, enrolment, folder)
            results.setdefault("mixture", []).append(score([target], [mixture]))
            for mode in modes:
                for row, given in ((f"mode {mode} enrolled", embedding),
                                   (f"mode {mode}, no one enrolled", None)):  # fmt: skip
                    output = run_host(host, mode, mixture, folder, given)
                    results.setdefault(row, []).append(score([target], [output]))
    return results


def main(arguments):
    results = evaluate(arguments.host, arguments.modes, arguments.speech)
    mixture = np.array(results["mixture"])
    print(f"{len(mixture)} held-out speakers, each against another at equal level")
    print(f"{'':28} {'SI-SDR dB':>10} {'gain dB':>8} {'worst':>7} {'STOI':>6}")
    for row, figures in results.items():
        figures = np.array(figures)
        gains = figures[:, 0] - mixture[:, 0]
        print(f"{row:28} {figures[:, 0].mean():10.2f} {gains.mean():8.2f} {gains.min():7.2f}"
              f" {figures[:, 1].mean():6.3f}")  # fmt: skip
    return 0


def add_command(commands):
    command = commands.add_parser(
        "pse-evaluate",
        help="score the built plug-in's personalised modes against a second talker",
        description="Enrols each held-out speaker through quorvelex-host enrol from the start of "
        "their recording, mixes its last 4 s with another held-out speaker at equal level, and "
        "prints the SI-SDR and STOI of the mixture and of each mode's output, enrolled and with "
        "no one enrolled.",
    )
    command.add_argument("--speech", type=pathlib.Path, required=True)
    command.add_argument("--modes", type=int, nargs="+", default=[7])
    command.add_argument("--host", type=pathlib.Path,
                         default=archives.ROOT / "build" / "quorvelex-host")  # fmt: skip
    command.set_defaults(run=main)
