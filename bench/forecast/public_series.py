#!/usr/bin/env python3
"""FORECAST on the public seasonal series that peers.R writes: the last two periods held out,
the RMSE of the forecasts relative to that of the seasonal naive forecast, for C=1, C=0, C=0.5
and C=AUTO (the period given, and C=AUTO with the period judged), beside R's ets, auto.arima
and HoltWinters, with the geometric mean over the series. Prints a markdown table.

    public_series.py VELMO DIR     (DIR holds peers.csv and the series' CSV files)
"""
import csv
import math
import os
import subprocess
import sys
import time

velmo, root = sys.argv[1], sys.argv[2]
configs = [("C=1", " C=1"), ("C=0", " C=0"), ("C=0.5", " C=0.5"), ("C=AUTO", " C=AUTO"),
           ("C=AUTO, period judged", " C=AUTO NOPERIOD")]
work = os.path.join(root, "work")
os.makedirs(work, exist_ok=True)
peers = list(csv.DictReader(open(os.path.join(root, "peers.csv"))))
columns = [c for c, _ in configs] + ["ets", "auto.arima", "HoltWinters"]
table = {c: [] for c in columns}
times = []
print("| series | n | period | " + " | ".join(columns) + " |")
print("|---" * (3 + len(columns)) + "|")
for number, peer in enumerate(peers):
    name, n, s = peer["series"], int(float(peer["n"])), int(float(peer["s"]))
    h = 2 * s
    y = [float(v) for v in open(os.path.join(root, name + ".csv")).read().split()[1:]]
    data = os.path.join(work, "S%d" % number)
    row = []
    for label, specs in configs:
        if os.path.exists(data + ".SVO"): os.remove(data + ".SVO")
        subprocess.run([velmo, "data", "import", os.path.join(root, name + ".csv"), data],
                       capture_output=True, check=True)
        period = "" if "NOPERIOD" in specs else " PERIOD=%d" % s
        field = os.path.join(work, "f.edt")
        with open(field, "w") as f:
            f.write(" FORECAST S%d,Y,P,CUR+2\n IND=ORDER,1,%d AHEAD=%d%s%s\n"
                    % (number, n - h, h, period, specs.replace(" NOPERIOD", "")))
        start = time.time()
        subprocess.run([velmo, "run", field, "--unattended"], capture_output=True)
        if label == "C=AUTO": times.append(time.time() - start)
        rows = subprocess.run([velmo, "data", "export", data], capture_output=True, text=True,
                              check=True).stdout.split("\n")[1:]
        p = [float(r.split(",")[1]) for r in rows[n - h:n]]
        rel = math.sqrt(sum((p[i] - y[n - h + i]) ** 2 for i in range(h)) / h) / float(peer["snaive"])
        table[label].append(rel)
        row.append(rel)
    for label, key in (("ets", "ets"), ("auto.arima", "arima"), ("HoltWinters", "hw")):
        table[label].append(float(peer[key]))
        row.append(float(peer[key]))
    print("| %s | %d | %d | " % (name, n, s) + " | ".join("%.3f" % v for v in row) + " |")
means = [math.exp(sum(math.log(v) for v in table[c]) / len(table[c])) for c in columns]
print("| geometric mean | | | " + " | ".join("**%.3f**" % v for v in means) + " |")
print()
print("C=AUTO through velmo run: %.0f-%.0f ms a series; ets %.2f-%.2f s, auto.arima %.2f-%.2f s"
      % (min(times) * 1e3, max(times) * 1e3, min(float(p["t_ets"]) for p in peers),
         max(float(p["t_ets"]) for p in peers), min(float(p["t_arima"]) for p in peers),
         max(float(p["t_arima"]) for p in peers)))
