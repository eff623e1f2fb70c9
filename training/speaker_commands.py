"""The command lines of speaker network training, export and evaluation."""

import pathlib

import torch

from training import runs


# A new run's batch: speakers, and windows of each; and the training time over which its learning
# rate decays.
BATCH = {"speakers": 32, "per_speaker": 2, "shared_channel_share": 0.0, "minutes": 60.0}


def train(arguments):
    from training import denoise_training, speaker_training

    denoise_training.set_malloc_threshold()
    speaker_training.hold_less_heap()
    batch = {"speakers": arguments.speakers, "per_speaker": arguments.per_speaker,
             "shared_channel_share": arguments.shared_channel_share,
             "minutes": arguments.schedule_minutes, "pair_weight": arguments.pair_weight,
             "hardest_target": arguments.hardest_target}
    given = {name: value for name, value in batch.items() if value is not None}
    fresh = {**BATCH, "pair_weight": speaker_training.PAIR_WEIGHT,
             "hardest_target": speaker_training.HARDEST_TARGET}
    run = runs.start_or_resume(
        arguments,
        speaker_training.Run,
        speaker_training.Options,
        resumed=given,
        **{name: fresh[name] if value is None else value for name, value in batch.items()},
    )
    print(f"{run.options.set_name}: {len(run.windows.pools)} training speakers", flush=True)
    run.train(runs.stop_time(arguments.until, arguments.minutes))
    return 0


def export(arguments):
    from training import speaker_training

    torch.set_num_threads(arguments.threads)
    set_name, step = speaker_training.export(arguments.checkpoints, arguments.common_direction)
    print(f"wrote models/{set_name}.npz from step {step}; renew its fixture and rebuild")
    return 0


def develop(arguments):
    from training import speaker_training

    torch.set_num_threads(arguments.threads)
    step = speaker_training.develop(arguments.checkpoints, arguments.archive)
    print(f"scored {arguments.archive or f'step {step}'} on the development speakers")
    return 0


def add(commands):
    from training import speaker_training

    command = commands.add_parser(
        "speaker-train",
        help="train a speaker network on windows of known speakers, with checkpoints",
        description="Trains the speaker embedding network (campp) or the overlap detector (osd). "
        "Seeded; saves a checkpoint every few minutes and on SIGTERM or Ctrl-C; --resume goes on "
        "from it.",
    )
    command.add_argument("--set", choices=speaker_training.SETS, default="campp")
    runs.add_train_arguments(command, threads=3, learning_rate="2e-3")
    # What a new run takes by default, and a resumed run from its checkpoint unless given.
    for flag, kind, default, text in (
        ("--speakers", int, BATCH["speakers"], "speakers in a batch, --per-speaker windows each "
         "(the overlap detector: twice as many windows)"),
        ("--per-speaker", int, BATCH["per_speaker"], "windows of each speaker in a batch, from "
         "different recordings where it has several"),
        ("--shared-channel-share", float, BATCH["shared_channel_share"], "the share of the "
         "embedding network's batches in which the speakers share two channels, half of each "
         "speaker's windows through each, as the voices of one meeting share its room and noise"),
        ("--pair-weight", float, speaker_training.PAIR_WEIGHT, "the weight of the term on the "
         "cosines between a batch's windows"),
        ("--hardest-target", float, speaker_training.HARDEST_TARGET, "the cosine under which "
         "that term pushes each window's closest window of another speaker"),
        ("--schedule-minutes", float, BATCH["minutes"], "training time over which the learning "
         "rate decays (a shorter one given on --resume lowers the rate from there on)"),
    ):  # fmt: skip
        command.add_argument(flag, type=kind, help=f"{text}; default {default:g}, or on --resume "
                             "the checkpoint's")  # fmt: skip
    command.set_defaults(run=train)

    command = commands.add_parser(
        "speaker-export",
        help="write the weight archive of a speaker checkpoint into models/",
        description="Writes models/SET.npz from a checkpoint of speaker-train.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--common-direction", type=float, default=0.0, metavar="TIMES",
                         help="take the direction that the training speakers' embeddings share "
                         "out of every embedding so many times (the embedding network only)")
    command.add_argument("--threads", type=int, default=3)
    command.set_defaults(run=export)

    command = commands.add_parser(
        "speaker-develop",
        help="score a speaker embedding checkpoint, or an archive, on its run's development "
        "speakers",
        description="Prints the equal error rates and cosines of the development speakers' 3 s "
        "windows, clean and through rooms and noise, as the run prints them at each checkpoint.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--archive", type=pathlib.Path,
                         help="score this float archive (such as models/campp.npz) in place of the "
                         "checkpoint's network, on the same windows")
    command.add_argument("--threads", type=int, default=3)
    command.set_defaults(run=develop)

    from training import speaker_evaluation

    speaker_evaluation.add_command(commands)
