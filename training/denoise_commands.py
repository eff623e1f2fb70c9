"""The command lines of denoise training and evaluation."""

import datetime
import pathlib

import torch

DATA_HELP = "a folder of 16 kHz recordings whose names start with the {} and a hyphen"


def _stop_time(until, minutes):
    if until:
        clock = datetime.time.fromisoformat(until)
        now = datetime.datetime.now(datetime.timezone.utc)
        stop = now.replace(hour=clock.hour, minute=clock.minute, second=0, microsecond=0)
        return (stop if stop > now else stop + datetime.timedelta(days=1)).timestamp()
    return datetime.datetime.now().timestamp() + 60 * minutes


def train(arguments):
    from training import denoise_training

    denoise_training.set_malloc_threshold()
    torch.set_num_threads(arguments.threads)
    if arguments.resume:
        overrides = {"threads": arguments.threads}
        if arguments.learning_rate is not None:
            overrides["learning_rate"] = arguments.learning_rate
        run = denoise_training.Run.resume(arguments.checkpoints, **overrides)
        print(f"resuming {run.options.set_name} at step {run.step}", flush=True)
    else:
        if not (arguments.speech and arguments.noise):
            raise SystemExit("--speech and --noise are needed, unless --resume")
        options = denoise_training.Options(
            set_name=arguments.set,
            speech=str(arguments.speech),
            noise=str(arguments.noise),
            checkpoints=str(arguments.checkpoints),
            seed=arguments.seed,
            threads=arguments.threads,
            clips=arguments.clips,
            seconds=arguments.seconds,
            checkpoint_minutes=arguments.checkpoint_minutes,
            start_from=str(arguments.start_from or ""),
            **({"learning_rate": arguments.learning_rate} if arguments.learning_rate else {}),
        )
        run = denoise_training.Run(options)
    run.train(_stop_time(arguments.until, arguments.minutes))
    return 0


def export(arguments):
    from training import denoise_training

    torch.set_num_threads(arguments.threads)
    set_name, step = denoise_training.export(arguments.checkpoints)
    print(f"wrote models/{set_name}.npz from step {step}; renew its fixture and rebuild")
    return 0


def add(commands):
    from training import denoise_training

    sets = sorted(set(denoise_training.SETS.values()))
    command = commands.add_parser(
        "denoise-train",
        help="train a denoise set on mixtures of speech and noise, with checkpoints",
        description="Trains a denoise set through its mode's mask shaping. Seeded; saves a "
        "checkpoint every few minutes and on SIGTERM or Ctrl-C; --resume goes on from it.",
    )
    command.add_argument("--set", choices=sets, default="quantize_auto")
    command.add_argument("--speech", type=pathlib.Path, help=DATA_HELP.format("speaker's number"))
    command.add_argument("--noise", type=pathlib.Path, help=DATA_HELP.format("fold"))
    command.add_argument("--checkpoints", type=pathlib.Path, required=True,
                         help="the folder of the checkpoint (keep it out of the repository)")
    command.add_argument("--resume", action="store_true", help="go on from the checkpoint")
    command.add_argument("--start-from", type=pathlib.Path,
                         help="start from the network of another set's checkpoint folder "
                         "(a set of the same network, such as float_normal for float_headset)")
    command.add_argument("--seed", type=int, default=1)
    command.add_argument("--threads", type=int, default=4)
    command.add_argument("--clips", type=int, default=8, help="clips in a batch")
    command.add_argument("--seconds", type=float, default=2.0, help="length of a clip")
    command.add_argument("--learning-rate", type=float,
                         help="default 5e-3; on --resume, the checkpoint's unless given")
    command.add_argument("--checkpoint-minutes", type=float, default=5.0)
    stop = command.add_mutually_exclusive_group(required=True)
    stop.add_argument("--minutes", type=float, help="train this long")
    stop.add_argument("--until", help="train until this UTC time, HH:MM")
    command.set_defaults(run=train)

    command = commands.add_parser(
        "denoise-export",
        help="write the weight archive of a checkpoint into models/",
        description="Writes models/SET.npz from a checkpoint: quantised, for the 8-bit sets.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--threads", type=int, default=4)
    command.set_defaults(run=export)

    from training import denoise_evaluation

    denoise_evaluation.add_command(commands)
