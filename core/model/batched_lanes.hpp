// The lane arithmetic of BatchedForward, included three times by batched_forward.cpp: as it is
// compiled for every machine, for AVX2, and for AVX2 with fused multiply-adds. The lanes of a
// state are one vector value, so that each operation on them is one vector operation or a few.
// (No include guard: each inclusion defines its own namespace's copy.)

// The lanes of one state as one value of W doubles, so that every operation on them is one
// vector operation (or a few); each element is rounded as the same scalar operation would be.
template <unsigned W>
struct LaneVector {
  typedef double type __attribute__((vector_size(W * sizeof(double))));
};
#define VELQUORN_LANES typename LaneVector<W>::type
#define VELQUORN_LOAD(v, from) __builtin_memcpy(&(v), (from), sizeof(v))
#define VELQUORN_STORE(to, v) __builtin_memcpy((to), &(v), sizeof(v))

// The extinction butterfly of one bit over `count` states of each half, every lane with its e'.
template <unsigned W>
void butterfly(double* lo, double* hi, const double* ep, const double* keep, StateId count) {
  VELQUORN_LANES e, k;
  VELQUORN_LOAD(e, ep);
  VELQUORN_LOAD(k, keep);
  for (StateId i = 0; i < count * W; i += W) {
    VELQUORN_LANES a, b;
    VELQUORN_LOAD(a, lo + i);
    VELQUORN_LOAD(b, hi + i);
    a += e * b;
    b *= k;
    VELQUORN_STORE(lo + i, a);
    VELQUORN_STORE(hi + i, b);
  }
}

// The butterflies of two bits, half (its e' and 1 - e' in ep, keep) and 2 half (in ep2, keep2), in
// one sweep over the states.
template <unsigned W>
void butterfly_pair(double* v, const double* ep, const double* keep, const double* ep2,
                    const double* keep2, StateId half) {
  VELQUORN_LANES e, k, e2, k2;
  VELQUORN_LOAD(e, ep);
  VELQUORN_LOAD(k, keep);
  VELQUORN_LOAD(e2, ep2);
  VELQUORN_LOAD(k2, keep2);
  for (StateId i = 0; i < half * W; i += W) {
    VELQUORN_LANES a, b, c, d;
    VELQUORN_LOAD(a, v + i);
    VELQUORN_LOAD(b, v + half * W + i);
    VELQUORN_LOAD(c, v + 2 * half * W + i);
    VELQUORN_LOAD(d, v + 3 * half * W + i);
    a += e * b;
    b *= k;
    c += e * d;
    d *= k;
    a += e2 * c;
    c *= k2;
    b += e2 * d;
    d *= k2;
    VELQUORN_STORE(v + i, a);
    VELQUORN_STORE(v + half * W + i, b);
    VELQUORN_STORE(v + 2 * half * W + i, c);
    VELQUORN_STORE(v + 3 * half * W + i, d);
  }
}

// Every state takes the bits in increasing order however the sweeps are arranged: the lowest
// bits block by block, each block in cache through all of them, then the higher bits two at a
// time, so that vectors beyond the caches are swept half as often. ep and keep hold W lanes for
// each patch, patch k's at k W.
template <unsigned W>
void extinction(double* v, StateId S, unsigned patchCount, const double* ep, const double* keep) {
  auto of = [&](const double* lanes, StateId half) {
    return lanes + (patchCount - 1 - static_cast<unsigned>(__builtin_ctzll(half))) * W;
  };
  const StateId blockStates = std::min(S, kExtinctionBlockStates);
  for (StateId first = 0; first < S; first += blockStates)
    for (StateId half = 1; half < blockStates; half <<= 1)
      for (StateId block = first; block < first + blockStates; block += 2 * half)
        butterfly<W>(v + block * W, v + (block + half) * W, of(ep, half), of(keep, half), half);
  StateId half = blockStates;
  for (; 2 * half < S; half <<= 2)
    for (StateId block = 0; block < S; block += 4 * half)
      butterfly_pair<W>(v + block * W, of(ep, half), of(keep, half), of(ep, 2 * half),
                        of(keep, 2 * half), half);
  if (half < S) butterfly<W>(v, v + half * W, of(ep, half), of(keep, half), half);
}

template <unsigned W>
bool all_zero(const double* lanes) {
  bool zero = true;
  for (unsigned l = 0; l < W; ++l) zero = zero && lanes[l] == 0.0;
  return zero;
}

