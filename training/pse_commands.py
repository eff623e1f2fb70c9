"""The command lines of personalised training and export."""

import pathlib

import torch

from training import runs

# The options that a resumed run takes from the command line where given, else from its checkpoint.
RESUMED_OPTIONS = ("plain_share", "alone_share", "silent_share", "kept_share", "kept_weight",
                   "silenced_weight", "other_channel_share", "words_share")  # fmt: skip


def train(arguments):
    from training import denoise_training, pse_training

    denoise_training.set_malloc_threshold()
    if arguments.set != "joint" and not (arguments.resume or arguments.start_from):
        raise SystemExit(f"the {arguments.set} stage starts from the checkpoint of the stage "
                         "before, or from a folder of the three archives such as models: "
                         "--start-from")
    if arguments.teacher and not arguments.hold_unenrolled:
        raise SystemExit("--teacher takes the place of the starting sets in held runs: "
                         "--hold-unenrolled")
    given = {name: getattr(arguments, name) for name in RESUMED_OPTIONS
             if getattr(arguments, name) is not None}  # fmt: skip
    # A new run keeps the talker; a resumed one goes on as its checkpoint did unless told.
    fresh = {"kept_share": pse_training.KEPT_SHARE, "kept_weight": pse_training.KEPT_WEIGHT,
             "silenced_weight": pse_training.SILENCED_WEIGHT,
             "other_channel_share": pse_training.OTHER_CHANNEL_SHARE,
             "words_share": pse_training.WORDS_SHARE}
    run = runs.start_or_resume(
        arguments,
        pse_training.Run,
        pse_training.Options,
        resumed=given,
        clips=arguments.clips,
        seconds=arguments.seconds,
        embedding_rate=arguments.embedding_rate,
        encoder_rate=arguments.encoder_rate,
        snr_weight=arguments.snr_weight,
        enrolment_seconds=arguments.enrolment_seconds,
        renewed_speakers=arguments.renewed_speakers,
        embedding_only=arguments.embedding_only,
        hold_unenrolled=arguments.hold_unenrolled,
        teacher=arguments.teacher,
        speeds=tuple(arguments.speeds),
        **{**fresh, **given},
    )
    print(f"{run.options.set_name} stage: {len(run.windows.pools)} training speakers, "
          f"{run.voices} voices", flush=True)
    run.train(runs.stop_time(arguments.until, arguments.minutes))
    return 0


def develop(arguments):
    from training import pse_training

    torch.set_num_threads(arguments.threads)
    speech = ",".join(map(str, arguments.speech or []))
    noise = ",".join(map(str, arguments.noise or []))
    if not speech and not (arguments.checkpoints / "checkpoint.pt").exists():
        raise SystemExit("a folder of archives needs --speech and --noise")
    pse_training.develop(arguments.checkpoints, speech, noise)
    return 0


def export(arguments):
    from training import pse_training

    torch.set_num_threads(arguments.threads)
    step = pse_training.export(arguments.checkpoints, arguments.heads_from)
    names = ", ".join(f"models/{name}.npz" for name in pse_training.SET_NAMES)
    print(f"wrote {names} from step {step}; renew their fixtures and rebuild")
    return 0


