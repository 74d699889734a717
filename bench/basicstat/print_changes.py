#!/usr/bin/env python3
"""Counts how often STAT's printed report differs between two builds of velmo on random data
sets, and for each moment or autocorrelation that differs, which of the two lies nearer the
exact value (of the values as the program reads them, the doubles nearest to the texts, in
rational arithmetic; roots to 40 digits).

    print_changes.py OLD_VELMO NEW_VELMO [SETS [ACCURACY [MEANS]]]     (defaults 300 and 15)

With the word MEANS the commands also ask for MEANS=G,A,H,Q,3, and the means of order r are
compared too.

Data sets: one variable, 5-300 observations, values with 0-3 decimals around 50 times a scale
of 1 to 1000 (normal, skewed or autocorrelated), half of them with a weight of 1 to 3, each in
a DATA block of a field run by `velmo run --unattended`."""
import os
import random
import sys
import tempfile
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from report_runs import decimal, run  # noqa: E402


def exact_moments(x, w):
    """The mean, standard deviation, skewness and kurtosis (less 3) as the report defines them,
    and the lag-one autocorrelation of consecutive values (unweighted)."""
    n, total = len(x), sum(w)
    mean = sum(a * b for a, b in zip(w, x)) / total
    m2 = sum(b * (a - mean) ** 2 for a, b in zip(x, w))
    m3 = sum(b * (a - mean) ** 3 for a, b in zip(x, w)) / total
    m4 = sum(b * (a - mean) ** 4 for a, b in zip(x, w)) / total
    variance = m2 * n / (total * (n - 1))
    sd = decimal(variance).sqrt()
    skewness = decimal(m3 * n / (n - 1)) / sd ** 3
    kurtosis = decimal(m4 * n / (n - 1)) / sd ** 4 - 3
    a, b = x[:-1], x[1:]
    ma, mb = sum(a) / (n - 1), sum(b) / (n - 1)
    qa = sum((t - ma) ** 2 for t in a)
    qb = sum((t - mb) ** 2 for t in b)
    p = sum((s - ma) * (t - mb) for s, t in zip(a, b))
    r = decimal(p) / (decimal(qa) * decimal(qb)).sqrt() if qa > 0 and qb > 0 else Decimal(0)
    found = {"mean": decimal(mean), "stddev": sd, "skewness": skewness, "kurtosis": kurtosis,
             "autocorrelation": r}
    big = decimal(total)
    found["M[0]"] = (sum(decimal(b) * decimal(a).ln() for a, b in zip(x, w)) / big).exp()
    found["M[1]"] = decimal(mean)
    found["M[-1]"] = decimal(total / sum(b / a for a, b in zip(x, w)))
    found["M[2]"] = decimal(sum(b * a * a for a, b in zip(x, w)) / total).sqrt()
    found["M[3]"] = decimal(sum(b * a ** 3 for a, b in zip(x, w)) / total) ** (Decimal(1) / 3)
    return found


def words(line):
    """The name=value words of a report line."""
    found = {}
    for word in line.split():
        if "=" in word:
            name, value = word.split("=", 1)
            found[name] = value
    return found


def block(report):
    """The lines of the report up to the block of the weight W, if any."""
    for k, line in enumerate(report):
        if line.strip() == "Variable: W":
            return report[:k]
    return report


def main():
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sets = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    accuracy = sys.argv[4] if len(sys.argv) > 4 else "15"
    means = " MEANS=G,A,H,Q,3" if len(sys.argv) > 5 and sys.argv[5] == "MEANS" else ""
    random.seed(20270104)
    changed_sets = numbers = changed = new_nearer = old_nearer = 0
    lines_changed = 0
    with tempfile.TemporaryDirectory() as directory:
        for _ in range(sets):
            n = random.randint(5, 300)
            decimals = random.choice([0, 1, 2, 3])
            scale = random.choice([1, 10, 100, 1000])
            shape = random.choice(["normal", "skewed", "lagged"])
            weighted = random.random() < 0.5
            texts, weights, level = [], [], 0.0
            for _ in range(n):
                z = random.gauss(0, 1)
                if shape == "skewed":
                    z = random.expovariate(1.0)
                elif shape == "lagged":
                    level = 0.7 * level + z
                    z = level
                texts.append("%.*f" % (decimals, z * scale + 50 * scale))
                weights.append(random.randint(1, 3) if weighted else 1)
            if weighted:
                rows = ["%s %d" % (t, g) for t, g in zip(texts, weights)]
                lines = [" DATA A:(X,W)"] + [" " + r for r in rows]
                command = " STAT A,CUR+1 VARS=X,W(W)" + means
            else:
                lines = [" DATA A:"] + [" " + t for t in texts]
                command = " STAT A,CUR+1" + means
            lines[-1] += " END"
            lines.append(command)
            a, b = run(old, directory, lines, accuracy), run(new, directory, lines, accuracy)
            # The block of X, the variable the exact values are of.
            a, b = block(a), block(b)
            x = [Fraction(float(t)) for t in texts]
            exact = exact_moments(x, [Fraction(g) for g in weights])
            if means and min(x) <= 0:
                continue
            for line in a:
                numbers += sum(1 for k in words(line) if k in exact)
            if a == b:
                continue
            changed_sets += 1
            for p, q in zip(a, b):
                if p == q:
                    continue
                lines_changed += 1
                wp, wq = words(p), words(q)
                for name, e in exact.items():
                    if name not in wp or name not in wq or wp[name] == wq[name]:
                        continue
                    changed += 1
                    try:
                        do, dw = abs(Decimal(wp[name]) - e), abs(Decimal(wq[name]) - e)
                    except ArithmeticError:
                        continue
                    new_nearer += dw < do
                    old_nearer += do < dw
            if len(a) != len(b):
                lines_changed += abs(len(a) - len(b))
    print("accuracy %s: %d data sets, %d changed (%d lines); %d numbers (moments, autocorrelation, "
          "means), "
          "%d changed (new nearer the exact value %d, old nearer %d)" %
          (accuracy, sets, changed_sets, lines_changed, numbers, changed, new_nearer,
           old_nearer))


if __name__ == "__main__":
    main()