template <unsigned W>
void restrict_lanes(double* v, const std::vector<unsigned char>& kept) {
  for (std::size_t s = 0; s < kept.size(); ++s)
    if (kept[s] == 0)
      for (unsigned l = 0; l < W; ++l) v[s * W + l] = 0.0;
}

// out = in C from the pass's table of colonisation factors.
template <unsigned W>
void scatter_tabulated(const ColonisationTable& table, const double* in, double* out, StateId S) {
  std::fill(out, out + S * W, 0.0);
  for (StateId y = 0; y < S; ++y) {
    const double* v = in + y * W;
    if (all_zero<W>(v)) continue;
    VELQUORN_LANES lanes;
    VELQUORN_LOAD(lanes, v);
    const double* w = table.weight.data() + table.start[y];
    const std::size_t count = table.start[y + 1] - table.start[y];
    const StateId free = table.free[y];
    double* to = out + table.forced[y] * W;
    StateId sub = 0;
    for (std::size_t i = 0; i < count; ++i) {
      VELQUORN_LANES t;
      VELQUORN_LOAD(t, to + sub * W);
      t += lanes * w[i];
      VELQUORN_STORE(to + sub * W, t);
      sub = (sub - free) & free;
    }
  }
}

// The targets of one source state below its higher free patches: the low free patches by their
// table, the lowest bits as a dense block.
template <unsigned W, bool Prefetch>
void leaf(const SourceBranches& b, const double* w0, StateId target, double* out) {
  double* to = out + target * W;
  VELQUORN_LANES start;
  VELQUORN_LOAD(start, w0);
  StateId sub = 0;
  // With Prefetch the run a few targets ahead is fetched while this one is added to: for many
  // patches the targets are spread beyond the caches.
  StateId ahead = 0;
  if (Prefetch)
    for (int k = 0; k < 8; ++k) ahead = (ahead - b.lowFree) & b.lowFree;
  for (std::size_t i = 0; i < b.lowCount; ++i) {
    if (Prefetch) {
      __builtin_prefetch(to + ahead * W, 1);
      ahead = (ahead - b.lowFree) & b.lowFree;
    }
    const VELQUORN_LANES w = start * b.lowWeight[i];
    double* run = to + sub * W;
    for (unsigned a = 0; a < b.blockUsedCount; ++a) {
      const unsigned j = b.blockUsed[a];
      VELQUORN_LANES t;
      VELQUORN_LOAD(t, run + j * W);
      t += w * b.block[j];
      VELQUORN_STORE(run + j * W, t);
    }
    sub = (sub - b.lowFree) & b.lowFree;
  }
}

// The higher free patches from the top, "stays empty" before "colonised".
template <unsigned W, bool Prefetch>
void walk(const SourceBranches& b, int level, const double* weight, StateId target, double* out) {
  if (level < 0) {
    leaf<W, Prefetch>(b, weight, target, out);
    return;
  }
  VELQUORN_LANES lanes, next;
  VELQUORN_LOAD(lanes, weight);
  double stored[W];
  const std::size_t k = static_cast<std::size_t>(level);
  next = lanes * b.highStay[k];
  VELQUORN_STORE(stored, next);
  walk<W, Prefetch>(b, level - 1, stored, target, out);
  next = lanes * b.highColonised[k];
  VELQUORN_STORE(stored, next);
  walk<W, Prefetch>(b, level - 1, stored, target | b.highBit[k], out);
}

// out = (in C) diag(year's factors) by enumerating every source state's targets.
template <unsigned W>
void scatter_walked(BranchPreparer& preparer, const PatchFactors& factors, const double* in,
                    double* out, StateId S) {
  std::fill(out, out + S * W, 0.0);
  preparer.start_year(factors);
  SourceBranches& b = preparer.branches();
  for (StateId y = 0; y < S; ++y) {
    const double* v = in + y * W;
    if (all_zero<W>(v) || !preparer.prepare(y)) continue;
    double w0[W];
    for (unsigned l = 0; l < W; ++l) w0[l] = v[l] * b.base;
    if (S >= kPrefetchedStates)
      walk<W, true>(b, b.highLevels - 1, w0, b.forced, out);
    else
      walk<W, false>(b, b.highLevels - 1, w0, b.forced, out);
  }
}

