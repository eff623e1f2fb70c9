"""The command lines of denoise training and evaluation."""

import pathlib
import re

import numpy as np
import torch

from training import runs


def train(arguments):
    from training import denoise_training, presenter_training

    denoise_training.set_malloc_threshold()
    presenter_set = arguments.set == "presenter" or (
        arguments.resume and runs.load_checkpoint(arguments.checkpoints)["options"]["set_name"]
        == "presenter")
    run = runs.start_or_resume(
        arguments,
        presenter_training.PresenterRun if presenter_set else denoise_training.Run,
        denoise_training.Options,
        clips=arguments.clips,
        seconds=arguments.seconds,
        development_speakers=arguments.development_speakers,
        development_fold=arguments.development_fold,
        intelligibility_weight=arguments.intelligibility_weight,
        removal_weight=arguments.removal_weight,
        removal_below_snr_db=arguments.removal_below_snr,
        level_free_removal=arguments.level_free_removal,
        pause_weight=arguments.pause_weight,
        residue_weight=arguments.residue_weight,
        joined_share=arguments.joined_share,
        speech_room_share=arguments.speech_room_share,
        snr_weight=arguments.snr_weight,
        snr_over_mixtures=arguments.snr_over_mixtures,
        sound_share=arguments.sound_share,
        noise_only_share=arguments.noise_only_share,
        clean_share=arguments.clean_share,
        plain_share=arguments.plain_share,
        distant_talker_share=arguments.distant_talker_share,
        snr_range_db=tuple(arguments.snr_range) if arguments.snr_range else None,
        noise_alone_ceiling_db=arguments.noise_alone_ceiling,
    )
    run.train(runs.stop_time(arguments.until, arguments.minutes))
    return 0


def export(arguments):
    from training import denoise_training

    torch.set_num_threads(arguments.threads)
    set_name, step = denoise_training.export(arguments.checkpoints)
    print(f"wrote models/{set_name}.npz from step {step}; renew its fixture and rebuild")
    return 0


# The mask heads' parameters: the last layer before the mask is bounded.
MASK_HEAD = re.compile(r"(^|\.)heads\.(re|im)\.(weight|bias)$")


def average_checkpoints(folders, mask_scale=1.0):
    """The state of the last of `folders`' checkpoints with the mean of their networks' values.

    Runs that went on from one checkpoint stay close enough that their mean is a network of its
    own, and often better than either. Counters such as the norms' batch counts are the last's.
    `mask_scale` multiplies what the mask heads give: the bound leaves a mask near 1 where it was,
    so below 1 it closes the mask further only where it is small, as in noise.
    """
    states = [runs.load_checkpoint(folder) for folder in folders]
    names = {state["options"]["set_name"] for state in states}
    if len(names) != 1:
        raise SystemExit(f"these checkpoints are of different sets: {', '.join(sorted(names))}")
    last = states[-1]["network"]
    network = {name: (sum(state["network"][name] for state in states) / len(states)
                      * (mask_scale if MASK_HEAD.search(name) else 1.0)
                      if value.is_floating_point() else value)
               for name, value in last.items()}  # fmt: skip
    return {**states[-1], "network": network}


def average(arguments):
    state = average_checkpoints(arguments.runs, arguments.mask_scale)
    state["options"] = {**state["options"], "checkpoints": str(arguments.checkpoints)}
    runs.save_checkpoint(arguments.checkpoints, state)
    print(f"wrote the mean of {len(arguments.runs)} networks to {arguments.checkpoints}")
    return 0


