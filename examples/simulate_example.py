#!/usr/bin/env python3
"""Simulates the example survey data from the occupancy model with known parameters.

Patches lie on a line `spacing` apart; each year extinctions act first (probability e per occupied
patch), then every empty patch is colonised with probability min(1, c x the summed dispersal
weights exp(-distance / mean_dispersal) of the surviving occupied patches). Each patch is surveyed
J times a year (0: not surveyed) and an occupied patch is detected in each survey with probability
`detection`.

Writes input.txt (detections per year and patch) and J.txt (surveys per year and patch) beside
this script. Standard library only; the seed makes the files reproducible.
"""
import math
import os
import random

PATCHES = 8
YEARS = 10
E, C = 0.35, 0.1
DETECTION = 0.6
MEAN_DISPERSAL = 400.0
SPACING = 100.0
FIRST_YEAR_OCCUPANCY = 0.5
SEED = 20261222


def main():
    rng = random.Random(SEED)
    weight = [[0.0 if i == j else math.exp(-abs(i - j) * SPACING / MEAN_DISPERSAL)
               for j in range(PATCHES)] for i in range(PATCHES)]
    occupied = [rng.random() < FIRST_YEAR_OCCUPANCY for _ in range(PATCHES)]
    detections, surveys = [], []
    for year in range(YEARS):
        if year > 0:
            survivors = [x and rng.random() >= E for x in occupied]
            occupied = []
            for k in range(PATCHES):
                pressure = C * sum(weight[l][k] for l in range(PATCHES) if survivors[l] and l != k)
                occupied.append(survivors[k] or rng.random() < min(1.0, pressure))
        # Mostly three surveys; some patches got two or four, and a few were not visited.
        J = [rng.choice([2, 3, 3, 3, 4]) for _ in range(PATCHES)]
        for k in range(PATCHES):
            if rng.random() < 0.08:
                J[k] = 0
        y = [sum(rng.random() < DETECTION for _ in range(J[k])) if occupied[k] else 0
             for k in range(PATCHES)]
        detections.append(y)
        surveys.append(J)
        print("year %d: true occupancy %s" % (year, "".join("1" if x else "0" for x in occupied)))

    here = os.path.dirname(os.path.abspath(__file__))
    for name, table in (("input.txt", detections), ("J.txt", surveys)):
        with open(os.path.join(here, name), "w") as out:
            for row in table:
                out.write("\t".join(str(v) for v in row) + "\n")


if __name__ == "__main__":
    main()
