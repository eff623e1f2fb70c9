"""Recordings for training and evaluation: the split, and the mixtures made from them."""
