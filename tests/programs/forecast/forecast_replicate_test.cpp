#include "forecast_replicate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dispersal.hpp"
#include "run_frame.hpp"

namespace velquorn {
namespace {

DoubleMatrix kernel_with_source(unsigned N, double sourceDistance) {
  DoubleMatrix W = build_dispersal_matrix(N, 1.0 / 400.0, 200.0, true);
  write_source_row(W, 1.0 / 400.0, 200.0, sourceDistance);
  return W;
}

// The year written out step by step from its description: all extinction draws, then a pressure
// for every patch from the survivors, then a draw for each patch that did not survive.
int reference_year(const std::vector<int>& x, std::vector<int>& next, const DoubleMatrix& W,
                   double e, double c, double D, double S) {
  const std::size_t N = x.size();
  const double pe = std::min(e / D, 1.0);
  std::vector<int> survivor(N, 0);
  for (std::size_t i = 0; i < N; ++i)
    if (x[i] == 1) survivor[i] = std::rand() / 2147483647.0 > pe;
  std::vector<double> pressure(N);
  for (std::size_t i = 0; i < N; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < N; ++j)
      if (j != i) sum += static_cast<double>(survivor[j]) * W[j][i] * D;
    pressure[i] = std::min((W[N][i] * S + sum) * c, 1.0);
  }
  int occupied = 0;
  for (std::size_t i = 0; i < N; ++i) {
    next[i] = survivor[i] == 1 ? 1 : (pressure[i] > std::rand() / 2147483647.0 ? 1 : 0);
    occupied += next[i];
  }
  return occupied;
}

TEST(Simpij, MatchesTheYearDrawForDraw) {
  const unsigned N = 5;
  const DoubleMatrix W = kernel_with_source(N, 100.0);
  std::srand(11);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<int> x(N);
    for (int& v : x) v = std::rand() % 2;
    const double e = (std::rand() % 100) / 80.0, c = (std::rand() % 100) / 60.0;
    const double D = 0.5 + (std::rand() % 4) * 0.5, S = (std::rand() % 3) * 0.7;
    const unsigned seed = static_cast<unsigned>(std::rand());

    std::vector<int> expected(N), got(N, -7);
    std::srand(seed);
    const int expectedCount = reference_year(x, expected, W, e, c, D, S);
    const int expectedNext = std::rand();
    std::srand(seed);
    ASSERT_EQ(simpij(x.data(), got.data(), W, static_cast<int>(N), e, c, D, S), expectedCount);
    ASSERT_EQ(got, expected) << "trial " << trial;
    ASSERT_EQ(std::rand(), expectedNext) << "another number of draws, trial " << trial;
    std::srand(seed + 1);
  }
}

// Within five binomial standard errors of p.
void expect_frequency(long hits, long trials, double p) {
  const double n = static_cast<double>(trials);
  const double se = std::sqrt(p * (1 - p) / n);
  EXPECT_NEAR(static_cast<double>(hits) / n, p, 5 * se) << hits << " of " << trials;
}

TEST(Simpij, ZeroExtinctionKeepsEveryOccupiedPatch) {
  const DoubleMatrix W = kernel_with_source(4, 200.0);
  std::srand(3);
  std::vector<int> x{1, 1, 1, 1}, next(4);
  for (int year = 0; year < 20000; ++year) {
    ASSERT_EQ(simpij(x.data(), next.data(), W, 4, 0.0, 0.0, 1.0, 0.0), 4);
    ASSERT_EQ(next, x);
  }
}

TEST(Simpij, HalfExtinctionWithFactorTwoIsAQuarter) {
  const DoubleMatrix W = kernel_with_source(1, 200.0);
  std::srand(5);
  const int x = 1;
  long extinct = 0;
  const long trials = 40000;
  for (long k = 0; k < trials; ++k) {
    int next = -1;
    extinct += simpij(&x, &next, W, 1, 0.5, 0.0, 2.0, 0.0) == 0;
  }
  expect_frequency(extinct, trials, 0.25);
}

