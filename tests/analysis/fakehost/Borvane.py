"""A stand-in for the host's automation module: only what the analysis uses."""


def get_base_units(casino, table, currency):
    return [0.1, 0.2, 0.5, 1, 2, 5, 10, 25]
