"""Every entry of the family catalogue copies the batch arrays whose values
index memory (offsets, numbers) and the small ones (cells, pbc) before it
releases the interpreter lock: a caller's thread that rewrites them during the
call changes nothing but which values the call saw at its start. Positions
are read in place: a rewrite may change the rows, never crash the interpreter.
Each case runs in a child process that builds the entry from the catalogue."""

import json
import textwrap
from pathlib import Path

import pytest

from families import ENTRIES
from helpers import run_limited

CHILD = textwrap.dedent("""
    import json, sys, threading, time
    import numpy as np

    folder, name, mode, calls = json.loads(sys.argv[1])
    sys.path.insert(0, folder)
    from families import ENTRIES

    entry = ENTRIES[name]
    species = list(entry.species)
    compute = entry.compute()
    rng = np.random.default_rng(5)

    # Two structures of six atoms; the caller's arrays, rewritten in place below.
    sheared = [[4.4, 0.0, 0.0], [0.7, 4.1, 0.0], [0.3, 0.5, 4.2]]
    cells = np.array([np.diag([4.0, 4.3, 4.6]), sheared])
    frac = rng.uniform(0.0, 1.0, (12, 3))
    positions = np.concatenate([frac[:6] @ cells[0], frac[6:] @ cells[1]])
    numbers = np.array(species * 6, np.int32)
    pbc = np.ones((2, 3), np.int32)
    offsets = np.array([0, 6, 12], np.int64)
    arrays = (numbers, positions, cells, pbc, offsets)

    # One element each: wild offsets, numbers, pbc and cells, whose calls must
    # see the values of their start; or wild positions, read in place, which
    # may change the numbers but must not crash.
    edits = {
        "copied": [(offsets, 1, 10**12), (offsets, 1, -5), (offsets, 2, 10**9), (numbers, 0, -5),
                   (numbers, 7, 10**6), (pbc, (1, 2), 0), (cells, (0, 0, 0), 0.0),
                   (cells, (1, 1, 1), 1e300)],
        "in_place": [(positions, (0, 0), np.nan), (positions, (7, 1), 1e300),
                     (positions, (3, 2), -1e300), (positions, (9, 0), np.inf)],
    }[mode]

    def outcome():
        try:
            result = compute(*arrays)
        except Exception as error:
            return ("error", type(error).__name__, str(error))
        return ("rows",) + tuple(result if isinstance(result, tuple) else (result,))

    def same(a, b):
        if a[0] != b[0] or len(a) != len(b):
            return False
        if a[0] == "error":
            return a == b
        return all(x.shape == y.shape and np.array_equal(x, y, equal_nan=True)
                   for x, y in zip(a[1:], b[1:]))

    allowed = [outcome()]
    assert allowed[0][0] == "rows" and allowed[0][1].size > 0, allowed[0]
    for array, index, wild in edits:
        kept = array[index]
        array[index] = wild
        allowed.append(outcome())
        array[index] = kept

    # The writer makes each edit while holding `quiet`, and time.sleep(0) hands
    # the interpreter lock over, so calls start on wild and valid values. Every
    # other call holds `quiet`: it runs on the valid arrays from start to end.
    quiet = threading.Lock()
    stop = False
    def rewrite():
        while not stop:
            for array, index, wild in edits:
                with quiet:
                    kept = array[index]
                    array[index] = wild
                    time.sleep(0)
                    array[index] = kept
                time.sleep(0)

    sys.setswitchinterval(1e-6)
    writer = threading.Thread(target=rewrite)
    writer.start()
    seen = set()
    try:
        for call in range(calls):
            if call % 2:
                with quiet:
                    got = outcome()
                matches = [0] if same(got, allowed[0]) else []
            elif mode == "copied":
                got = outcome()
                matches = [k for k, expected in enumerate(allowed) if same(got, expected)]
            else:
                got = outcome()
                refused = got[0] == "error" and got[1] in ("ValueError", "RuntimeError")
                matches = [-1] if got[0] == "rows" or refused else []
            if not matches:
                print(json.dumps({"unexpected": repr(got)[:400], "call": call}))
                sys.exit(0)
            seen.add(matches[0])
    finally:
        stop = True
        writer.join()
    print(json.dumps({"seen": sorted(seen)}))
""")


@pytest.mark.parametrize("mode", ["copied", "in_place"])
@pytest.mark.parametrize("name", ENTRIES)
def test_rewriting_batch_arrays_during_a_call(name, mode):
    folder = str(Path(__file__).resolve().parent)
    done = run_limited(CHILD, json.dumps([folder, name, mode, 300]), memory=4 << 30, timeout=240)
    result = json.loads(done.stdout.splitlines()[-1])
    assert "unexpected" not in result, result
    assert 0 in result["seen"]
