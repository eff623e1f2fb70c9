"""What the training runs share: their checkpoint file, their command lines, when they stop, and
the processes that share each step's batch.

A run of N processes keeps N copies of its network in step: each process draws its own share of
every batch, the gradients of the shares are summed, weighted by their sizes, so that every copy
takes the step of the whole batch, and process 0 alone writes checkpoints and reports.
"""

import ctypes
import dataclasses
import datetime
import multiprocessing
import os
import pathlib
import signal
import sys
import tempfile
import time

import numpy as np
import torch
import torch.distributed as dist

from training import archives, signals

CHECKPOINT = "checkpoint.pt"
# How long a process waits for the others at a step, before the run fails: long enough for a
# checkpoint to be written, or a run's data to be read, while the others wait.
GROUP_TIMEOUT = datetime.timedelta(minutes=10)
# Clips enough to set a new network's norms and heads by.
CALIBRATION_CLIPS = 8
DATA_HELP = ("folders of recordings whose names start with the {} and a hyphen, or which the "
             "held-out list names")


@dataclasses.dataclass
class Options:
    """What every run keeps in its checkpoint; each training's options add their own."""

    set_name: str
    speech: str  # folders, parted by commas
    noise: str
    checkpoints: str
    seed: int = 1
    threads: int = 1
    processes: int = 1
    learning_rate: float = 1e-3
    checkpoint_minutes: float = 5.0
    # A checkpoint folder or float archive of the same network, to start from.
    start_from: str = ""
    # A folder of measured rooms' impulse responses, which join the made-up rooms.
    rooms: str = ""


def release_freed_memory():
    """Hands the heap's free pages back: a step's tensors, freed in another order than they were
    made, would otherwise stay resident from one step to the next, and a process grow for hours."""
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass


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


def rank_and_size():
    """(this process's number, the number of processes) of the run."""
    if dist.is_available() and dist.is_initialized():
        return dist.get_rank(), dist.get_world_size()
    return 0, 1


