# Reference values for chain_diagnostics_test.cpp, computed from the published definitions with
# base R alone (rank, qnorm, quantile type 7, direct autocovariance sums). Run: Rscript THIS_FILE
set.seed(17)
chains <- sapply(1:4, function(k) {
  x <- numeric(21); x[1] <- rnorm(1)
  for (t in 2:21) x[t] <- 0.6 * x[t - 1] + rnorm(1)
  round(x + c(0, 0, 0.8, 0)[k], 1)  # one chain shifted; one decimal gives ties
})

split <- function(x) { n <- nrow(x); h <- n %/% 2
  cbind(x[1:h, , drop = FALSE], x[(n - h + 1):n, , drop = FALSE]) }
znorm <- function(x) { r <- rank(x, ties.method = "average"); S <- length(x)
  matrix(qnorm((r - 3/8) / (S + 1/4)), nrow = nrow(x)) }
rhat <- function(x) { N <- nrow(x); M <- ncol(x)
  W <- mean(apply(x, 2, var)); B <- N * var(colMeans(x))
  sqrt(((N - 1) / N * W + B / N) / W) }
ess <- function(x) { N <- nrow(x); M <- ncol(x)
  W <- mean(apply(x, 2, var)); vp <- (N - 1) / N * W + var(colMeans(x))
  acov <- function(y, t) { m <- mean(y); sum((y[1:(N - t)] - m) * (y[(1 + t):N] - m)) / N }
  rho <- sapply(0:(N - 1), function(t) 1 - (W - mean(apply(x, 2, acov, t = t))) / vp)
  rho[1] <- 1
  # Pairs while positive, then non-increasing; the last even term when positive.
  P <- c(); k <- 0
  while (2 * k + 2 <= N) { p <- rho[2 * k + 1] + rho[2 * k + 2]; if (p <= 0) break; P <- c(P, p); k <- k + 1 }
  if (length(P) > 1) for (i in 2:length(P)) P[i] <- min(P[i], P[i - 1])
  tau <- -1 + 2 * sum(P)
  M * N / tau }

x <- chains
med <- quantile(x, 0.5, type = 7)
q05 <- quantile(x, 0.05, type = 7); q95 <- quantile(x, 0.95, type = 7)
cat("chains (column = chain):\n"); print(t(x))
cat(sprintf("rhat_bulk %.15g\n", rhat(znorm(split(x)))))
cat(sprintf("rhat_tail %.15g\n", rhat(znorm(split(abs(x - med))))))
cat(sprintf("ess_bulk %.15g\n", ess(znorm(split(x)))))
cat(sprintf("ess_mean %.15g\n", ess(split(x))))
cat(sprintf("ess_tail %.15g\n", min(ess(split((x <= q05) + 0)), ess(split((x <= q95) + 0)))))