def develop(arguments):
    from training import archives, denoise_training

    torch.set_num_threads(arguments.threads)
    state = runs.load_checkpoint(arguments.checkpoints)
    options = state["options"]
    # The data may lie elsewhere on another machine; a committed run's folders are placeholders.
    for name in ("speech", "noise"):
        if getattr(arguments, name):
            options[name] = ",".join(map(str, getattr(arguments, name)))
    set_name = options["set_name"]
    if arguments.archive and set_name in denoise_training.QUANTIZED_SETS:
        # An 8-bit archive runs as the library runs it, codes and all.
        network = denoise_training.QUANTIZED_SETS[set_name].load(archives.load(arguments.archive))
    else:
        network = denoise_training.untrained_network(set_name)
        if arguments.archive:
            archives.from_arrays(network, archives.load(arguments.archive))
        else:
            network.load_state_dict(state["network"])
    model_id = next(mode for mode, name in denoise_training.SETS.items()
                    if name == (arguments.set or set_name))  # fmt: skip
    scores = denoise_training.development_scores(network, model_id, options,
                                                 joined=arguments.joined)  # fmt: skip
    for snr, ((noisy_sdr, noisy_stoi), (sdr, intelligibility), level) in scores.items():
        print(f"{snr:3} dB  noisy {noisy_sdr:6.2f} dB {noisy_stoi:.3f}"
              f"  output {sdr:6.2f} dB {intelligibility:.3f}"
              f"  gain {sdr - noisy_sdr:+.2f} dB {intelligibility - noisy_stoi:+.3f}"
              f"  speech at {level:+.1f} dB")  # fmt: skip
    gains = np.mean([[o[0] - n[0], o[1] - n[1]] for n, o, _ in scores.values()], axis=0)
    print(f"0 to 10 dB  gain {gains[0]:+.2f} dB SI-SDR, {gains[1]:+.3f} STOI")
    extremes = denoise_training.development_extremes(network, model_id, options)
    print("  ".join(f"{condition} {value:.1f} dB" for condition, value in extremes.items()))
    return 0