def share(count):
    """The examples, of a batch of `count`, that this process draws: a run of consecutive ones, the
    shares of all processes differing in size by one at most."""
    rank, size = rank_and_size()
    return range(count * rank // size, count * (rank + 1) // size)


def mixture_batch(mixer, options, step, clips=None):
    """This process's share of batch `step` of a run's mixtures, or the `clips` of it that are asked
    for, as [clips, samples] tensors. Clip k is drawn from a generator seeded with (seed, step, k),
    so that a resumed run takes the same steps as one that was never stopped, at any number of
    processes."""
    length = int(options.seconds * signals.RATE)
    clips = share(options.clips) if clips is None else clips
    pairs = [mixer.batch(np.random.default_rng([options.seed, step, k]), 1, length) for k in clips]
    return [torch.from_numpy(np.concatenate(side)) for side in zip(*pairs)]


def calibration_batch(run):
    """The first clips of batch 0, alike in every process, on which a new run calibrates."""
    return run.batch(0, range(min(run.examples(), CALIBRATION_CLIPS)))


def combine_gradients(run):
    """Gives every process's copy of what `run.optimiser` trains the gradients of the whole batch of
    `run.examples()`, after each process's backward pass over its share: each process's gradients
    are weighted by its share, as a loss that is a mean over examples needs. Call it between the
    backward pass and clipping."""
    if rank_and_size()[1] == 1:
        return
    parameters = [p for group in run.optimiser.param_groups for p in group["params"]]
    for p in parameters:
        if p.grad is None:
            p.grad = torch.zeros_like(p)
    flat = torch.cat([p.grad.reshape(-1) for p in parameters]) * share_weight(run)
    dist.all_reduce(flat)
    for p, part in zip(parameters, flat.split([p.numel() for p in parameters])):
        p.grad.copy_(part.view_as(p))


def share_weight(run):
    """The part of a batch that this process draws: a batch whose examples are not shared out
    (drawn whole by every process) counts as a share of an equal part."""
    return len(share(run.examples())) / run.examples()


def share_network(run):
    """Readies every process's copy of `run.network`: all take the values of process 0, whose
    checkpoint or start set them, and the batch norms normalise by the statistics of the whole
    batch, as in one process."""
    if rank_and_size()[1] == 1:
        return
    for tensor in list(run.network.parameters()) + list(run.network.buffers()):
        dist.broadcast(tensor.data, 0)
    weight = share_weight(run)
    if not weight:
        raise SystemExit(f"a batch of {run.examples()} leaves some of the processes nothing to do")
    for module in run.network.modules():
        if isinstance(module, torch.nn.modules.batchnorm._BatchNorm):
            module.forward = _whole_batch_norm(module, weight)


class _SumOverProcesses(torch.autograd.Function):
    """The sum of a tensor over the processes. Its gradient goes back to each process as that of
    the whole batch's loss, divided by the process's `weight`, which `combine_gradients` puts
    back."""

    @staticmethod
    def forward(context, x, weight):
        context.weight = weight
        total = x.clone()
        dist.all_reduce(total)
        return total

    @staticmethod
    def backward(context, gradient):
        total = gradient * context.weight
        dist.all_reduce(total)
        return total / context.weight, None


def standardised_rows(x, weight=None, eps=1e-5):
    """The rows of `x` less their mean, over their unbiased standard deviation. Given this process's
    `weight` (see `share_weight`), the statistics are those of every process's rows, as one process
    drawing the whole batch would take them, and so is their gradient."""
    if weight is None or rank_and_size()[1] == 1:
        return (x - x.mean(dim=0)) / (x.var(dim=0) + eps).sqrt()
    count = torch.tensor([len(x)], dtype=x.dtype)
    sums = _SumOverProcesses.apply(torch.cat([x.sum(dim=0), count]), weight)
    total = sums[-1]
    centred = x - sums[:-1] / total
    squares = _SumOverProcesses.apply(centred.square().sum(dim=0), weight)
    return centred / (squares / (total - 1) + eps).sqrt()


def summed(tensor):
    """`tensor` summed over the processes, in place."""
    if rank_and_size()[1] > 1:
        dist.all_reduce(tensor)
    return tensor


def gathered(x, count):
    """The rows of every process's share of `count` examples, in order, from this process's `x`:
    each process then computes the loss of the whole batch alike. The gradient that comes back to
    this process's rows is divided by its share's weight, which `combine_gradients` puts back."""
    rank, size = rank_and_size()
    if size == 1:
        return x
    return _Gathered.apply(x, count)


class _Gathered(torch.autograd.Function):
    @staticmethod
    def forward(context, x, count):
        rank, size = rank_and_size()
        shares = [count * (r + 1) // size - count * r // size for r in range(size)]
        padded = x.new_zeros((max(shares), *x.shape[1:]))
        padded[: len(x)] = x
        parts = [torch.empty_like(padded) for _ in shares]
        dist.all_gather(parts, padded)
        context.own, context.weight = share(count), len(x) / count
        return torch.cat([part[:rows] for part, rows in zip(parts, shares)])

    @staticmethod
    def backward(context, gradient):
        own = gradient[context.own.start : context.own.stop]
        return own / context.weight, None


def _whole_batch_norm(norm, weight):
    """`norm`'s forward, normalising in training by the statistics of every process's share."""
    own = norm.forward

    def forward(x):
        if not norm.training:
            return own(x)
        axes = [0, *range(2, x.dim())]
        count = torch.tensor([x.numel() / x.shape[1]], dtype=x.dtype)
        sums = torch.cat([x.sum(axes), x.square().sum(axes), count])
        sums = _SumOverProcesses.apply(sums, weight)
        channels = x.shape[1]
        total = sums[-1]
        mean = sums[:channels] / total
        variance = sums[channels : 2 * channels] / total - mean.square()
        shape = [1, channels] + [1] * (x.dim() - 2)
        y = (x - mean.view(shape)) / (variance.view(shape) + norm.eps).sqrt()
        if norm.affine:
            y = y * norm.weight.view(shape) + norm.bias.view(shape)
        if norm.track_running_stats:
            with torch.no_grad():
                norm.num_batches_tracked += 1
                momentum = norm.momentum
                if momentum is None:
                    momentum = 1 / float(norm.num_batches_tracked)
                unbiased = variance * total / (total - 1)
                norm.running_mean.mul_(1 - momentum).add_(momentum * mean)
                norm.running_var.mul_(1 - momentum).add_(momentum * unbiased)
        return y

    return forward


def agree(*flags):
    """Each flag, true in every process if it is true in any."""
    if rank_and_size()[1] == 1:
        return flags
    votes = torch.tensor([float(flag) for flag in flags])
    dist.all_reduce(votes, op=dist.ReduceOp.MAX)
    return tuple(bool(vote) for vote in votes)


class CheckpointedRun:
    """A training run that keeps its network, optimiser, step and options in its checkpoint.

    A subclass sets `options_type`, gives itself `options`, `network`, `optimiser`, `step` and
    `trained_seconds`, and adds what else it keeps through `extra_state` and `load_extra_state`.
    """

    options_type = None
    # True where the start of a run gives its network's weights and nothing else, so that a resumed
    # run, whose checkpoint overwrites them, need not find its start: a committed run is resumed on
    # machines that never had it.
    start_gives_weights_alone = False

    @property
    def path(self):
        return pathlib.Path(self.options.checkpoints) / CHECKPOINT

    def examples(self):
        """The examples of a batch, which the processes of a run share out."""
        return self.options.clips

    def extra_state(self):
        return {}

    def load_extra_state(self, state):
        pass

    def save(self):
        """Checkpoints the run, in process 0 only; a network gone non-finite raises and leaves the
        last checkpoint."""
        if rank_and_size()[0] != 0:
            return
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
        if cls.start_gives_weights_alone and fields.get("start_from"):
            run = cls(cls.options_type(**{**fields, "start_from": str(checkpoints)}))
            run.options.start_from = fields["start_from"]
        else:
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
    command.add_argument("--speech", type=pathlib.Path, nargs="+",
                         help=DATA_HELP.format("speaker's name"))  # fmt: skip
    command.add_argument("--noise", type=pathlib.Path, nargs="+", help=DATA_HELP.format("fold"))
    command.add_argument("--rooms", type=pathlib.Path,
                         help="a folder of measured impulse responses, to join the made-up rooms")
    command.add_argument("--checkpoints", type=pathlib.Path, required=True,
                         help="the folder of the checkpoint: a long run's under training/runs/, "
                         "committed when it stops, others out of the repository")
    command.add_argument("--resume", action="store_true", help="go on from the checkpoint")
    command.add_argument("--seed", type=int, default=1)
    command.add_argument("--threads", type=int, default=threads, help="threads of each process")
    command.add_argument("--processes", type=int, default=1,
                         help="processes that share each batch, one or two threads each being "
                         "what these small layers use well; the steps are those of one process")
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


def start_or_resume(arguments, run_type, options_type, resumed=None, **fields):
    """A run of `run_type` from its checkpoint, with --resume, or else a new one with `fields`.
    A resumed run takes the options of `resumed` in place of its checkpoint's."""
    torch.set_num_threads(arguments.threads)
    if arguments.resume:
        overrides = {"threads": arguments.threads, "processes": arguments.processes,
                     **(resumed or {})}
        if arguments.learning_rate is not None:
            overrides["learning_rate"] = arguments.learning_rate
        # The data may lie elsewhere on another machine.
        for name in ("speech", "noise"):
            if getattr(arguments, name):
                overrides[name] = ",".join(map(str, getattr(arguments, name)))
        if arguments.rooms:
            overrides["rooms"] = str(arguments.rooms)
        run = run_type.resume(arguments.checkpoints, **overrides)
        print(f"resuming {run.options.set_name} at step {run.step}", flush=True)
    else:
        run = new_run(arguments, run_type, options_type, **fields)
    share_network(run)
    return run


def new_run(arguments, run_type, options_type, **fields):
    if not (arguments.speech and arguments.noise):
        raise SystemExit("--speech and --noise are needed, unless --resume")
    options = options_type(
        set_name=arguments.set,
        speech=",".join(map(str, arguments.speech)),
        noise=",".join(map(str, arguments.noise)),
        rooms=str(arguments.rooms or ""),
        checkpoints=str(arguments.checkpoints),
        seed=arguments.seed,
        threads=arguments.threads,
        processes=arguments.processes,
        checkpoint_minutes=arguments.checkpoint_minutes,
        start_from=str(arguments.start_from or ""),
        **fields,
        **({"learning_rate": arguments.learning_rate} if arguments.learning_rate else {}),
    )
    return run_type(options)


def train_until(run, stop_at, report, report_every=10):
    """Runs `run.train_step()` until the wall clock passes `stop_at` or SIGTERM or SIGINT asks to
    stop, and saves the run every `checkpoint_minutes` of its options.

    Every process of a run stops after the same step, and saves at the same steps, when any of them
    is asked to. Every `report_every` steps, `report(results, seconds)` is given what those steps
    returned and the wall-clock seconds they took, in process 0. Returns the results of the steps
    since the last report; the caller saves the run at the end.
    """
    stopping = []
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.append(True))
    last_save = started = time.monotonic()
    results = []
    reporting = rank_and_size()[0] == 0
    while True:
        due = time.monotonic() - last_save > 60 * run.options.checkpoint_minutes
        stop, save = agree(bool(stopping) or time.time() >= stop_at, due)
        if stop:
            return results
        if save:
            run.save()
            last_save = time.monotonic()
        step_start = time.monotonic()
        results.append(run.train_step())
        run.trained_seconds += time.monotonic() - step_start
        if len(results) == report_every:
            if reporting:
                report(results, time.monotonic() - started)
            results, started = [], time.monotonic()


def in_processes(target, arguments):
    """`target(arguments)` in `arguments.processes` processes of `arguments.threads` threads each,
    joined into one group on this machine. This process is the group's process 0, so a signal to
    it stops the run; the others print nothing but errors. Returns process 0's result."""
    count = fitting_processes(getattr(arguments, "processes", 1))
    if hasattr(arguments, "processes"):
        arguments.processes = count
    if count <= 1:
        return target(arguments)
    with tempfile.TemporaryDirectory() as folder:
        address = f"file://{folder}/group"
        context = multiprocessing.get_context("spawn")
        others = [context.Process(target=_group_process,
                                  args=(target, arguments, rank, count, address))
                  for rank in range(1, count)]  # fmt: skip
        for process in others:
            process.start()
        try:
            result = _group_process(target, arguments, 0, count, address)
        except BaseException:
            # The others would wait for this process until the group's timeout.
            for process in others:
                process.terminate()
            raise
        finally:
            for process in others:
                process.join()
    failed = [rank for rank, process in enumerate(others, 1) if process.exitcode]
    if failed:
        raise SystemExit(f"process {failed[0]} of the run failed")
    return result


def fitting_processes(asked):
    """`asked` processes, or as many as this process may run on where that is fewer: a run takes
    the same steps at any number, and more processes than cores only slow each other down."""
    cores = len(os.sched_getaffinity(0))
    if asked > cores:
        print(f"{asked} processes asked for, {cores} cores at hand: running {cores}", flush=True)
    return max(1, min(asked, cores))


def _group_process(target, arguments, rank, count, address):
    os.environ.setdefault("GLOO_SOCKET_IFNAME", "lo")
    if rank:
        sys.stdout = open(os.devnull, "w")
    torch.set_num_threads(arguments.threads)
    dist.init_process_group("gloo", init_method=address, rank=rank, world_size=count,
                            timeout=GROUP_TIMEOUT)  # fmt: skip
    try:
        return target(arguments)
    finally:
        dist.destroy_process_group()
