#!/usr/bin/python3
"""Reference values for the fill-time model's censored fit.

Run once with numpy and scipy (Debian: python3-numpy, python3-scipy):
    /usr/bin/python3 fit_reference.py
It writes fit_fixture.csv (the training rows the C++ test reads) and prints
the values that flip_fit_test.cpp embeds. The fit is written here from its
definition (EM for a censored normal regression with a ridge penalty on the
weights), using scipy's normal distribution for the inverse Mills ratio and
numpy's solver, so the C++ code is checked against independent arithmetic.
"""
import os

import numpy as np
from scipy.stats import norm

HERE = os.path.dirname(os.path.abspath(__file__))
LAM, SHRINK = 10.0, 3.0


def mills(a):
    a = np.asarray(a, dtype=float)
    exact = norm.pdf(a) / np.maximum(norm.sf(a), 1e-300)
    return np.where(a > 6.0, a + 1.0 / np.maximum(a, 1e-9), exact)


def fit(Z, y, cens, lam, iters=200):
    obs = ~cens
    b = y[obs].mean() if obs.any() else y.mean()
    w = np.zeros(Z.shape[1])
    sigma = max(y[obs].std() if obs.sum() > 2 else 1.0, 0.1)
    A = Z.T @ Z + lam * np.eye(Z.shape[1])
    ystar = y.copy()
    for it in range(iters):
        m = Z @ w + b
        a = (y - m) / sigma
        lmb = mills(a)
        ystar = np.where(cens, m + sigma * lmb, y)
        var_c = sigma ** 2 * np.maximum(1 + a * lmb - lmb ** 2, 1e-6)
        b_new = ystar.mean()
        w_new = np.linalg.solve(A, Z.T @ (ystar - b_new))
        m_new = Z @ w_new + b_new
        s2 = np.where(cens, var_c + (ystar - m_new) ** 2, (y - m_new) ** 2)
        sigma_new = max(np.sqrt(s2.mean()), 0.1)
        step = abs(b_new - b) + np.abs(w_new - w).max() + abs(sigma_new - sigma)
        w, b, sigma = w_new, b_new, sigma_new
        if step < 1e-6:
            break
    return w, b, sigma, ystar, it + 1


def side(names, X, y, cens):
    mu = X.mean(axis=0)
    sd = X.std(axis=0)
    sd = np.where(sd < 1e-6, 1.0, sd)
    Z = (X - mu) / sd
    w, b, sigma, ystar, iters = fit(Z, y, cens, LAM)
    resid = ystar - (Z @ w + b)
    adj = {}
    for name, r in zip(names, resid):
        adj.setdefault(name, []).append(r)
    adj = {k: sum(v) / (len(v) + SHRINK) for k, v in adj.items()}
    rmse = np.sqrt((resid[~cens] ** 2).mean())
    return mu, sd, w, b, sigma, adj, rmse, iters


def main():
    rng = np.random.default_rng(20261217)
    n = 50
    names = [f"Item {i % 7}" for i in range(n)]
    X = np.column_stack([
        rng.uniform(2, 9, n),          # log_price
        rng.uniform(-0.2, 0.9, n),     # roi
        rng.uniform(0, 6, n),          # log_buy_rate
        rng.uniform(0, 6, n),          # log_sell_rate
        rng.uniform(3, 10, n),         # log_demand
        rng.uniform(3, 10, n),         # log_supply
        np.full(n, 0.75),              # a feature that never varies
        np.log(rng.integers(1, 250, n)),  # log_qty
    ])
    X[:, 6] = 0.75
    true_w = np.array([0.3, -0.5, -0.4, 0.1, 0.0, 0.2, 0.0, 0.35])
    y_true = 0.4 + (X - X.mean(0)) @ true_w * 0.5 + rng.normal(0, 0.6, n)
    cens = rng.uniform(size=n) < 0.33
    # A censored row is seen only up to a point below its true value.
    y = np.where(cens, y_true - rng.uniform(0.1, 1.5, n), y_true)
    with open(os.path.join(HERE, "fit_fixture.csv"), "w") as f:
        f.write("name,x0,x1,x2,x3,x4,x5,x6,x7,y,censored\n")
        for i in range(n):
            f.write(",".join([names[i]] + [repr(float(v)) for v in X[i]] + [repr(float(y[i])), str(int(cens[i]))]) + "\n")

    print("// mills")
    for a in [-40.0, -3.0, 0.0, 1.5, 6.0, 6.000001, 7.0, 40.0]:
        print(f"{{{a!r}, {float(mills([a])[0])!r}}},")

    mu, sd, w, b, sigma, adj, rmse, iters = side(names, X, y, cens)
    print(f"// censored fixture: {int(cens.sum())} censored of {n}, {iters} iterations")
    print("w", [float(v) for v in w])
    print("b", float(b), "sigma", float(sigma), "rmse", float(rmse))
    print("mu", [float(v) for v in mu])
    print("sd", [float(v) for v in sd])
    print("adj", {k: float(v) for k, v in adj.items()})

    # Without censoring the fit is ridge regression with a free intercept.
    nc = np.zeros(n, dtype=bool)
    Z = (X - mu) / sd
    w0, b0, s0, _, it0 = fit(Z, y, nc, LAM)
    closed_w = np.linalg.solve(Z.T @ Z + LAM * np.eye(8), Z.T @ (y - y.mean()))
    resid = y - (Z @ closed_w + y.mean())
    print(f"// no censoring: {it0} iterations")
    print("closed_w", [float(v) for v in closed_w])
    print("closed_b", float(y.mean()), "closed_sigma", float(max(np.sqrt((resid ** 2).mean()), 0.1)))
    assert np.allclose(w0, closed_w) and np.isclose(b0, y.mean())


if __name__ == "__main__":
    main()
