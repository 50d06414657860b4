#!/usr/bin/python3
"""A straightforward numpy version of the flip replay, for comparison.

Usage: replay_reference.py DATA ITEMS HOURS OUT

DATA holds six float32 blocks of ITEMS x HOURS values (bid, ask, buy_sold,
sell_sold, buy_listed, sell_listed). For every decision row with a full
horizon after it, a quick-sized flip (4 hours of half the last 24 rows' buy
volume) is replayed, vectorised over the items. OUT receives the values as
float64, ITEMS x decision rows (NaN where there is no outcome). Prints the
replay time in seconds.
"""
import sys
import time

import numpy as np

H_BUY, H_SELL, MAX_REPRICES = 24, 48, 3
HORIZON = H_BUY + H_SELL


def after_fee(gross):
    # numpy rounds halves to even, as the fee rule does.
    fees = np.maximum(1.0, np.round(gross * 0.05)) + np.maximum(1.0, np.round(gross * 0.1))
    return np.where(gross <= 0, 0.0, gross - fees)


def replay_row(bid, ask, bs, ss, bl, sl, i):
    items = bid.shape[0]
    rows = np.arange(items)
    bid0, ask0 = bid[:, i], ask[:, i]
    valid = (bid0 != 0) & (ask0 != 0) & (ask0 > bid0)
    bs24 = bs[:, max(0, i - 23):i + 1].sum(axis=1)
    qty = np.maximum(1.0, np.trunc(bs24 * 0.5 * 4.0 / 24.0))

    price = np.trunc(bid0) + 1.0
    reprices = np.zeros(items, dtype=np.int64)
    flow = np.zeros(items)
    j_buy = np.full(items, -1, dtype=np.int64)
    failed = np.zeros(items, dtype=bool)
    for j in range(i + 1, i + H_BUY + 1):
        active = (j_buy < 0) & ~failed
        b = bid[:, j]
        outbid = active & (b != 0) & (b > price)
        give_up = outbid & (reprices >= MAX_REPRICES)
        failed |= give_up
        raise_ = outbid & ~give_up
        price = np.where(raise_, np.trunc(b) + 1.0, price)
        reprices += raise_
        counting = active & ~give_up
        sold = bs[:, j]
        flow += np.where(counting, sold / (1.0 + bl[:, j] / np.maximum(sold, 1.0)), 0.0)
        j_buy = np.where(counting & (flow >= qty), j, j_buy)

    bought = j_buy >= 0
    jb = np.where(bought, j_buy, i)
    cost = price * qty
    list_at = np.trunc(ask[rows, jb]) - 1.0
    flow = np.zeros(items)
    k_sell = np.full(items, -1, dtype=np.int64)
    for d in range(1, H_SELL + 1):
        k = jb + d
        active = bought & (k_sell < 0)
        a = ask[rows, k]
        counting = active & ~((a != 0) & (a < list_at))
        sold = ss[rows, k]
        flow += np.where(counting, sold / (1.0 + sl[rows, k] / np.maximum(sold, 1.0)), 0.0)
        k_sell = np.where(counting & (flow >= qty), k, k_sell)

    sold_out = k_sell >= 0
    dump_price = np.trunc(bid[rows, jb + H_SELL])
    proceeds = np.where(sold_out, after_fee(list_at), after_fee(dump_price)) * qty
    hours = np.where(sold_out, k_sell - i, H_SELL + (jb - i))
    with np.errstate(divide="ignore", invalid="ignore"):
        value = (proceeds - cost) / cost * 24.0 / np.maximum(hours, 1)
    value = np.clip(value, -1.0, 3.0)
    value = np.where(bought, value, 0.0)
    return np.where(valid & ~(bought & (list_at <= 0)), value, np.nan)


def main():
    path, items, hours, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    cols = np.fromfile(path, dtype=np.float32).astype(np.float64).reshape(6, items, hours)
    bid, ask, bs, ss, bl, sl = cols
    start = time.perf_counter()
    decisions = hours - HORIZON
    values = np.empty((items, decisions))
    for i in range(decisions):
        values[:, i] = replay_row(bid, ask, bs, ss, bl, sl, i)
    elapsed = time.perf_counter() - start
    values.tofile(out)
    print(f"{elapsed:.4f}")


if __name__ == "__main__":
    main()