def add(commands):
    from training import denoise_training
    from training.data import mixing

    sets = sorted(set(denoise_training.SETS.values()))
    command = commands.add_parser(
        "denoise-train",
        help="train a denoise set on mixtures of speech and noise, with checkpoints",
        description="Trains a denoise set through its mode's mask shaping. Seeded; saves a "
        "checkpoint every few minutes and on SIGTERM or Ctrl-C; --resume goes on from it.",
    )
    command.add_argument("--set", choices=sets, default="quantize_auto")
    runs.add_train_arguments(command, threads=4, learning_rate="5e-3")
    command.add_argument("--clips", type=int, default=8, help="clips in a batch")
    command.add_argument("--seconds", type=float, default=2.0, help="length of a clip")
    command.add_argument("--development-speakers", type=int, default=0,
                         help="keep this many speakers of the training side out of training, to "
                         "judge the run by with denoise-develop")
    command.add_argument("--development-fold", default="",
                         help="keep this fold of the noise folders out of training too, and judge "
                         "the run by it: noises it never heard")
    command.add_argument("--intelligibility-weight", type=float, default=0.0,
                         help="weight of a loss of envelope correlation, which stands in for STOI")
    command.add_argument("--removal-weight", type=float, default=0.0,
                         help="weight per dB of the removal that the light denoiser falls short of "
                         "where noise drowns the voice")
    command.add_argument("--removal-below-snr", type=float,
                         default=denoise_training.REMOVAL_BELOW_SNR_DB,
                         help="the removal term judges the windows whose noise is louder than the "
                         "clip's mean speech less this many dB")
    command.add_argument("--level-free-removal", action="store_true",
                         help="in the removal term's windows, the other terms judge the output as "
                         "if brought back up to the voice's level, so that taking it down costs "
                         "only what it takes out of the voice's shape")
    command.add_argument("--pause-weight", type=float, default=0.0,
                         help="weight per dB of what is left, short of a 20 dB fall, of the noise "
                         "heard where the talker is silent")
    command.add_argument("--residue-weight", type=float,
                         help="weight of noise left in against speech taken out (default: the "
                         "set's own, 3 for float_aggressive, 2 for quantize and "
                         "light_zero_pai_denoise, else 1)")
    command.add_argument("--joined-share", type=float, default=0.0,
                         help="how often an example is two mixtures one after the other, parted "
                         "at a random point")
    command.add_argument("--sound-share", type=float,
                         help="how often a recorded noise is one of the Debian packages' sounds "
                         "(game music and effects) rather than of the noise folders (default: "
                         "every recording alike)")
    command.add_argument("--noise-only-share", type=float, default=mixing.NOISE_ONLY_SHARE,
                         help="how often an example is noise alone, to be taken out whole")
    command.add_argument("--clean-share", type=float, default=mixing.CLEAN_SHARE,
                         help="how often an example is clean speech alone, to be passed as it is")
    command.add_argument("--plain-share", type=float, default=0.0,
                         help="how often an example is plain: the voice without colour, room or "
                         "wandering level, and one noise as recorded")
    command.add_argument("--distant-talker-share", type=float,
                         help="how often a faint voice in a room joins the noise, to be taken out "
                         "(default: the set's own, a half for float_headset, else never)")
    command.add_argument("--speech-room-share", type=float, default=mixing.ROOM_SHARE,
                         help="how often the target voice is heard in a room")
    command.add_argument("--snr-weight", type=float,
                         help="weight of the SNR term per dB (default: the set's own)")
    command.add_argument("--snr-range", type=float, nargs=2, metavar=("LOW", "HIGH"),
                         help="the SNRs of the mixtures in dB, drawn evenly between the two "
                         "(default: the set's own)")
    command.add_argument("--noise-alone-ceiling", type=float,
                         default=denoise_training.SNR_CEILING_DB,
                         help="how far noise alone may fall, in dB, before the SNR term stops "
                         "rewarding it (default: the mixtures' ceiling)")
    command.add_argument("--snr-over-mixtures", action="store_true",
                         help="count the SNR term over the examples that hold both speech and "
                         "noise, not over clean speech alone or noise alone")
    command.set_defaults(run=train)

    command = commands.add_parser(
        "denoise-export",
        help="write the weight archive of a checkpoint into models/",
        description="Writes models/SET.npz from a checkpoint: quantised, for the 8-bit sets.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--threads", type=int, default=4)
    command.set_defaults(run=export)

    command = commands.add_parser(
        "denoise-average",
        help="write a checkpoint whose network is the mean of other runs' networks",
        description="Writes a checkpoint whose network is the mean of the networks of runs of "
        "one set, for denoise-export and denoise-develop; the rest is the last run's.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True,
                         help="the folder to write")  # fmt: skip
    command.add_argument("--mask-scale", type=float, default=1.0,
                         help="multiply what the mask heads give by this: below 1, the mask "
                         "closes further where it is small, in noise, but the voice comes out "
                         "quieter too (denoise-develop gives its level)")  # fmt: skip
    command.add_argument("runs", type=pathlib.Path, nargs="+", help="the runs' checkpoint folders")
    command.set_defaults(run=average)

    command = commands.add_parser(
        "denoise-develop",
        help="score a run on the speakers that it kept out of training, in PyTorch",
        description="Scores the checkpoint's network, or an archive of the same set, on the "
        "development speakers of the run (--development-speakers) under the training side's "
        "noises (its --development-fold, where it kept one out) at 0, 5 and 10 dB: SI-SDR and "
        "STOI, and their gains over the noisy input; then how far those noises alone fall, and "
        "clean speech's SI-SDR at -45 and -10 dBFS.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--archive", type=pathlib.Path,
                         help="score this archive instead; an 8-bit one runs on its codes")
    command.add_argument("--set", help="score through this set's mode (default: the run's)")
    command.add_argument("--speech", type=pathlib.Path, nargs="+",
                         help="the run's speech folders, if not the checkpoint's")  # fmt: skip
    command.add_argument("--noise", type=pathlib.Path, nargs="+")
    command.add_argument("--threads", type=int, default=1)
    command.add_argument("--joined", action="store_true",
                         help="play each SNR's clips one after another in one stream, as the "
                         "evaluation of the plug-in does")
    command.set_defaults(run=develop)

    from training import denoise_evaluation

    denoise_evaluation.add_command(commands)
