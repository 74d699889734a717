#!/usr/bin/env python3
"""Counts how often CORR's printed report differs between two builds of velmo on random data
sets, and for each number that differs, which of the two lies nearer the exact value (means,
standard deviations and correlations of the values as the program reads them, the doubles
nearest to the texts, in rational arithmetic).

    print_changes.py OLD_VELMO NEW_VELMO [SETS [ACCURACY]]     (defaults 300 and 15)

Data sets: 2-6 correlated variables, 5-300 observations, values with 0-3 decimals around 50
times a scale of 1 to 1000, each in a DATA block of a field run by `velmo run --unattended`."""
import os
import random
import sys
import tempfile
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from report_runs import decimal, run  # noqa: E402


def exact_values(rows, i, tokens):
    """The exact values that a report line of variable i shows after its name."""
    n = len(rows)
    column = [r[i] for r in rows]
    mean = sum(column) / n

    def spread(c):
        mu = sum(c) / n
        return decimal(sum((t - mu) ** 2 for t in c) / (n - 1)).sqrt()

    if len(tokens) == 2:
        return [decimal(mean), spread(column)]
    values = []
    for j in range(len(tokens)):
        other = [r[j] for r in rows]
        mu = sum(other) / n
        cov = sum((p - mean) * (q - mu) for p, q in zip(column, other)) / (n - 1)
        values.append(decimal(cov) / (spread(column) * spread(other)))
    return values


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sets = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    accuracy = sys.argv[4] if len(sys.argv) > 4 else "15"
    random.seed(20270103)
    changed_sets = numbers = changed = new_nearer = old_nearer = 0
    with tempfile.TemporaryDirectory() as directory:
        for _ in range(sets):
            m = random.randint(2, 6)
            n = random.randint(5, 300)
            decimals = random.choice([0, 1, 2, 3])
            scale = random.choice([1, 10, 100, 1000])
            mix = [[random.gauss(0, 1) for _ in range(m)] for _ in range(m)]
            lines = [" DATA R:(%s)" % ",".join("V%d" % (i + 1) for i in range(m))]
            rows = []
            for _ in range(n):
                z = [random.gauss(0, 1) for _ in range(m)]
                texts = ["%.*f" % (decimals, sum(mix[i][j] * z[j] for j in range(m)) * scale +
                                   50 * scale) for i in range(m)]
                # The values as the program reads them: the doubles nearest to the texts.
                rows.append([Fraction(float(t)) for t in texts])
                lines.append(" " + " ".join(texts))
            lines[-1] += " END"
            lines.append(" CORR R,CUR+1")
            a, b = run(old, directory, lines, accuracy), run(new, directory, lines, accuracy)
            for x in a:
                numbers += sum(1 for t in x.split()[1:] if t[-1].isdigit())
            if a == b:
                continue
            changed_sets += 1
            for x, y in zip(a, b):
                xs, ys = x.split(), y.split()
                if x == y or not xs or not xs[0].startswith("V") or len(xs) != len(ys):
                    continue
                exact = exact_values(rows, int(xs[0][1:]) - 1, xs[1:])
                for o, w, e in zip(xs[1:], ys[1:], exact):
                    if o == w:
                        continue
                    changed += 1
                    do, dw = abs(Decimal(o) - e), abs(Decimal(w) - e)
                    new_nearer += dw < do
                    old_nearer += do < dw
    print("accuracy %s: %d data sets, %d changed; %d numbers, %d changed (new nearer the exact "
          "value %d, old nearer %d)" % (accuracy, sets, changed_sets, numbers, changed,
                                         new_nearer, old_nearer))


if __name__ == "__main__":
    main()
