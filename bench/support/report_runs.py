"""What the print_changes.py scripts share: running a field through a build of velmo, and
rational values as 40-digit decimals."""
import os
import subprocess
from decimal import Decimal, getcontext

getcontext().prec = 40


def run(velmo, directory, lines, accuracy):
    """Runs the field of lines through `velmo run --unattended` at the accuracy; returns the
    lines the run wrote after them."""
    path = os.path.join(directory, "f.edt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run([velmo, "run", "--unattended", "--accuracy", accuracy, path], cwd=directory,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(path) as f:
        return f.read().splitlines()[len(lines):]


def decimal(q):
    """A Fraction as a Decimal of 40 digits."""
    return Decimal(q.numerator) / Decimal(q.denominator)
