"""ACSF speed: fcc copper and rock-salt MgO, 500 to 32,000 atoms, cutoff 6 A,
8 G2 and 8 G4 functions (one G4 eta, zeta 1, 2, 4, 16, lambda +-1).

Prints time per atom, per neighbour and per neighbour pair, the growth of the
per-atom time with system size, and the ratio of the ACSF time to a plain run
of the libm calls its terms need.

The libm baseline is timed from Python, right after each ACSF run, with
NumPy's vectorised np.cos, np.exp and np.power (into preallocated arrays)
over exactly the calls the kernel makes per atom, with the same arguments
(taken from the atom's neighbour geometry), alternating with the ACSF runs:
  per neighbour:               1 cos (cutoff) + 8 exp (G2)
  per pair with r_jk <= r_cut: 1 cos (cutoff) + 1 exp (the shared G4 eta)
                               + 4 pow (zeta 4 and 16; zeta 1 and 2 need none)
NumPy evaluates float64 cos and pow element by element through libm and exp
through its own vector loop, so the baseline is, if anything, faster than the
scalar calls the kernel makes. The ratio column is ACSF time / libm time.

Run: scripts/dev python3 bench/acsf.py
"""

import time

import numpy as np

import _velnor as v

R_CUT = 6.0
G2 = [
    (eta, 0.0)
    for eta in (0.003214, 0.035711, 0.071421, 0.124987, 0.214264, 0.357106, 0.714213, 1.428426)
]
G4_ETA = 0.000357
G4 = [(G4_ETA, zeta, lam) for zeta in (1.0, 2.0, 4.0, 16.0) for lam in (1.0, -1.0)]


def options(species):
    o = v.AcsfOptions()
    o.species = species
    o.r_cut = R_CUT
    o.g2_params = [x for t in G2 for x in t]
    o.g4_params = [x for t in G4 for x in t]
    o.n_g2, o.n_g4 = len(G2), len(G4)
    return o


def crystal(numbers, frac, a, reps):
    grid = np.array(
        [[i, j, k] for i in range(reps) for j in range(reps) for k in range(reps)], float
    )
    all_frac = (grid[:, None, :] + frac[None]).reshape(-1, 3) / reps
    cell = np.eye(3) * a * reps
    numbers = np.tile(np.asarray(numbers, np.int32), len(grid))
    return (
        numbers,
        all_frac @ cell,
        cell[None],
        np.ones((1, 3), np.int32),
        np.array([0, len(numbers)], np.int64),
    )


def fcc_copper(reps):
    frac = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    return crystal([29] * 4, frac, 3.615, reps)


def rock_salt_mgo(reps):
    mg = np.array([[0, 0, 0], [0, 0.5, 0.5], [0.5, 0, 0.5], [0.5, 0.5, 0]])
    o = mg + 0.5
    return crystal([12] * 4 + [8] * 4, np.concatenate([mg, o % 1.0]), 4.212, reps)


def site_environment(batch, i):
    """Neighbour vectors of atom i (the self entry excluded) and its pairs."""
    positions, cell = batch[1], batch[2][0]
    frac = (positions - positions[i]) @ np.linalg.inv(cell)
    d = (frac - np.round(frac)) @ cell
    r = np.linalg.norm(d, axis=1)
    d, r = d[(r > 0) & (r <= R_CUT)], r[(r > 0) & (r <= R_CUT)]
    j, k = np.triu_indices(len(d), 1)
    rjk = np.linalg.norm(d[j] - d[k], axis=1)
    cos = (d[j] * d[k]).sum(1) / (r[j] * r[k])
    near = rjk <= R_CUT
    return r, rjk, cos, near, (r[j] ** 2 + r[k] ** 2 + rjk**2)


