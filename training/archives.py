"""NumPy archives, and the way between them and PyTorch modules."""

import pathlib
import zipfile

import numpy as np
import torch

ROOT = pathlib.Path(__file__).resolve().parent.parent


def model_path(name):
    return ROOT / "models" / f"{name}.npz"


def fixture_path(name):
    return ROOT / "tests" / "fixtures" / f"{name}.npz"


def load(path):
    with np.load(path) as archive:
        return dict(archive)


def save(path, arrays):
    """Like np.savez_compressed, but the same arrays always give the same bytes."""
    with zipfile.ZipFile(path, "w") as archive:
        for name, array in sorted(arrays.items()):
            entry = zipfile.ZipInfo(f"{name}.npy")
            entry.compress_type = zipfile.ZIP_DEFLATED
            with archive.open(entry, "w") as file:
                np.lib.format.write_array(file, np.ascontiguousarray(array))


def as_float32(tensor):
    return tensor.detach().to(torch.float32).numpy().copy()


def _own_tensors(module):
    tensors = {**dict(module.named_parameters("", False)), **dict(module.named_buffers("", False))}
    tensors.pop("num_batches_tracked", None)
    return {name.removesuffix("_l0"): tensor for name, tensor in tensors.items()}


def to_arrays(module):
    """A module's tensors under their dotted names.

    A submodule whose kernels want another layout defines `to_arrays()` and `from_arrays(arrays)`.
    """
    if hasattr(module, "to_arrays"):
        return module.to_arrays()
    return stock_arrays(module)


def stock_arrays(module):
    arrays = {name: as_float32(tensor) for name, tensor in _own_tensors(module).items()}
    for child_name, child in module.named_children():
        arrays.update(prefixed(child_name, to_arrays(child)))
    return arrays


def from_arrays(module, arrays):
    """The way back. Returns the module, ready for inference."""
    if hasattr(module, "from_arrays"):
        module.from_arrays(arrays)
    else:
        load_stock_arrays(module, arrays)
    return module.eval()


def load_stock_arrays(module, arrays):
    for name, tensor in _own_tensors(module).items():
        tensor.data.copy_(torch.from_numpy(np.array(arrays[name])).reshape(tensor.shape))
    for child_name, child in module.named_children():
        from_arrays(child, within(child_name, arrays))


def prefixed(scope, arrays):
    return {f"{scope}.{name}": array for name, array in arrays.items()}


def within(scope, arrays):
    start = f"{scope}."
    return {name[len(start) :]: array for name, array in arrays.items() if name.startswith(start)}
