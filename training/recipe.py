"""What a network tells `scripts/weights` about one of its weight sets."""

import abc
import zlib


class Recipe(abc.ABC):
    """Weights, inputs and outputs are all dictionaries of NumPy arrays."""

    def __init__(self, name):
        self.name = name
        self.seed = zlib.crc32(name.encode())

    @abc.abstractmethod
    def make(self, speech):
        """Returns an untrained set, calibrated on a `signals.Speech`, in the kernels' layout."""

    @abc.abstractmethod
    def fixture_inputs(self, weights):
        """Returns a short stream of made-up inputs. Fixtures hold no recordings."""

    @abc.abstractmethod
    def run(self, weights, inputs):
        """Returns the outputs that every build must reproduce, computed in double precision."""
