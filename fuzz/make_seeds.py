"""Writes the fuzz target's seed corpus: for each module kind, call sequences that set the module
up, feed it bursts of frames and poll it, in the byte order that the target reads them."""

import pathlib
import random
import sys

# The operation that sets each kind up, then the one that feeds it a burst of frames.
SEQUENCES = {
    0: (0, 13), 1: (0, 13), 4: (0, 5), 5: (0, 11), 6: (0, 11), 7: (0, 11), 8: (0, 11),
    9: (0, 11), 10: (0, 15), 11: (0, 2), 12: (0, 5), 16: (0, 7), 18: (0, 4), 19: (0, 9),
}
# Read as a present pointer, the expected count, a moderate float and a tone.
FILLER = 2
SEEDS_PER_KIND = 6


def sequence(kind, rng):
    setup, burst = SEQUENCES[kind]
    consumed = [kind, 0, setup] + [FILLER] * 4
    for _ in range(rng.randrange(2, 12)):
        operation = burst if rng.random() < 0.5 else rng.randrange(0, 16)
        consumed += [operation, rng.randrange(40, 160)] + [FILLER] * rng.randrange(2, 12)
    # The target reads its integers from the end of the input.
    return bytes(reversed(consumed))


def main(directory):
    out = pathlib.Path(directory)
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(13)
    for kind in SEQUENCES:
        for index in range(SEEDS_PER_KIND):
            (out / f"kind{kind:02d}_{index}").write_bytes(sequence(kind, rng))


if __name__ == "__main__":
    main(sys.argv[1])