TEST(Simpij, EmptyStaysEmptyWithoutSourceAndIsRecolonisedWithOne) {
  const DoubleMatrix W = kernel_with_source(2, 200.0);
  std::srand(9);
  const std::vector<int> empty{0, 0};
  std::vector<int> next(2);
  const long trials = 20000;
  long colonised = 0;
  for (long k = 0; k < trials; ++k) {
    ASSERT_EQ(simpij(empty.data(), next.data(), W, 2, 0.3, 1.0, 1.0, 0.0), 0);
    ASSERT_EQ(next, empty);
    simpij(empty.data(), next.data(), W, 2, 0.3, 0.5, 1.0, 1.0);
    colonised += next[0];
  }
  expect_frequency(colonised, trials, W[2][0] * 1.0 * 0.5);
}

TEST(Simpij, NoPatchesIsExtinctWithoutDrawing) {
  const DoubleMatrix W = kernel_with_source(0, 200.0);
  std::srand(1);
  const int first = std::rand();
  std::srand(1);
  EXPECT_EQ(simpij(nullptr, nullptr, W, 0, 0.1, 0.1, 1.0, 5.0), 0);
  EXPECT_EQ(std::rand(), first);
}

// The walk as described: cell by cell until the running sum exceeds the target, X times the
// table's own trapezoid sum (T where that is T up to rounding) over 2147483647; past the end, the
// last cell of positive weight.
long walked_cell(const DoubleMatrix& table, int X) {
  const std::size_t R = table.rows(), C = table.columns();
  auto weight = [&](std::size_t i, std::size_t j) {
    double w = (i == 0 || i + 1 == R) ? 0.5 : 1.0;
    if (j == 0 || j + 1 == C) w *= 0.5;
    return w * table[i][j];
  };
  double own = 0.0;
  long last = -1;
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < C; ++j) {
      own += weight(i, j);
      if (weight(i, j) > 0) last = static_cast<long>(i * C + j);
    }
  const double T = static_cast<double>((R - 1) * (C - 1));
  const double total = std::fabs(own - T) <= 1e-6 * T ? T : own;
  const double target = X * total / 2147483647.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < R; ++i)
    for (std::size_t j = 0; j < C; ++j) {
      sum += weight(i, j);
      if (sum > target) return static_cast<long>(i * C + j);
    }
  return last;
}

TEST(ParameterDraw, FindsTheCellTheWalkFinds) {
  std::srand(21);
  for (int shape = 0; shape < 12; ++shape) {
    // Rows of one cell, of two and more; the last cells 0 now and then.
    DoubleMatrix table(1 + shape / 2, 2 + shape);
    for (std::size_t k = 0; k < table.rows() * table.columns(); ++k)
      table.data()[k] = (std::rand() % 4 == 0) ? 0.0 : std::rand() % 1000 / 7.0;
    table[0][0] = 5.0;
    // Half of them scaled to about T, so that the walk runs up to T itself (a single row has
    // T = 0 and keeps its own sum).
    const bool toT = shape % 2 == 0 && table.rows() > 1;
    if (toT) {
      const ParameterDraw unscaled(table, 0.1);
      for (std::size_t k = 0; k < table.rows() * table.columns(); ++k)
        table.data()[k] *= unscaled.specified_sum() / unscaled.table_sum();
    }
    const ParameterDraw draw(table, 0.1);
    EXPECT_EQ(draw.rescaled(), !toT) << "shape " << shape;
    for (int X : {0, 1, 1073741823, 2147483646, 2147483647})
      EXPECT_EQ(draw.cell_for(X), walked_cell(table, X));
    for (int k = 0; k < 2000; ++k) {
      const int X = std::rand();
      ASSERT_EQ(draw.cell_for(X), walked_cell(table, X)) << "shape " << shape << ", X " << X;
    }
  }
}

TEST(ParameterDraw, EveryDrawFindsACell) {
  double e = 0.7, c = 0.9;
  std::srand(4);
  ParameterDraw(DoubleMatrix(1, 1, 3.0), 0.01).draw(e, c);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(c, 0.0);

  // One cell of 10 in a table whose T is 32: a walk up to T would miss it in 2 draws of 3.
  DoubleMatrix spike(5, 9, 0.0);
  spike[3][7] = 10.0;
  const ParameterDraw onlyOne(spike, 0.05);
  EXPECT_TRUE(onlyOne.rescaled());
  for (int k = 0; k < 200; ++k) {
    e = c = -1;
    onlyOne.draw(e, c);
    ASSERT_EQ(e, 3 * 0.05);
    ASSERT_EQ(c, 7 * 0.05);
  }
  // The largest draw lands past every sum: it takes the last cell that has a weight.
  EXPECT_EQ(onlyOne.cell_for(2147483647), 3 * 9 + 7);
}

