"""The command lines of denoise training and evaluation."""

import pathlib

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
        intelligibility_weight=arguments.intelligibility_weight,
        keep_development=arguments.keep_development,
    )
    run.train(runs.stop_time(arguments.until, arguments.minutes))
    return 0


def develop(arguments):
    from training import denoise_training

    torch.set_num_threads(arguments.threads)
    for checkpoints in arguments.checkpoints:
        step = runs.load_checkpoint(checkpoints)["step"]
        print(f"{checkpoints} at step {step}")
        for condition, (sdr, intelligibility) in denoise_training.development_scores(
                checkpoints).items():
            print(f"  {condition:>16} {sdr:7.2f} {intelligibility:6.3f}", flush=True)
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
    runs.add_train_arguments(command, threads=4, learning_rate="5e-3")
    command.add_argument("--clips", type=int, default=8, help="clips in a batch")
    command.add_argument("--seconds", type=float, default=2.0, help="length of a clip")
    command.add_argument("--intelligibility-weight", type=float, default=0.0,
                         help="weight of a loss of envelope correlation, which stands in for STOI")
    command.add_argument("--keep-development", action="store_true",
                         help="keep the development speakers and noise fold out of training")
    command.set_defaults(run=train)

    command = commands.add_parser(
        "denoise-develop",
        help="score checkpoints in PyTorch on the development side of the training data",
        description="Scores each checkpoint's float network on the development speakers and noise "
        "fold (kept from runs given --keep-development), to choose between runs without the "
        "held-out set.",
    )
    command.add_argument("checkpoints", type=pathlib.Path, nargs="+")
    command.add_argument("--threads", type=int, default=1)
    command.set_defaults(run=develop)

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
