"""The command lines of speaker network training, export and evaluation."""

import pathlib

import torch

from training.denoise_commands import DATA_HELP, _stop_time


def train(arguments):
    from training import denoise_training, speaker_training

    denoise_training.set_malloc_threshold()
    torch.set_num_threads(arguments.threads)
    if arguments.resume:
        overrides = {"threads": arguments.threads}
        if arguments.learning_rate is not None:
            overrides["learning_rate"] = arguments.learning_rate
        run = speaker_training.Run.resume(arguments.checkpoints, **overrides)
        print(f"resuming {run.options.set_name} at step {run.step}", flush=True)
    else:
        if not (arguments.speech and arguments.noise):
            raise SystemExit("--speech and --noise are needed, unless --resume")
        options = speaker_training.Options(
            set_name=arguments.set,
            speech=str(arguments.speech),
            noise=str(arguments.noise),
            checkpoints=str(arguments.checkpoints),
            seed=arguments.seed,
            threads=arguments.threads,
            speakers=arguments.speakers,
            minutes=arguments.schedule_minutes,
            checkpoint_minutes=arguments.checkpoint_minutes,
            **({"learning_rate": arguments.learning_rate} if arguments.learning_rate else {}),
        )
        run = speaker_training.Run(options)
    print(f"{run.options.set_name}: {len(run.windows.pools)} training speakers", flush=True)
    run.train(_stop_time(arguments.until, arguments.minutes))
    return 0


def export(arguments):
    from training import speaker_training

    torch.set_num_threads(arguments.threads)
    set_name, step = speaker_training.export(arguments.checkpoints)
    print(f"wrote models/{set_name}.npz from step {step}; renew its fixture and rebuild")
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
    command.add_argument("--speech", type=pathlib.Path, help=DATA_HELP.format("speaker's number"))
    command.add_argument("--noise", type=pathlib.Path, help=DATA_HELP.format("fold"))
    command.add_argument("--checkpoints", type=pathlib.Path, required=True,
                         help="the folder of the checkpoint (keep it out of the repository)")
    command.add_argument("--resume", action="store_true", help="go on from the checkpoint")
    command.add_argument("--seed", type=int, default=1)
    command.add_argument("--threads", type=int, default=3)
    command.add_argument("--speakers", type=int, default=32,
                         help="speakers in a batch, two windows each (the overlap detector: "
                         "twice as many windows)")
    command.add_argument("--learning-rate", type=float,
                         help="default 2e-3; on --resume, the checkpoint's unless given")
    command.add_argument("--schedule-minutes", type=float, default=60.0,
                         help="training time over which the learning rate decays")
    command.add_argument("--checkpoint-minutes", type=float, default=5.0)
    stop = command.add_mutually_exclusive_group(required=True)
    stop.add_argument("--minutes", type=float, help="train this long")
    stop.add_argument("--until", help="train until this UTC time, HH:MM")
    command.set_defaults(run=train)

    command = commands.add_parser(
        "speaker-export",
        help="write the weight archive of a speaker checkpoint into models/",
        description="Writes models/SET.npz from a checkpoint of speaker-train.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--threads", type=int, default=3)
    command.set_defaults(run=export)

    from training import speaker_evaluation

    speaker_evaluation.add_command(commands)
