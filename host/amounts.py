"""Money as every line, picture and report of the host writes it."""


def money(value) -> str:
    """1,234.50: two decimals, thousands grouped."""
    return f"{float(value):,.2f}"


def signed_money(value) -> str:
    """+12.50 or -2,170.00: a change of balance."""
    return f"{float(value):+,.2f}"
