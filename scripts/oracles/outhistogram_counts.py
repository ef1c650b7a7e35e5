"""Hand counts of the OUTHISTOGRAM= rows of tests/e2e/outhistogram_counts.qel.

600 fill weights recorded to 0.1 g (drawn once here, seed 74) are counted into the bins
MIDPOINTS=499.4 TO 505.4 BY 0.6 in whole tenths of a gram, so no floating-point rounding
enters the counts: bin i holds the values v with 4991 + 6i <= 10v < 4997 + 6i (a value on an
edge belongs to the bin above it). The scale is widened by bins of 0.6 to reach the data, as
the procedure does. Writes the data set and the expected OUT.RESULT; run from the
repository root:
    python3 scripts/oracles/outhistogram_counts.py
"""
import random
from decimal import Decimal

random.seed(74)
tenths = [round(random.gauss(5021, 9)) for _ in range(600)]
with open("tests/e2e/data/fill_weights.csv", "w") as f:
    f.write("weight\n")
    for t in tenths:
        f.write(f"{Decimal(t) / 10}\n")

# the scale's lower edge in tenths, widened downwards and upwards by whole bins of 6
low_edge, width = 4991, 6
while min(tenths) < low_edge:
    low_edge -= width
first_bin = (min(tenths) - low_edge) // width
last_bin = (max(tenths) - low_edge) // width
n = len(tenths)
with open("tests/e2e/outhistogram_counts.result.csv", "w") as f:
    f.write("_VAR_,_MIDPT_,_OBSPCT_,_COUNT_\n")
    for i in range(first_bin, last_bin + 1):
        lo = low_edge + width * i
        count = sum(1 for t in tenths if lo <= t < lo + width)
        midpoint = Decimal(lo + width // 2) / 10
        # the data set's numbers are the shortest texts that read back as the value
        print_mid = repr(float(midpoint))
        print_mid = print_mid[:-2] if print_mid.endswith(".0") else print_mid
        pct = repr(100 * count / n)
        pct = pct[:-2] if pct.endswith(".0") else pct
        f.write(f"weight,{print_mid},{pct},{count}\n")