def add(commands):
    from training import denoise_training, pse_training

    command = commands.add_parser(
        "pse-train",
        help="train the personalised encoder, speaker head and denoise heads, with checkpoints",
        description="Trains the personalised sets on talkers of known speakers, enrolled from "
        "their own speech and mixed with a second talker and noise. The joint stage trains the "
        "encoder, the speaker head and the default head set; the heads stage, from its "
        "checkpoint, the other sets. Seeded; saves a checkpoint every few minutes and on SIGTERM "
        "or Ctrl-C; --resume goes on from it.",
    )
    command.add_argument("--stage", dest="set", choices=pse_training.STAGES, default="joint")
    runs.add_train_arguments(command, threads=4, learning_rate="2e-3")
    command.add_argument("--clips", type=int, default=8, help="talkers in a batch")
    command.add_argument("--seconds", type=float, default=2.0, help="length of a clip")
    command.add_argument("--embedding-rate", type=float, default=pse_training.EMBEDDING_RATE,
                         help="how much faster the heads' weights on the embedding learn than "
                         "the rest, in every stage but a joint stage from untrained archives")
    command.add_argument("--encoder-rate", type=float, default=pse_training.ENCODER_RATE,
                         help="how fast the encoder learns against the heads, in the joint stage")
    command.add_argument("--enrolment-seconds", type=float, default=pse_training.ENROLMENT_SECONDS,
                         help="how long each enrolment is whose embedding the heads are given")
    command.add_argument("--snr-weight", type=float, default=denoise_training.SNR_WEIGHT,
                         help="weight of the denoise loss's SNR term per dB")
    command.add_argument("--renewed-speakers", type=int, default=pse_training.RENEWED_SPEAKERS,
                         help="the speaker stage's speakers whose cached stretches are encoded "
                         "afresh each step: more keep the head from learning them by heart")
    command.add_argument("--embedding-only", action="store_true",
                         help="in the default and heads stages, train only the heads' weights on "
                         "the embedding, so that with no one enrolled the modes stay as they "
                         "start; set A is kept rather than started from the default set")
    command.add_argument("--hold-unenrolled", action="store_true",
                         help="in the default and heads stages, teach the clips given the empty "
                         "embedding what the starting sets make of them rather than the clean "
                         "speech, so that every weight learns while the modes with no one "
                         "enrolled stay as they start")
    command.add_argument("--teacher", default="",
                         help="with --hold-unenrolled, an 8-bit denoise set (quantize_auto) whose "
                         "mode's output the clips given the empty embedding are taught instead of "
                         "the starting sets', clean speech alone kept as it is")
    for flag, default, text in (
        ("--plain-share", pse_training.DEFAULT_SHARE,
         "how many pairs hear plain noisy mixtures with the empty embedding"),
        ("--alone-share", pse_training.ALONE_SHARE,
         "how many pairs hear each talker enrolled and alone; the rest are mixtures of both"),
        ("--silent-share", pse_training.SILENT_SHARE,
         "how many of the mixtures of both talkers have one of them silent, so that the enrolled "
         "modes learn to lower the other talker alone"),
        ("--kept-share", pse_training.KEPT_SHARE,
         "how many pairs hear each talker enrolled with no second voice, to come out as heard: "
         "clean from quiet to loud, clipped, or in noise"),
        ("--kept-weight", pse_training.KEPT_WEIGHT,
         "weight of a loss term of its own over the clips whose enrolled talker is heard with no "
         "second voice, so that they are not traded away for the mixtures"),
        ("--silenced-weight", pse_training.SILENCED_WEIGHT,
         "weight of a loss term of its own over the clips whose enrolled talker is silent while "
         "another talks, so that the other talker is taken down where the talker is kept"),
        ("--other-channel-share", pse_training.OTHER_CHANNEL_SHARE,
         "how many enrolments come through another channel than their talker's clips: a "
         "headset's band, a room, a level, a codec, noise; a resumed run keeps the bank of "
         "enrolments it has"),
        ("--words-share", pse_training.WORDS_SHARE,
         "how many mixtures of two talkers have a speaker of spoken words as the second voice, "
         "where the speech folders hold them: the first talker is kept, and the same mixture "
         "under the other training talker's enrolment comes out silent"),
    ):  # fmt: skip
        command.add_argument(flag, type=float,
                             help=f"{text} (default {default}; on --resume, the checkpoint's "
                             "unless given)")
    command.add_argument("--speeds", type=float, nargs="+", default=[1.0],
                         help="in every stage but the speaker stage, hear each training speaker "
                         "at each of these speeds, pitch and all, as a voice of its own, such as "
                         "1 0.9 1.1")
    command.set_defaults(run=train)

    command = commands.add_parser(
        "pse-export",
        help="write the personalised weight archives of a checkpoint into models/",
        description="Writes models/pse_encoder.npz, pse_speaker.npz and pse_denoise.npz from a "
        "checkpoint of either stage.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--heads-from", type=pathlib.Path,
                         help="a heads stage's checkpoint, run on the same encoder and speaker "
                         "head, whose set A and second-branch set to write instead")
    command.add_argument("--threads", type=int, default=4)
    command.set_defaults(run=export)

    command = commands.add_parser(
        "pse-develop",
        help="score the enrolments of the development speakers and mode 7 on them, through a "
        "personalised checkpoint",
        description="Enrols each development speaker twice, from about 10 s of other recordings "
        "each, through the checkpoint's encoder and speaker head (or those of a folder of the "
        "three archives, such as models), as the host enrols, and prints how one speaker's two "
        "enrolments agree, how two speakers' do, and how often a speaker's own is the nearer. "
        "Then mode 7's SI-SDR gain on their clips against a second development talker, how far the "
        "other talker alone falls and the target alone, enrolled from other recordings and from "
        "the clip itself, through the network in PyTorch: a quick guide between checkpoints, "
        "before pse-evaluate --development through the built plug-in.",
    )
    command.add_argument("--checkpoints", type=pathlib.Path, required=True)
    command.add_argument("--speech", type=pathlib.Path, nargs="+",
                         help="the run's speech folders, if not the checkpoint's")  # fmt: skip
    command.add_argument("--noise", type=pathlib.Path, nargs="+")
    command.add_argument("--threads", type=int, default=1)
    command.set_defaults(run=develop)

    from training import pse_evaluation

    pse_evaluation.add_command(commands)