TEST(PresentOccupancy, AtLeastTheDrawAndThePriorForUnknownPatches) {
  std::srand(17);
  const std::vector<double> last{0.3, 1.0, -1.0, 0.0};
  const long trials = 20000;
  long first = 0, unknown = 0;
  int occupancy[4];
  for (long k = 0; k < trials; ++k) {
    draw_present_occupancy(last, 0.8, occupancy);
    first += occupancy[0];
    unknown += occupancy[2];
    ASSERT_EQ(occupancy[1], 1);
  }
  expect_frequency(first, trials, 0.3);
  expect_frequency(unknown, trials, 0.8);
}

TEST(PresentOccupancy, WithoutUnknownPatchesThePriorChangesNothing) {
  const std::vector<double> last{0.3, 1.0, 0.0, 0.55, 0.9};
  int low[5], high[5];
  for (unsigned seed = 1; seed < 400; ++seed) {
    std::srand(seed);
    draw_present_occupancy(last, 0.0, low);
    const int nextLow = std::rand();
    std::srand(seed);
    draw_present_occupancy(last, 1.0, high);
    ASSERT_EQ(std::vector<int>(low, low + 5), std::vector<int>(high, high + 5)) << seed;
    ASSERT_EQ(std::rand(), nextLow) << "another number of draws, seed " << seed;
  }
}

ForecastModel small_model(const DoubleMatrix& table, std::vector<double> last) {
  const unsigned N = static_cast<unsigned>(last.size());
  return ForecastModel{ParameterDraw(table, 0.1),
                       std::move(last),
                       kernel_with_source(N, 200.0),
                       1.0,
                       0.0,
                       0.5,
                       std::nullopt};
}

TEST(Replicate, EmptyStartWithoutSourceIsExtinctEveryYear) {
  const ForecastModel model = small_model(DoubleMatrix(1, 1, 1.0), {0.0, 0.0, 0.0});
  ReplicateState state = start_replicates(model, 6);
  for (unsigned k = 0; k < 3; ++k) run_replicate(model, state, replicate_seed(2, k), nullptr);
  EXPECT_EQ(state.tally, std::vector<int>(6, 3));
}

TEST(Replicate, ItsOwnStreamWhateverRanBefore) {
  DoubleMatrix table(6, 6, 1.0);
  const ForecastModel model = small_model(table, {0.5, -1.0, 0.7});
  // Replicate 7 alone, and after six others and stray draws: the same (e, c) and years.
  ReplicateState alone = start_replicates(model, 20), after = start_replicates(model, 20);
  run_replicate(model, alone, replicate_seed(99, 7), nullptr);
  for (unsigned k = 0; k < 6; ++k) run_replicate(model, after, replicate_seed(99, k), nullptr);
  std::rand();
  const std::vector<int> before = after.tally;
  run_replicate(model, after, replicate_seed(99, 7), nullptr);
  EXPECT_EQ(after.e, alone.e);
  EXPECT_EQ(after.c, alone.c);
  for (std::size_t t = 0; t < before.size(); ++t)
    EXPECT_EQ(after.tally[t] - before[t], alone.tally[t]) << "year " << t + 1;
}

TEST(Replicate, DrawForGivesEveryDrawItsShareOfTheStream) {
  EXPECT_EQ(draw_for(0, 3), 0u);
  EXPECT_EQ(draw_for(RAND_MAX, 3), 2u);
  EXPECT_EQ(draw_for(RAND_MAX / 2, 2), 0u);
  EXPECT_EQ(draw_for(RAND_MAX / 2 + 1, 2), 1u);
  EXPECT_EQ(draw_for(RAND_MAX, 1), 0u);
}

