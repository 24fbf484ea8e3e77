#!/usr/bin/env python3
"""Digests of everything the search and the prover make observable, to check
that a change of speed left every result as it was.

For seeded evaluators it runs `RawECCs.generate` on {h, cx, t, tdg} (progress
lines, counters, the save file and the Quartz document), builds the identity
prover (assumptions in order, the answers of `prove_identity`, the visited
sets of short searches, the rewrites of `par_apply_rules` in order, proofs),
and canonicalises random identities with `Circ.rotate_representative`. Each
item prints one line: a name and a SHA-256 prefix. Run it on two builds (or
with --threads 1 and 2) and compare the lines.

    PYTHONPATH=build/python /usr/bin/python3 bench/outputs_digest.py --threads 1 > one.txt
    PYTHONPATH=build/python /usr/bin/python3 bench/outputs_digest.py --threads 2 > two.txt
    diff one.txt two.txt
"""
import argparse
import hashlib
import os
import random
import sys
import tempfile


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else str(p).encode())
        h.update(b"\0")
    return h.hexdigest()[:16]


def captured_stdout(fn):
    """Runs fn() with the process's file descriptor 1 sent to a file; (result, bytes written)."""
    sys.stdout.flush()
    with tempfile.TemporaryFile() as f:
        saved = os.dup(1)
        os.dup2(f.fileno(), 1)
        try:
            result = fn()
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        f.seek(0)
        return result, f.read()


def quiet_stderr(fn):
    """Runs fn() with file descriptor 2 (the prover's messages) sent to /dev/null."""
    sys.stderr.flush()
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)
    try:
        return fn()
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--threads", type=int, help="restrict the process to its first N processors")
    ap.add_argument("--searches", default="3:5,3:6,4:5", help="qubits:max-size of the searches")
    ap.add_argument("--provers", default="3:5", help="qubits:max-size of the provers built")
    args = ap.parse_args()
    if args.threads:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:args.threads])
    import dravik
    gates = [dravik.Gate.from_name(n) for n in ("h", "cx", "t", "tdg")]
    tmp = tempfile.mkdtemp()
    eccs_of = {}
    for case in args.searches.split(","):
        q, size = map(int, case.split(":"))
        ev = dravik.Evaluator(q, seed=1)
        (raw, counters), progress = captured_stdout(lambda: dravik.RawECCs.generate(ev, gates, size))
        eccs = raw.simplify()
        eccs_of[case] = eccs
        save, quartz = os.path.join(tmp, "e.bin"), os.path.join(tmp, "e.json")
        eccs.dump_postcard(save)
        eccs.dump_quartz(quartz)
        print(f"search {case} counters {counters} progress {digest(progress)} classes {len(eccs)} "
              f"save {digest(open(save, 'rb').read())} quartz {digest(open(quartz, 'rb').read())}", flush=True)

    for case in args.provers.split(","):
        eccs = eccs_of.get(case)
        if eccs is None:
            q, size = map(int, case.split(":"))
            (raw, _), _ = captured_stdout(lambda: dravik.RawECCs.generate(dravik.Evaluator(q, seed=1), gates, size))
            eccs = raw.simplify()
        prover = quiet_stderr(lambda: dravik.IdentityProver.build_from_eccs(eccs))
        assumed = prover.get_assumed()
        identities = sorted({i for i, _, _ in eccs.to_identity_circuits() if len(i)})
        print(f"prover {case} assumed {len(assumed)} {digest(*map(str, assumed))} identities {len(identities)} "
              f"{digest(*map(str, identities))}", flush=True)
        answers = [prover.prove_identity(i, 3, 2000) for i in identities]
        print(f"prover {case} prove_identity {digest(*map(str, answers))}", flush=True)
        sample = identities[::max(1, len(identities) // 60)]
        visited = [sorted(prover.prove_identity_with_visited(i, 2, 300)[1]) for i in sample]
        print(f"prover {case} visited {digest(*(str(v) for v in visited))}", flush=True)
        rewrites = [prover.par_apply_rules(i, a) for i in sample for a in (0, 3)]
        print(f"prover {case} par_apply_rules {sum(map(len, rewrites))} {digest(*(str(r) for r in rewrites))}",
              flush=True)
        proofs, _ = captured_stdout(lambda: [prover.export_proof(i, 3, 100000) for i in sample[:20]])
        print(f"prover {case} proofs {digest(*(str(p) for p in proofs))}", flush=True)
        # The prover grows: a longer identity added with add_identity.
        doubled = [(i.inner + i.inner).rotate_representative() for i in sample[:10] if len(i) * 2 < 20]
        added = quiet_stderr(lambda: [prover.add_identity(i, 3, 5000) for i in doubled])
        print(f"prover {case} add_identity {added} assumed {digest(*map(str, prover.get_assumed()))}", flush=True)

    rng = random.Random(7)
    one = ["h", "t", "tdg", "x", "s"]
    results = []
    for _ in range(3000):
        n = rng.randint(1, 5)
        instrs = []
        for _ in range(rng.randint(0, 9)):
            if n > 1 and rng.random() < 0.4:
                a, b = rng.sample(range(n), 2)
                instrs.append(dravik.Gate.from_name(rng.choice(["cx", "swap"]))(a, b))
            else:
                instrs.append(dravik.Gate.from_name(rng.choice(one))(rng.randrange(n)))
        perm = list(range(n))
        rng.shuffle(perm)
        c = dravik.Circ(instrs, perm)
        ident = c + c.inverse()
        k = rng.randint(0, len(ident))
        results.append(str(ident.rotate(k).rotate_representative()))
    print(f"rotate_representative 3000 {digest(*results)}", flush=True)


if __name__ == "__main__":
    main()
