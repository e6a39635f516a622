#!/usr/bin/env python3
"""The host's Touchstone reading and impulse extraction held against scikit-rf.

1. Reading: every Touchstone file scikit-rf's Debian package ships for its own
   tests (formats RI, MA and DB, units Hz to GHz, 1.x and 2.0, two to eight
   ports, noise data) is read by both; the S-parameters must agree to 1e-9.
2. Pulse response: lossy coupled lines synthesised with scikit-rf (two modes
   with their own impedance, velocity, skin-effect and dielectric loss) and
   one file scikit-rf ships are turned into impulse responses by the host
   (--save-channel); scikit-rf reads the same file, forms SDD21 or the
   single-ended coupling, extends it to DC (its own extrapolation) and
   interpolates it (its own, magnitude and unwrapped phase); numpy's inverse
   FFT with the same band-edge window gives the reference. The pulse
   responses (one UI) must agree within 1 % of the reference's peak, the
   cursor's time within one sample, the loss at Nyquist within 0.05 dB.
3. The models run on the synthesised channel, with and without aggressors.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np

# scikit-rf 0.15 on Debian 12 still uses the aliases numpy 1.24 removed.
np.bool = bool
np.complex = complex
np.float = float
np.int = int
warnings.filterwarnings("ignore")
import skrf as rf  # noqa: E402

SKRF_DIR = os.path.dirname(rf.__file__)
FOREIGN_FILES = [
    "tests/Agilent_E5071B.s4p",          # DB, Hz, 75 ohm, four-port
    "tests/RS_ZNB8.s4p",                 # RI, Hz, rows wrapped
    "tests/cst_example_4ports.s4p",      # MA, MHz, from DC
    "tests/cst_example_6ports_V2.s6p",   # version 2.0, six ports
    "tests/hfss_19.2.s8p",               # MA, GHz, eight ports
    "tests/hfss_threeport_DB.s3p",       # DB, three ports
    "data/line.s2p",                     # RI, GHz
]

PULSE_TOLERANCE = 0.01   # of the reference pulse's peak
LOSS_TOLERANCE_DB = 0.05
TAPER_SHARE = 0.2        # the host's band-edge window: raised cosine over the top fifth


def fail(message):
    print("FAIL: " + message)
    return 1


def check_reading(dump):
    failures = 0
    for name in FOREIGN_FILES:
        path = os.path.join(SKRF_DIR, name)
        ours = json.loads(subprocess.run([dump, path], check=True, capture_output=True,
                                         text=True).stdout)
        theirs = rf.Network(path)
        n = theirs.nports
        s = np.array(ours["s"]).reshape(-1, n, n, 2)
        s = s[..., 0] + 1j * s[..., 1]
        if ours["ports"] != n or s.shape[0] != len(theirs.f):
            failures += fail(f"{name}: {ours['ports']} ports x {s.shape[0]} frequencies, "
                             f"scikit-rf {n} x {len(theirs.f)}")
            continue
        df = np.max(np.abs(np.array(ours["frequencies"]) - theirs.f) / np.maximum(theirs.f, 1))
        ds = np.max(np.abs(s - theirs.s))
        if df > 1e-12 or ds > 1e-9:
            failures += fail(f"{name}: frequencies differ by {df:.3g} (relative), S by {ds:.3g}")
        else:
            print(f"ok   reading {name}: {n} ports, {len(theirs.f)} frequencies, |dS| {ds:.2g}")
    # Its network data repeats 1.5 GHz: by the format, noise data starts
    # there, but what follows is not noise data. scikit-rf reads on; the host
    # refuses rather than guess.
    path = os.path.join(SKRF_DIR, "tests/ntwk_noise.s2p")
    r = subprocess.run([dump, path], capture_output=True, text=True)
    want = "line 12: frequencies must rise, and what follows is not noise data"
    if r.returncode == 0 or want not in r.stderr:
        failures += fail(f"ntwk_noise.s2p: exit {r.returncode}, {r.stderr.strip()}")
    else:
        print("ok   refused ntwk_noise.s2p: " + want)
    return failures


def coupled_lines(path, length, form):
    """A lossy, coupled pair of lines, A (ports 1->2) and B (ports 3->4), from
    its even and odd modes, between 50 ohm ports."""
    freq = rf.Frequency(10, 40000, 4000, "mhz")
    f = freq.f

    def mode(z0, velocity, skin, dielectric):
        gamma = skin * np.sqrt(f / 1e9) * (1 + 1j) + dielectric * f / 1e9 + 2j * np.pi * f / velocity
        line = rf.media.DefinedGammaZ0(frequency=freq, z0=z0, Z0=z0, gamma=gamma).line(length, "m")
        line.renormalize(50)
        return line.s

    even = mode(53.0, 1.49e8, 0.55, 0.45)
    odd = mode(47.0, 1.51e8, 0.65, 0.55)
    s = np.zeros((len(f), 4, 4), dtype=complex)
    line_of = [0, 0, 1, 1]   # ports 1, 2 on line A; 3, 4 on line B
    end_of = [0, 1, 0, 1]    # near end, far end
    for p in range(4):
        for q in range(4):
            se, so = even[:, end_of[p], end_of[q]], odd[:, end_of[p], end_of[q]]
            s[:, p, q] = (se + so) / 2 if line_of[p] == line_of[q] else (se - so) / 2
    network = rf.Network(frequency=freq, s=s, z0=50)
    stem = os.path.splitext(path)[0]
    network.write_touchstone(stem, form=form, skrf_comment=False)
    return stem + ".s4p"


def differential_through(network, order):
    """SDD21 by scikit-rf, whose mixed-mode ports pair single-ended ports
    (1, 2) and (3, 4): the 1-3/2-4 order; a 1-2/3-4 file is renumbered."""
    mixed = network.copy()
    if order == "1-2/3-4":
        mixed.s = mixed.s[:, [0, 2, 1, 3]][:, :, [0, 2, 1, 3]]
    mixed.se2gmm(p=2)
    return mixed.s[:, 1, 0]


def reference_impulse(network, through, dt, rows):
    """The through's impulse response [1/s] by scikit-rf and numpy."""
    one = rf.Network(frequency=network.frequency, s=through, z0=50)
    if one.f[0] > 0:
        one = one.extrapolate_to_dc(kind="linear", coords="polar")
    edge = min(one.f[-1], 0.5 / dt)
    n = 1 << 17
    grid = np.arange(n // 2 + 1) / (n * dt)
    inside = grid < edge
    h = np.zeros(n // 2 + 1, dtype=complex)
    new = rf.Frequency.from_f(grid[inside], unit="hz")
    h[inside] = one.interpolate(new, coords="polar").s[:, 0, 0]
    start = (1 - TAPER_SHARE) * edge
    x = np.clip((grid - start) / (edge - start), 0, 1)
    h *= np.where(grid <= start, 1.0, 0.5 * (1 + np.cos(np.pi * x)))
    h[n // 2] = h[n // 2].real
    return np.fft.irfft(h, n)[:rows] / dt


def pulse(impulse, dt, sps):
    return np.convolve(impulse, np.ones(sps))[: len(impulse)] * dt


def run_amisim(amisim, model, args):
    result = subprocess.run([amisim, model, "--quiet"] + args, capture_output=True, text=True)
    return result


def saved_channel(amisim, model, workdir, args):
    csv = os.path.join(workdir, "saved.csv")
    r = run_amisim(amisim, model, args + ["--save-channel", csv, "--list-params"])
    if r.returncode != 0:
        raise RuntimeError(r.stderr)
    data = np.loadtxt(csv, delimiter=",", skiprows=1, ndmin=2)
    return data[:, 0], data[:, 1:], r.stderr


def compare(label, ours, reference, dt, sps):
    p, q = pulse(ours, dt, sps), pulse(reference, dt, sps)
    peak = np.max(np.abs(q))
    worst = np.max(np.abs(p - q)) / peak
    shift = abs(int(np.argmax(np.abs(p))) - int(np.argmax(np.abs(q))))
    text = (f"{label}: pulse peak {np.max(np.abs(p)):.5f} (reference {peak:.5f}), "
            f"largest difference {100 * worst:.3f} % of the peak, cursor {shift} samples apart")
    if worst > PULSE_TOLERANCE or shift > 1:
        return fail(text)
    print("ok   " + text)
    return 0


def loss_db(network_through, f):
    one = rf.Network(frequency=network_through[0], s=network_through[1], z0=50)
    at = rf.Frequency.from_f([f], unit="hz")
    return -20 * np.log10(abs(one.interpolate(at, coords="polar").s[0, 0, 0]))


def check_pulses(amisim, models, workdir):
    failures = 0
    model = os.path.join(models, "DDR_rx")
    bit_rate, sps = 10e9, 32
    dt = 1 / bit_rate / sps
    nyquist = bit_rate / 2
    for form, order in (("db", "1-2/3-4"), ("ri", "1-2/3-4"), ("ma", "1-3/2-4")):
        path = coupled_lines(os.path.join(workdir, f"pair_{form}.s4p"), 0.25, form)
        network = rf.Network(path)
        s = network.s
        if order == "1-3/2-4":  # lines 1->3 and 2->4: renumber the file's ports
            perm = [0, 2, 1, 3]
            s = s[:, perm][:, :, perm]
            rf.Network(frequency=network.frequency, s=s, z0=50).write_touchstone(
                os.path.splitext(path)[0], form=form, skrf_comment=False)
            network = rf.Network(path)
        sdd21 = differential_through(network, order)
        fext_port, next_port = ("1,4", "2,4") if order == "1-2/3-4" else ("1,4", "3,4")
        _, columns, stderr = saved_channel(
            amisim, model, workdir,
            ["--channel", path, "--port-order", order, "--fext", path + ":" + fext_port,
             "--next", path + ":" + next_port, "--bit-rate", "10"])
        s = rf.Network(path).s
        throughs = {"SDD21": sdd21,
                    "FEXT S" + fext_port.replace(",", "")[::-1]:
                        s[:, int(fext_port[-1]) - 1, int(fext_port[0]) - 1],
                    "NEXT S" + next_port.replace(",", "")[::-1]:
                        s[:, int(next_port[-1]) - 1, int(next_port[0]) - 1]}
        for column, (name, through) in enumerate(throughs.items()):
            ref = reference_impulse(network, through, dt, columns.shape[0])
            failures += compare(f"{form.upper()} {order} {name}", columns[:, column], ref, dt, sps)
        # The summary's loss at Nyquist of every lane.
        r = run_amisim(amisim, model, ["--channel", path, "--port-order", order,
                                       "--fext", path + ":" + fext_port, "--bit-rate", "10",
                                       "--no-getwave", "--json"])
        report = json.loads(r.stdout)
        got = [report["channel"]["loss_at_nyquist_db"],
               report["channel"]["aggressor_lanes"][0]["loss_at_nyquist_db"]]
        want = [loss_db((network.frequency, sdd21), nyquist),
                loss_db((network.frequency, list(throughs.values())[1]), nyquist)]
        for g, w, lane in zip(got, want, ("victim", "FEXT")):
            if abs(g - w) > LOSS_TOLERANCE_DB:
                failures += fail(f"{form} {lane} loss at Nyquist {g:.3f} dB, scikit-rf {w:.3f} dB")
            else:
                print(f"ok   {form} {lane} loss at Nyquist {g:.3f} dB (scikit-rf {w:.3f} dB)")

    # A file the project did not write: scikit-rf's CST four-port, which
    # starts at DC and ends at 60 MHz; 20 Mb/s keeps its band above Nyquist.
    path = os.path.join(SKRF_DIR, "tests/cst_example_4ports.s4p")
    network = rf.Network(path)
    rate, sps = 20e6, 32
    dt = 1 / rate / sps
    _, columns, _ = saved_channel(amisim, model, workdir,
                                  ["--channel", path, "--port-order", "1-2/3-4",
                                   "--bit-rate", "0.02"])
    ref = reference_impulse(network, differential_through(network, "1-2/3-4"), dt,
                            columns.shape[0])
    failures += compare("cst_example_4ports.s4p SDD21", columns[:, 0], ref, dt, sps)
    return failures


def check_model_runs(amisim, models, workdir):
    failures = 0
    path = coupled_lines(os.path.join(workdir, "run.s4p"), 0.25, "ri")
    for model in ("rx_hcm_ctle_high", "LP_rx", "DDR_rx"):
        for extra in ([], ["--fext", path + ":1,4", "--next", path + ":2,4"]):
            r = run_amisim(amisim, os.path.join(models, model),
                           ["--channel", path, "--port-order", "1-2/3-4", "--bit-rate", "10",
                            "--bits", "3000", "--skip", "1000", "--json"] + extra)
            label = f"{model} on the coupled pair{' with two aggressors' if extra else ''}"
            if r.returncode != 0:
                failures += fail(f"{label}: exit {r.returncode}: {r.stderr}")
                continue
            report = json.loads(r.stdout)
            if report["getwave"] is None or report["channel"]["aggressors"] != len(extra) // 2:
                failures += fail(f"{label}: incomplete report")
            else:
                print(f"ok   {label}: eye {1e3 * report['getwave']['eye_height']:.2f} mV, "
                      f"{report['getwave']['bit_errors']} bit errors")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--amisim", required=True)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--models", required=True)
    a = parser.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        failures = check_reading(a.dump)
        failures += check_pulses(a.amisim, a.models, workdir)
        failures += check_model_runs(a.amisim, a.models, workdir)
    print(f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