// A replicate that takes one of the fit's draws runs as the table walk would at that draw's
// (e, c) with the dispersal matrix of its m: the choice takes the one rand() value the walk takes.
TEST(Replicate, AFitDrawGivesItsOwnECAndM) {
  const std::vector<double> last{0.5, -1.0, 0.7, 1.0};
  const Landscape line = Landscape::on_line(4, 200.0);
  FitDraws fit{{}, line, 150.0};
  for (const double m : {50.0, 400.0, 3000.0})
    fit.draws.push_back(PosteriorDraw{1, static_cast<unsigned>(fit.draws.size() + 1), 0.25, 0.5,
                                      0.7, m, 0.3, -1.0});
  const ForecastModel fromDraws{std::nullopt, last, DoubleMatrix(), 1.0, 0.2, 0.5, fit};
  DoubleMatrix spike(3, 3, 0.0);
  spike[1][2] = 4.0;  // e = 0.25, c = 0.5 at step 0.25
  std::set<std::size_t> chosen;
  ReplicateState drawn = start_replicates(fromDraws, 15);
  for (unsigned k = 0; k < 40; ++k) {
    const unsigned seed = replicate_seed(5, k);
    std::srand(seed);
    const std::size_t index = draw_for(std::rand(), fit.draws.size());
    chosen.insert(index);
    const double alpha = 1.0 / fit.draws[index].m;
    const ForecastModel fromTable{ParameterDraw(spike, 0.25),
                                  last,
                                  forecast_dispersal(line, alpha, 150.0),
                                  1.0,
                                  0.2,
                                  0.5,
                                  std::nullopt};
    ReplicateState walked = start_replicates(fromTable, 15);
    const std::vector<int> before = drawn.tally;
    run_replicate(fromDraws, drawn, seed, nullptr);
    run_replicate(fromTable, walked, seed, nullptr);
    ASSERT_EQ(drawn.e, 0.25);
    ASSERT_EQ(drawn.c, 0.5);
    ASSERT_EQ(*drawn.m, fit.draws[index].m);
    for (std::size_t t = 0; t < before.size(); ++t)
      ASSERT_EQ(drawn.tally[t] - before[t], walked.tally[t]) << "replicate " << k << ", year " << t;
  }
  EXPECT_EQ(chosen.size(), 3u);  // every draw was taken, so the matrix was rebuilt for each m
}

// One case of the model's further terms on 3 patches (areas 0.5, 1 and 3 where it has them),
// with the forecast's source S and factor D, and a covariate u = (-1.1, 0.25, 0.85) on extinction
// and colonisation with coefficients betaE and betaC.
struct TermsCase {
  const char* name;
  bool areas;
  double x, b;
  ColonisationForm form;
  double g;
  bool simultaneous, rescue;
  double S, D;
  double betaE = 0.0, betaC = 0.0;
};
const double kCovariate[3] = {-1.1, 0.25, 0.85};

// The chance that no patch is occupied after each of `years` years, from the 8 x 8 transition
// matrix written out here from the model's formulas: E_i = min(1, e a_i^-x exp(betaE u_i) / D);
// patch i's connectivity q_i (W_src,i S + D sum over the other occupied j of exp(-d_ji / m)
// a_j^b), q_i = exp(betaC u_i); its colonisation probability col + g (1 - col) with col the
// form's; extinctions then colonisation from the survivors, or both from last year's occupancy
// with the rescue effect.
std::vector<double> exact_extinction(const TermsCase& k, double e, double c,
                                     const std::vector<double>& start, int years) {
  const double m = 300.0, d = 150.0, s = 80.0;
  const double A[3] = {0.5, 1.0, 3.0}, mean = std::cbrt(1.5);
  auto bit = [](unsigned z, int i) { return (z >> (2 - i)) & 1u; };
  auto area = [&](int i) { return k.areas ? A[i] / mean : 1.0; };
  auto E = [&](int i) {
    return std::min(1.0, e * std::pow(area(i), -k.x) * std::exp(k.betaE * kCovariate[i]) / k.D);
  };
  auto C = [&](unsigned z, int i) {
    double S = std::exp(-(i * d + s) / m) * k.S;
    for (int j = 0; j < 3; ++j)
      if (j != i && bit(z, j))
        S += std::exp(-std::abs(i - j) * d / m) * std::pow(area(j), k.b) * k.D;
    S *= std::exp(k.betaC * kCovariate[i]);
    double col = std::min(1.0, c * S);
    if (k.form == ColonisationForm::kExponential) col = 1.0 - std::exp(-c * S);
    if (k.form == ColonisationForm::kSigmoid) col = S * S / (S * S + c * c);
    return col + k.g * (1.0 - col);
  };
  double P[8][8] = {};
  for (unsigned z = 0; z < 8; ++z)
    for (unsigned to = 0; to < 8; ++to) {
      if (k.simultaneous) {
        double q = 1.0;
        for (int i = 0; i < 3; ++i) {
          const double occupied =
              bit(z, i) ? 1.0 - E(i) * (1.0 - (k.rescue ? C(z, i) : 0.0)) : C(z, i);
          q *= bit(to, i) ? occupied : 1.0 - occupied;
        }
        P[z][to] = q;
        continue;
      }
      for (unsigned survivors = 0; survivors < 8; ++survivors) {
        if ((survivors & ~z) != 0 || (survivors & ~to) != 0) continue;
        double q = 1.0;
        for (int i = 0; i < 3; ++i) {
          if (bit(z, i)) q *= bit(survivors, i) ? 1.0 - E(i) : E(i);
          if (!bit(survivors, i)) q *= bit(to, i) ? C(survivors, i) : 1.0 - C(survivors, i);
        }
        P[z][to] += q;
      }
    }
  std::vector<double> p(8, 1.0), result;
  for (unsigned z = 0; z < 8; ++z)
    for (int i = 0; i < 3; ++i)
      p[z] *=
          bit(z, i) ? start[static_cast<std::size_t>(i)] : 1.0 - start[static_cast<std::size_t>(i)];
  for (int year = 0; year < years; ++year) {
    std::vector<double> next(8, 0.0);
    for (unsigned z = 0; z < 8; ++z)
      for (unsigned to = 0; to < 8; ++to) next[to] += p[z] * P[z][to];
    p = next;
    result.push_back(p[0]);
  }
  return result;
}

