#!/usr/bin/env python3
"""Writes the seed corpus of the whole-API fuzz targets (fuzz/corpus_ami/).

Each seed follows the input layout described in fuzz_ami_api.cpp: a header
(rows, aggressors, samples per symbol, flags, odd-value selector, GetWave
calls), the parameter string, the block sizes and a few odd samples.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "corpus_ami"

MODELS = {
    "rx_hcm_ctle_high": ["(CTLE (Mode 1) (ConfigSelect 0))", "(DC_Offset 0.004)",
                         "(CTLE (Mode 0))"],
    "LP_rx": ["(DFECDR (Mode 1) (TapWeights (3 0.01) (4 -0.005)))",
              "(DFECDR (ReferenceOffset 120) (PhaseOffset 0.125))", "(DFECDR (Mode 0))"],
    "DDR_rx": ["(DFECDR (PhaseOffset -0.25))", "(DFECDR (ReferenceOffset -300) (Mode 0))",
               "(DFECDR (Mode 1))"],
}


def seed(rows, aggressors, sps, flags, odd, params, blocks, samples=()):
    data = struct.pack("<HBBBBB", rows - 1, aggressors, sps - 1, flags, odd, len(blocks))
    text = params.encode()
    data += struct.pack("<H", len(text)) + text
    for size in blocks:
        data += struct.pack("<H", size)
    for position, value in samples:
        data += struct.pack("<Hd", position, value)
    return data


def main():
    OUT.mkdir(exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    for model, specific in MODELS.items():
        cases = {
            "defaults": seed(128, 0, 8, 0, 0, f"({model})", [1000]),
            "pam4_aggressors": seed(256, 2, 16, 0, 0,
                                    f"({model} (Modulation PAM4) {specific[0]})",
                                    [300, 1, 700]),
            "trace": seed(64, 1, 8, 0, 0,
                          f"({model} (DLL_ID fuzz/{model}) (AMI_Debug (Enable True) "
                          f"(Start_Time 1e-9)) {specific[1]})", [200, 0, 50]),
            "odd_samples": seed(512, 0, 32, 0, 0, f"({model} {specific[2]})", [2000, 5],
                                [(3, float("nan")), (40, float("inf")), (77, 1e300),
                                 (90, 5e-324)]),
            "odd_interval": seed(16, 9, 1, 16 | 32, 11, f"({model} (Modulation \"NRZ\"))",
                                 [17]),
            "null_pointers": seed(32, 0, 4, 2 | 4 | 8, 0, f"({model} {specific[0]})",
                                  [64, 64]),
            "refused": seed(4096, 255, 64, 1, 0, f"({model} (Modulation pam4))", []),
        }
        for name, data in cases.items():
            (OUT / f"{model}_{name}.bin").write_bytes(data)


if __name__ == "__main__":
    main()
