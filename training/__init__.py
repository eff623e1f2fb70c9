"""The networks in PyTorch: they make the weight sets, and are the second opinion on the C++."""