def libm_arguments(batch):
    """The arguments of every cos, exp and pow call the kernel makes for one
    atom of each distinct site (these crystals have one site geometry per
    species), and the per-atom counts."""
    numbers = batch[0]
    sites = [0] + (
        [int(np.argmax(numbers != numbers[0]))] if len(set(numbers.tolist())) > 1 else []
    )
    cos_args, exp_args, pow_args = [], [], []
    counts = []
    for i in sites:
        r, rjk, cos, near, q = site_environment(batch, i)
        counts.append((len(r), len(rjk), int(near.sum())))
        cos_args += [np.pi * r / R_CUT, np.pi * rjk[near] / R_CUT]
        exp_args += [-eta * (r - rs) ** 2 for eta, rs in G2] + [-G4_ETA * q[near]]
        pow_args += [
            (0.5 * (1 + lam * cos[near]), zeta) for _, zeta, lam in G4 if zeta not in (1.0, 2.0)
        ]
    per_atom = np.mean(counts, axis=0)
    return per_atom, np.concatenate(cos_args), np.concatenate(exp_args), pow_args, len(sites)


def time_call(fn, repeats):
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def libm_timer(cos_args, exp_args, pow_args, n_sites, n_atoms):
    """A function timing np.cos / np.exp / np.power over exactly the calls of
    n_atoms atoms (the calls of one atom per site, repeated), with their real
    arguments, into preallocated outputs; returns seconds per atom."""
    cos_out, exp_out = np.empty_like(cos_args), np.empty_like(exp_args)
    pow_out = [np.empty_like(b) for b, _ in pow_args]
    rounds = max(1, n_atoms // n_sites)

    def timer():
        start = time.perf_counter()
        for _ in range(rounds):
            np.cos(cos_args, out=cos_out)
            np.exp(exp_args, out=exp_out)
            for (base, zeta), out in zip(pow_args, pow_out, strict=True):
                np.power(base, zeta, out=out)
        return (time.perf_counter() - start) / (rounds * n_sites)

    return timer


def run(name, build, reps_list, species):
    calc = v.AcsfCalculator(options(species))
    print(f"\n{name}: cutoff {R_CUT} A, {len(G2)} G2 + {len(G4)} G4, {calc.feature_count} features")
    print(
        f"{'atoms':>7} {'nbrs':>5} {'pairs':>6} {'in rc':>6} {'total s':>8} {'us/atom':>8} "
        f"{'ns/nbr':>7} {'ns/pair':>8} {'growth':>7} {'libm us/atom':>13} {'ratio':>6}"
    )
    first = None
    for reps in reps_list:
        batch = build(reps)
        n_atoms = len(batch[0])
        (neighbours, pairs, within), cos_args, exp_args, pow_args, n_sites = libm_arguments(batch)
        if first is None:
            calc.compute(*batch)  # warm the thread-local scratch
        # ACSF and the libm loop alternate, each over up to 2000 atoms' worth of
        # calls, so that both see the same machine load; best of the rounds.
        libm_once = libm_timer(cos_args, exp_args, pow_args, n_sites, min(n_atoms, 2000))
        seconds, libm = np.inf, np.inf
        for _ in range(3 if n_atoms < 3000 else 1):
            seconds = min(seconds, time_call(lambda: calc.compute(*batch), 1))
            libm = min(libm, libm_once(), libm_once())
        per_atom = seconds / n_atoms
        first = first or per_atom
        print(
            f"{n_atoms:7d} {neighbours:5.0f} {pairs:6.0f} {within:6.0f} {seconds:8.3f} "
            f"{per_atom * 1e6:8.1f} {per_atom / neighbours * 1e9:7.1f} "
            f"{per_atom / pairs * 1e9:8.1f} {per_atom / first:7.2f} "
            f"{libm * 1e6:13.1f} {per_atom / libm:6.2f}"
        )
    print(
        f"libm calls per atom: {len(cos_args) / n_sites:.0f} cos, "
        f"{len(exp_args) / n_sites:.0f} exp, "
        f"{sum(len(b) for b, _ in pow_args) / n_sites:.0f} pow"
    )


def main():
    run("fcc Cu", fcc_copper, [5, 8, 13, 20], [29])
    run("rock-salt MgO", rock_salt_mgo, [4, 8, 12, 16], [8, 12])


if __name__ == "__main__":
    main()
