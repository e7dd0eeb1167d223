#!/usr/bin/env python3
"""WAIC and PSIS-LOO computed afresh from VELQUORN_fit's --pointwise file, against the rows of
its --summary file, to a relative 1e-8.

Usage: model_comparison_check.py POINTWISE.csv SUMMARY.csv

Written from the papers alone, with the standard library: Vehtari, Gelman and Gabry (2017),
Practical Bayesian model evaluation using leave-one-out cross-validation and WAIC; Vehtari,
Simpson, Gelman, Yao and Gabry (2024), Pareto smoothed importance sampling; Zhang and Stephens
(2009), A new and efficient estimation method for the generalized Pareto distribution.
Exits 0 when every row agrees, 1 otherwise, saying which.
"""

import csv
import math
import sys

TOLERANCE = 1e-8


def logsumexp(values):
    top = max(values)
    if math.isinf(top):
        return top
    return top + math.log(sum(math.exp(v - top) for v in values))


def sample_variance(values):
    n = len(values)
    if n < 2:
        return float("nan")
    centre = sum(values) / n
    return sum((v - centre) ** 2 for v in values) / (n - 1)


def zhang_stephens(x):
    """Shape k and scale sigma of a generalized Pareto fitted to the sorted excesses x, the
    shape shrunk towards 0.5 by the weakly informative prior (10 pseudo-draws)."""
    n = len(x)
    quartile = x[int(math.floor(n / 4.0 + 0.5)) - 1]
    if not (quartile > 0 and x[-1] > 0):
        return float("nan"), float("nan")
    m = 30 + int(math.floor(math.sqrt(n)))
    thetas = [1.0 / x[-1] + (1.0 - math.sqrt(m / (j - 0.5))) / (3.0 * quartile)
              for j in range(1, m + 1)]

    def zs_k(theta):
        # Zhang and Stephens's k, minus the usual shape, at theta
        return -sum(math.log1p(-theta * v) for v in x) / n

    profile = []
    for theta in thetas:
        k = zs_k(theta)
        profile.append(n * (math.log(theta / k) + k - 1.0))
    weights = [1.0 / sum(math.exp(lj - li) for lj in profile) for li in profile]
    theta_hat = sum(w * t for w, t in zip(weights, thetas))
    shape = -zs_k(theta_hat)
    sigma = -shape / theta_hat
    return (n * shape + 10 * 0.5) / (n + 10), sigma


def gpd_inverse(p, k, sigma):
    if k == 0:
        return -sigma * math.log1p(-p)
    return sigma * math.expm1(-k * math.log1p(-p)) / k


def psis_log_weights(log_ratios):
    count = len(log_ratios)
    top = max(log_ratios)
    lw = [r - top for r in log_ratios]
    tail = min(int(math.ceil(0.2 * count)), int(math.ceil(3 * math.sqrt(count))))
    if tail < 5 or tail >= count:
        return lw, float("inf")
    ranked = sorted(range(count), key=lambda s: (lw[s], s))
    threshold = math.exp(lw[ranked[count - tail - 1]])
    tail_draws = ranked[count - tail:]
    excess = [math.exp(lw[s]) - threshold for s in tail_draws]
    k, sigma = zhang_stephens(excess)
    if not math.isfinite(k):
        return lw, k
    for z, s in enumerate(tail_draws, start=1):
        smoothed = math.log(gpd_inverse((z - 0.5) / tail, k, sigma) + threshold)
        lw[s] = min(smoothed, 0.0)
    return lw, k


def criteria(columns):
    n = len(columns)
    elpd_loo, p_loo, elpd_waic, p_waic, ks = [], [], [], [], []
    for terms in columns:
        count = len(terms)
        lppd = logsumexp(terms) - math.log(count)
        variance = sample_variance(terms)
        p_waic.append(variance)
        elpd_waic.append(lppd - variance)
        lw, k = psis_log_weights([-t for t in terms])
        loo = logsumexp([w + t for w, t in zip(lw, terms)]) - logsumexp(lw)
        elpd_loo.append(loo)
        p_loo.append(lppd - loo)
        ks.append(k)

    def total(values):
        return sum(values), math.sqrt(n * sample_variance(values))

    rows = {}
    rows["elpd_loo"] = total(elpd_loo)
    rows["p_loo"] = total(p_loo)
    rows["looic"] = (-2 * rows["elpd_loo"][0], 2 * rows["elpd_loo"][1])
    rows["elpd_waic"] = total(elpd_waic)
    rows["p_waic"] = total(p_waic)
    rows["waic"] = (-2 * rows["elpd_waic"][0], 2 * rows["elpd_waic"][1])
    finite = [k for k in ks if not math.isnan(k)]
    rows["pareto_k_max"] = (max(finite) if finite else float("nan"), float("nan"))
    return rows


def agrees(expected, found):
    if math.isnan(expected) or math.isnan(found):
        return math.isnan(expected) and math.isnan(found)
    return abs(found - expected) <= TOLERANCE * abs(expected)


def number(text):
    return float("nan") if text == "NA" else float(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], newline="") as handle:
        table = list(csv.reader(handle))
    header, draws = table[0], table[1:]
    if header[:2] != ["chain", "draw"] or not draws:
        print("model_comparison_check.py: %s is not a pointwise file" % argv[1])
        return 1
    columns = [[float(row[i]) for row in draws] for i in range(2, len(header))]
    expected = criteria(columns)
    with open(argv[2], newline="") as handle:
        found = {row[0]: row for row in csv.reader(handle)}
    failures = 0
    for name, (estimate, se) in expected.items():
        if name not in found:
            print("model_comparison_check.py: no row %s in %s" % (name, argv[2]))
            failures += 1
            continue
        row = found[name]
        for what, value, text in (("estimate", estimate, row[1]), ("se", se, row[2])):
            if not agrees(value, number(text)):
                print("model_comparison_check.py: %s %s is %s, expected %.17g"
                      % (name, what, text, value))
                failures += 1
    print("model_comparison_check.py: %d terms of %d draws, %s"
          % (len(columns), len(draws), "agree" if failures == 0 else "%d differ" % failures))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
