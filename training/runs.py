"""What the training runs share: their checkpoint file, their command lines and when they stop."""

import dataclasses
import datetime
import os
import pathlib
import signal
import time

import numpy as np
import torch

from training import archives, signals

CHECKPOINT = "checkpoint.pt"
DATA_HELP = "a folder of 16 kHz recordings whose names start with the {} and a hyphen"


@dataclasses.dataclass
class Options:
    """What every run keeps in its checkpoint; each training's options add their own."""

    set_name: str
    speech: str
    noise: str
    checkpoints: str
    seed: int = 1
    threads: int = 1
    learning_rate: float = 1e-3
    checkpoint_minutes: float = 5.0
    # A checkpoint folder or float archive of the same network, to start from.
    start_from: str = ""


def save_checkpoint(checkpoints, state):
    """Writes `state` into the folder whole, or leaves the last checkpoint as it was."""
    path = pathlib.Path(checkpoints) / CHECKPOINT
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".partial")
    torch.save(state, partial)
    os.replace(partial, path)


def load_checkpoint(checkpoints):
    return torch.load(pathlib.Path(checkpoints) / CHECKPOINT, weights_only=False)


def load_start(network, start_from):
    """Gives `network` the weights of a checkpoint folder, or of a float weight archive (.npz)."""
    path = pathlib.Path(start_from)
    if path.suffix == ".npz":
        archives.from_arrays(network, archives.load(path))
    else:
        network.load_state_dict(load_checkpoint(path)["network"])


def mixture_batch(mixer, options, step):
    """Batch `step` of a run's mixtures, as [clips, samples] tensors: drawn from a generator seeded
    with (seed, step), so that a resumed run takes the same steps as one that was never stopped."""
    rng = np.random.default_rng([options.seed, step])
    length = int(options.seconds * signals.RATE)
    return [torch.from_numpy(x) for x in mixer.batch(rng, options.clips, length)]


class CheckpointedRun:
    """A training run that keeps its network, optimiser, step and options in its checkpoint.

    A subclass sets `options_type`, gives itself `options`, `network`, `optimiser`, `step` and
    `trained_seconds`, and adds what else it keeps through `extra_state` and `load_extra_state`.
    """

    options_type = None

    @property
    def path(self):
        return pathlib.Path(self.options.checkpoints) / CHECKPOINT

    def extra_state(self):
        return {}

    def load_extra_state(self, state):
        pass

    def save(self):
        """Checkpoints the run; a network gone non-finite raises and leaves the last checkpoint."""
        broken = [name for name, tensor in self.network.state_dict().items()
                  if tensor.is_floating_point() and not torch.isfinite(tensor).all()]  # fmt: skip
        if broken:
            raise FloatingPointError(f"step {self.step}: {broken[0]} is not finite; not saved")
        state = {
            "options": dataclasses.asdict(self.options),
            "network": self.network.state_dict(),
            "optimiser": self.optimiser.state_dict(),
            "step": self.step,
            "trained_seconds": self.trained_seconds,
            **self.extra_state(),
        }
        save_checkpoint(self.options.checkpoints, state)

    @classmethod
    def resume(cls, checkpoints, **overrides):
        state = load_checkpoint(checkpoints)
        fields = {**state["options"], **overrides, "checkpoints": str(checkpoints)}
        run = cls(cls.options_type(**fields))
        run.network.load_state_dict(state["network"])
        run.optimiser.load_state_dict(state["optimiser"])
        run.step, run.trained_seconds = state["step"], state["trained_seconds"]
        run.load_extra_state(state)
        return run


def stop_time(until, minutes):
    """The wall-clock time, in seconds since the epoch, of --until HH:MM (UTC) or --minutes."""
    if until:
        clock = datetime.time.fromisoformat(until)
        now = datetime.datetime.now(datetime.timezone.utc)
        stop = now.replace(hour=clock.hour, minute=clock.minute, second=0, microsecond=0)
        return (stop if stop > now else stop + datetime.timedelta(days=1)).timestamp()
    return datetime.datetime.now().timestamp() + 60 * minutes


def add_train_arguments(command, threads, learning_rate):
    """The arguments that every training command takes."""
    command.add_argument("--speech", type=pathlib.Path, help=DATA_HELP.format("speaker's number"))
    command.add_argument("--noise", type=pathlib.Path, help=DATA_HELP.format("fold"))
    command.add_argument("--checkpoints", type=pathlib.Path, required=True,
                         help="the folder of the checkpoint (keep it out of the repository)")
    command.add_argument("--resume", action="store_true", help="go on from the checkpoint")
    command.add_argument("--seed", type=int, default=1)
    command.add_argument("--threads", type=int, default=threads)
    command.add_argument("--learning-rate", type=float,
                         help=f"default {learning_rate}; on --resume, the checkpoint's unless given")
    command.add_argument("--checkpoint-minutes", type=float, default=5.0)
    command.add_argument("--start-from", type=pathlib.Path,
                         help="start from the network of another checkpoint folder, or of a weight "
                         "archive such as models/SET.npz (a set of the same network; an 8-bit "
                         "set's codes are taken back to float)")
    stop = command.add_mutually_exclusive_group(required=True)
    stop.add_argument("--minutes", type=float, help="train this long")
    stop.add_argument("--until", help="train until this UTC time, HH:MM")


def start_or_resume(arguments, run_type, options_type, **fields):
    """A run of `run_type` from its checkpoint, with --resume, or else a new one with `fields`."""
    torch.set_num_threads(arguments.threads)
    if arguments.resume:
        overrides = {"threads": arguments.threads}
        if arguments.learning_rate is not None:
            overrides["learning_rate"] = arguments.learning_rate
        run = run_type.resume(arguments.checkpoints, **overrides)
        print(f"resuming {run.options.set_name} at step {run.step}", flush=True)
        return run
    if not (arguments.speech and arguments.noise):
        raise SystemExit("--speech and --noise are needed, unless --resume")
    options = options_type(
        set_name=arguments.set,
        speech=str(arguments.speech),
        noise=str(arguments.noise),
        checkpoints=str(arguments.checkpoints),
        seed=arguments.seed,
        threads=arguments.threads,
        checkpoint_minutes=arguments.checkpoint_minutes,
        start_from=str(arguments.start_from or ""),
        **fields,
        **({"learning_rate": arguments.learning_rate} if arguments.learning_rate else {}),
    )
    return run_type(options)


def train_until(run, stop_at, report, report_every=10):
    """Runs `run.train_step()` until the wall clock passes `stop_at` or SIGTERM or SIGINT asks to
    stop, and saves the run every `checkpoint_minutes` of its options.

    Every `report_every` steps, `report(results, seconds)` is given what those steps returned and
    the wall-clock seconds they took. Returns the results of the steps since the last report; the
    caller saves the run at the end.
    """
    stopping = []
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.append(True))
    last_save = started = time.monotonic()
    results = []
    while not stopping and time.time() < stop_at:
        step_start = time.monotonic()
        results.append(run.train_step())
        run.trained_seconds += time.monotonic() - step_start
        if len(results) == report_every:
            report(results, time.monotonic() - started)
            results, started = [], time.monotonic()
        if time.monotonic() - last_save > 60 * run.options.checkpoint_minutes:
            run.save()
            last_save = time.monotonic()
    return results