// Each lane divided by its largest magnitude; divisor[l] gets that magnitude (left undivided
// when it is 0 or not a number).
template <unsigned W>
void rescale_lanes(double* F, StateId S, double* divisor) {
  VELQUORN_LANES largest = {};
  for (StateId s = 0; s < S; ++s) {
    VELQUORN_LANES x;
    VELQUORN_LOAD(x, F + s * W);
    for (unsigned l = 0; l < W; ++l) x[l] = __builtin_fabs(x[l]);
    largest = largest < x ? x : largest;
  }
  VELQUORN_LANES by;
  for (unsigned l = 0; l < W; ++l) {
    divisor[l] = largest[l];
    const bool usable = largest[l] != 0.0 && __builtin_isfinite(largest[l]);
    by[l] = usable ? largest[l] : 1.0;
  }
  for (StateId s = 0; s < S; ++s) {
    VELQUORN_LANES x;
    VELQUORN_LOAD(x, F + s * W);
    x /= by;
    VELQUORN_STORE(F + s * W, x);
  }
}

template <unsigned W>
void pass(const PassInput& p) {
  const StructuredForward& single = *p.single;
  const PatchEmissions& emissions = single.emissions();
  const std::vector<unsigned char>& kept = single.kept();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double impossible = -std::numeric_limits<double>::infinity();
  const StateId S = p.stateCount;
  const std::size_t years = emissions.logScale.size();
  double* F = p.F;
  double* G = p.G;
  for (unsigned l = 0; l < W; ++l) p.impossibleYear[l] = -1;
  auto all_lanes = [&](double value, int year) {
    for (unsigned l = 0; l < W; ++l) {
      p.result[l] = value;
      p.impossibleYear[l] = year;
    }
  };
  const double firstLogScale = single.first_log_scale();
  if (years == 0) return all_lanes(impossible, -1);
  if (std::isnan(firstLogScale)) return all_lanes(nan, -1);
  if (!std::isfinite(firstLogScale)) return all_lanes(impossible, 0);

  const std::vector<double>& first = single.first_year();
  for (StateId s = 0; s < S; ++s)
    for (unsigned l = 0; l < W; ++l) F[s * W + l] = first[s];
  const unsigned n = single.pressures().patch_count();
  double logScale[W];
  bool live[W];
  for (unsigned l = 0; l < W; ++l) {
    logScale[l] = firstLogScale;
    live[l] = true;
  }
  unsigned liveCount = W;
  for (std::size_t t = 1; t < years && liveCount > 0; ++t) {
    const int year = static_cast<int>(t);
    // A year no state explains makes the likelihood 0, whatever came before.
    if (std::isinf(emissions.logScale[t])) {
      for (unsigned l = 0; l < W; ++l)
        if (live[l]) {
          p.result[l] = impossible;
          p.impossibleYear[l] = year;
        }
      return;
    }
    extinction<W>(F, S, n, p.ep, p.keep);
    if (!kept.empty()) restrict_lanes<W>(F, kept);
    if (p.table != nullptr) {
      scatter_tabulated<W>(*p.table, F, G, S);
      const double* factors = single.year_factors().data() + (t - 1) * S;
      for (StateId s = 0; s < S; ++s) {
        VELQUORN_LANES x;
        VELQUORN_LOAD(x, G + s * W);
        x *= factors[s];
        VELQUORN_STORE(G + s * W, x);
      }
    } else {
      scatter_walked<W>(*p.preparer, emissions.years[t], F, G, S);
    }
    if (!kept.empty()) restrict_lanes<W>(G, kept);
    std::swap(F, G);
    double divisor[W];
    rescale_lanes<W>(F, S, divisor);
    for (unsigned l = 0; l < W; ++l) {
      if (!live[l]) continue;
      logScale[l] += emissions.logScale[t];
      if (std::isfinite(divisor[l]) && divisor[l] != 0.0) {
        logScale[l] += std::log(divisor[l]);
        continue;
      }
      // A lane no state explains any more stops there; the others go on.
      if (std::isnan(divisor[l])) {
        p.result[l] = nan;
      } else {
        p.result[l] = impossible;
        p.impossibleYear[l] = year;
      }
      live[l] = false;
      --liveCount;
      for (StateId s = 0; s < S; ++s) F[s * W + l] = 0.0;
    }
  }
  if (liveCount == 0) return;
  // A negative forward value (parameters outside [0, 1]) gives NaN, as log then exp would.
  double sum[W];
  for (unsigned l = 0; l < W; ++l) sum[l] = 0.0;
  for (StateId s = 0; s < S; ++s)
    for (unsigned l = 0; l < W; ++l) sum[l] += F[s * W + l] >= 0.0 ? F[s * W + l] : nan;
  for (unsigned l = 0; l < W; ++l)
    if (live[l]) p.result[l] = std::log(sum[l]) + logScale[l];
}

#undef VELQUORN_LANES
#undef VELQUORN_LOAD
#undef VELQUORN_STORE