// The replicates' tally of extinct years against the exact chain, within 4 standard errors.
TEST(Replicate, FollowsTheExactChainOfTheModelsTerms) {
  const TermsCase cases[] = {
      {"areas on extinction and emigration, with a source", true, 1.0, 1.5,
       ColonisationForm::kLinear, 0.0, false, false, 0.4, 1.5},
      {"exponential from inside and outside", false, 0, 0, ColonisationForm::kExponential, 0.02,
       false, false, 0.0, 1.0},
      {"sigmoid with areas, a source and D", true, 0.5, 1.0, ColonisationForm::kSigmoid, 0.0, false,
       false, 0.3, 0.8},
      {"simultaneous from outside", false, 0, 0, ColonisationForm::kLinear, 0.02, true, false, 0.0,
       1.0},
      {"simultaneous with rescue, areas, a source and D", true, 0.8, 0.5,
       ColonisationForm::kExponential, 0.0, true, true, 0.2, 1.25},
      {"covariates on extinction and colonisation, a source and D", false, 0, 0,
       ColonisationForm::kLinear, 0.0, false, false, 0.4, 1.5, 0.9, -0.8},
      {"covariates with areas, simultaneous with rescue", true, 0.5, 0.5,
       ColonisationForm::kSigmoid, 0.02, true, true, 0.2, 1.0, -0.6, 1.2},
  };
  const double e = 0.5, c = 0.6;  // the cell (5, 6) at u = 0.1
  DoubleMatrix spike(11, 11, 0.0);
  spike[5][6] = 1.0;
  const std::vector<double> last{1.0, 0.4, -1.0}, start{1.0, 0.4, 0.6};
  const int years = 6;
  const unsigned n = 20000;
  for (const TermsCase& k : cases) {
    ModelTerms terms;
    if (k.areas) set_relative_areas(terms, {0.5, 1.0, 3.0});
    terms.extinctionExponent = k.x;
    terms.emigrationExponent = k.b;
    terms.form = k.form;
    terms.outside = k.g;
    terms.order = k.simultaneous ? EventOrder::kSimultaneous : EventOrder::kSequential;
    terms.rescue = k.rescue;
    for (CovariateTarget target : {CovariateTarget::kExtinction, CovariateTarget::kColonisation}) {
      CovariateEffect& effect = terms.covariates.of(target);
      if ((target == CovariateTarget::kExtinction ? k.betaE : k.betaC) == 0.0) continue;
      effect.names = {"u"};
      effect.design.assign(kCovariate, kCovariate + 3);
      set_coefficients(terms.covariates, target,
                       {target == CovariateTarget::kExtinction ? k.betaE : k.betaC});
    }
    ForecastModel model{
        ParameterDraw(spike, 0.1),
        last,
        forecast_dispersal(Landscape::on_line(3, 150.0), 1.0 / 300.0, 80.0, terms),
        k.D,
        k.S,
        0.6,
        std::nullopt,
        terms,
        has_extinction_factors(terms) ? extinction_area_factors(terms, 3) : std::vector<double>()};
    ReplicateState state = start_replicates(model, years);
    run_replicate_block(model, state, 77, 0, n, nullptr);
    const std::vector<double> exact = exact_extinction(k, e, c, start, years);
    bool telling = false;
    for (int t = 0; t < years; ++t) {
      const double p = exact[static_cast<std::size_t>(t)];
      telling = telling || (p > 0.02 && p < 0.98);
      const double se = std::sqrt(p * (1 - p) / n);
      EXPECT_NEAR(state.tally[static_cast<std::size_t>(t)] / static_cast<double>(n), p,
                  4 * se + 1e-12)
          << k.name << ", year " << t + 1;
    }
    EXPECT_TRUE(telling) << k.name << ": no year whose chance of extinction tells anything";
  }
}

