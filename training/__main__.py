"""Makes the weight sets in models/ and their fixtures in tests/fixtures/."""

import argparse
import importlib
import pathlib
import pkgutil
import sys

import numpy as np
import torch

from training import archives, networks, runs, signals


def all_recipes():
    recipes = {}
    for module in pkgutil.iter_modules(networks.__path__):
        for recipe in importlib.import_module(f"{networks.__name__}.{module.name}").RECIPES:
            recipes[recipe.name] = recipe
    return recipes


def make(recipe, arguments):
    torch.manual_seed(recipe.seed)
    speech = signals.Speech(arguments.speech, recipe.seed)
    archives.save(archives.model_path(recipe.name), recipe.make(speech))
    return renew_fixture(recipe, arguments)


def renew_fixture(recipe, _):
    weights = archives.load(archives.model_path(recipe.name))
    inputs = recipe.fixture_inputs(weights)
    archives.save(archives.fixture_path(recipe.name), {**inputs, **recipe.run(weights, inputs)})
    return True


def check(recipe, _):
    fixture = archives.load(archives.fixture_path(recipe.name))
    outputs = recipe.run(archives.load(archives.model_path(recipe.name)), fixture)
    # Outputs are computed in double precision, or in single precision one rounding at a time, and
    # stored in single: machines may differ only in a last stored bit.
    return bool(outputs) and all(
        np.allclose(values, fixture[name], rtol=1e-6, atol=1e-7) for name, values in outputs.items()
    )


def add_denoise_commands(commands):
    from training import denoise_commands

    denoise_commands.add(commands)


def add_light_zero_pai_commands(commands):
    from training import light_zero_pai_training

    light_zero_pai_training.add_commands(commands)


def add_speaker_commands(commands):
    from training import speaker_commands

    speaker_commands.add(commands)


def add_pse_commands(commands):
    from training import pse_commands

    pse_commands.add(commands)


def main():
    recipes = all_recipes()
    parser = argparse.ArgumentParser(prog="scripts/weights", description=__doc__)
    commands = parser.add_subparsers(required=True)

    def add_command(name, action, count, description):
        command = commands.add_parser(name, help=description, description=description)
        command.add_argument("sets", nargs=count, metavar="SET", help=", ".join(recipes))
        command.set_defaults(action=action)
        return command

    add_command("make", make, "+", "make untrained sets, calibrated on speech").add_argument(
        "--speech",
        type=pathlib.Path,
        default=signals.SAMPLE_SPEECH,
        help="a folder of 16 kHz recordings (default: %(default)s)",
    )
    add_command("fixture", renew_fixture, "+", "renew the fixtures of sets that were replaced")
    add_command("check", check, "*", "check that PyTorch still gives the fixtures")
    add_denoise_commands(commands)
    add_speaker_commands(commands)
    add_pse_commands(commands)
    add_light_zero_pai_commands(commands)
    arguments = parser.parse_args()
    if hasattr(arguments, "run"):
        return runs.in_processes(arguments.run, arguments)
    if unknown := set(arguments.sets) - set(recipes):
        parser.error(f"no such set: {', '.join(sorted(unknown))}")

    torch.set_grad_enabled(False)
    # The layers are small: more threads only wait for each other.
    torch.set_num_threads(2)
    failed = False
    for name in arguments.sets or recipes:
        passed = arguments.action(recipes[name], arguments)
        print(f"{name}: {'ok' if passed else 'DIFFERS from its fixture'}", flush=True)
        failed |= not passed
    return int(failed)


sys.exit(main())
