#!/usr/bin/python3
# Reference posterior of the Bayesian linear model, computed independently
# with numpy (explicit inverse, as the model's definition states it). Run
# once; its output is embedded in bayes_linear_test.cpp. Debian: python3-numpy.
import math
import numpy as np

ROWS, P = 40, 15
X = np.array([[math.sin(0.37 * (i + 1) * (j + 1)) + 0.05 * j * math.cos(i) if j < P - 1 else 2.5
               for j in range(P)] for i in range(ROWS)])
y = np.array([0.1 * math.sin(0.5 * i) + 0.02 * X[i][0] for i in range(ROWS)])
w = np.array([0.5 + 0.25 * (i % 3) for i in range(ROWS)])

alpha, noise = 2.0, 0.25
mu = X.mean(axis=0)
sd = X.std(axis=0)
sd[sd < 1e-06] = 1.0
Z = np.hstack([np.ones((ROWS, 1)), (X - mu) / sd])
beta = 1.0 / noise ** 2
Zw = Z * w[:, None]
A = alpha * np.eye(P + 1) + (beta * Zw.T) @ Z
cov = np.linalg.inv(A)
m = ((beta * cov) @ Zw.T) @ y

x = X[3] + 0.1
z = np.concatenate([[1.0], (x - mu) / sd])
print("m =", ", ".join(repr(float(v)) for v in m))
print("cov_diag =", ", ".join(repr(float(cov[k, k])) for k in range(P + 1)))
print("cov_0_5 =", repr(float(cov[0, 5])))
print("mean_x3 =", repr(float(z @ m)))