// What a block of replicates echoes and tallies, each block from a fresh state as on a process.
struct Block {
  std::string echo;
  std::vector<int> tally;
};
Block run_block(const ForecastModel& model, int years, unsigned runSeed, unsigned first,
                unsigned end) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* echo = open_memstream(&text, &size);
  ReplicateState state = start_replicates(model, years);
  run_replicate_block(model, state, runSeed, first, end, echo);
  std::fclose(echo);
  Block block{std::string(text, size), state.tally};
  std::free(text);
  return block;
}

TEST(ReplicateBlock, TheBlocksOfAnySplitMakeTheWholeRun) {
  DoubleMatrix table(6, 6, 1.0);
  table[2][4] = 9.0;
  const ForecastModel model = small_model(table, {0.5, -1.0, 0.7, 1.0});
  const unsigned n = 10;
  const Block whole = run_block(model, 12, 31, 0, n);
  EXPECT_EQ(std::count(whole.echo.begin(), whole.echo.end(), '\n'), static_cast<long>(n));

  // Replicates one by one, each from its own stream.
  ReplicateState one = start_replicates(model, 12);
  for (unsigned k = 0; k < n; ++k) run_replicate(model, one, replicate_seed(31, k), nullptr);
  EXPECT_EQ(whole.tally, one.tally);

  for (int processes : {2, 3, 4, 11}) {
    std::string echo;
    std::vector<int> tally(12, 0);
    for (int rank = 0; rank < processes; ++rank) {
      const RowBlock rows = row_block(rank, processes, n);
      const Block part = run_block(model, 12, 31, rows.firstRow, rows.endRow);
      echo += part.echo;
      for (std::size_t t = 0; t < tally.size(); ++t) tally[t] += part.tally[t];
    }
    EXPECT_EQ(echo, whole.echo) << processes << " processes";
    EXPECT_EQ(tally, whole.tally) << processes << " processes";
  }
}

TEST(Seeds, ReplicateStreamsDistinctAndNeverZero) {
  for (unsigned run : {0u, 1u, 2u, 1700000000u, 2147483647u, 2147483648u, 4294967295u}) {
    std::set<unsigned> seeds;
    for (unsigned replicate = 0; replicate < 100000; ++replicate) {
      const unsigned seed = replicate_seed(run, replicate);
      ASSERT_NE(seed, 0u);
      seeds.insert(seed);
    }
    EXPECT_EQ(seeds.size(), 100000u) << "run seed " << run;
  }
  EXPECT_NE(replicate_seed(1, 0), replicate_seed(2, 0));
  EXPECT_EQ(replicate_seed(123, 5), replicate_seed(123, 5));
}

TEST(Seeds, ClockSeedsOfOneSecondDiffer) {
  const long long second = 1790000000;
  std::set<unsigned> seeds;
  // Processes started in one second: other process ids, or the same id a moment later.
  for (long pid = 1000; pid < 1100; ++pid) seeds.insert(clock_seed(second, 500000000, pid));
  for (long nanoseconds = 0; nanoseconds < 100; ++nanoseconds)
    seeds.insert(clock_seed(second, nanoseconds, 4242));
  EXPECT_EQ(seeds.size(), 200u);
  EXPECT_EQ(clock_seed(second, 7, 8), clock_seed(second, 7, 8));
}

}  // namespace
}  // namespace velquorn
